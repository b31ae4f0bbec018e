# What every object-handler plug-in compiles into itself: the value classes,
# descriptions, the handler base, the environment block with its forwarders
# to the host, and the serialised descriptions. A plug-in carries its own
# copy, built with the host's widths.
set(QUORVEL_PLUGIN_OBJECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_desc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin_environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serialised_info.cpp
  CACHE INTERNAL "The object model's sources that plug-ins carry")

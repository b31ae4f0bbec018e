# quorvel_library(<name> DIRS <dir>... [LIBS <lib>...])
# One static library per subsystem, made of every *.cpp in the given folders
# under src/ (not recursive; files ending in _main.cpp are program entries).
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "_main\\.cpp$")
    list(APPEND sources ${found})
    set_property(GLOBAL APPEND PROPERTY QUORVEL_DIR_MAP "${dir}=${name}")
  endforeach()
  if(NOT sources)
    # A subsystem whose folders hold no code yet still links.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  # The subsystem libraries call each other in cycles (the server owns the
  # services that requests and actions use); a third pass over a cycle lets
  # an object pulled in late by one of them still find its callees.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LIBRARIES ${name})
endfunction()

# The library that owns a folder under src/ (longest matching prefix).
function(quorvel_library_for dir out)
  get_property(map GLOBAL PROPERTY QUORVEL_DIR_MAP)
  set(best "")
  set(best_len 0)
  foreach(entry IN LISTS map)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 d)
    list(GET pair 1 lib)
    string(LENGTH "${d}" len)
    if(("${dir}" STREQUAL "${d}" OR "${dir}" MATCHES "^${d}/") AND len GREATER best_len)
      set(best ${lib})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# quorvel_add_test(<name> SOURCES <file>... [LIBS <lib>...] [TIMEOUT <s>]
#                  [LABELS <l>...] [PROPERTIES <prop> <value>...])
# A GoogleTest program whose cases are registered one by one with CTest,
# each labelled with the program's name too (ctest -L test_string ...).
function(quorvel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels ${name} ${ARG_LABELS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" ${ARG_PROPERTIES})
endfunction()

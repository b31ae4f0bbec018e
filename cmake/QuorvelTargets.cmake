# quorvel_library(<name> [DIRS <dir>...] [EXCLUDE <folder>...] [LIBS <lib>...])
# A static library made of every *.cpp in its folders under src/ and their
# sub-folders, except those with a CMakeLists.txt of their own (the nearest
# enclosing CMakeLists.txt owns a file) and the EXCLUDE sub-folders, whose
# files the calling CMakeLists.txt adds itself; files ending in _main.cpp are
# program entries. Without DIRS the folder is that of the calling
# CMakeLists.txt. LIBS are the libraries it uses directly; the rest comes
# through them. The libraries form layers without a cycle (the suite's
# layer_check, scripts/check-layers, refuses one), so a program's link line
# names each archive once, after every library that uses it.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  if(NOT ARG_DIRS)
    file(RELATIVE_PATH ARG_DIRS ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    set(root ${PROJECT_SOURCE_DIR}/src/${dir})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*.cpp)
    list(FILTER found EXCLUDE REGEX "_main\\.cpp$")
    file(GLOB_RECURSE owned_elsewhere ${root}/*/CMakeLists.txt)
    list(TRANSFORM owned_elsewhere REPLACE "/CMakeLists\\.txt$" "")
    foreach(sub IN LISTS ARG_EXCLUDE)
      list(APPEND owned_elsewhere ${root}/${sub})
    endforeach()
    foreach(file IN LISTS found)
      set(own TRUE)
      foreach(sub IN LISTS owned_elsewhere)
        string(FIND "${file}" "${sub}/" at)
        if(at EQUAL 0)
          set(own FALSE)
        endif()
      endforeach()
      if(own)
        list(APPEND sources ${file})
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY QUORVEL_DIR_MAP "${dir}=${name}")
  endforeach()
  if(NOT sources)
    # A library whose folders hold no code yet still links.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LIBRARIES ${name})
  quorvel_record_library(${name} DIRS ${ARG_DIRS} LIBS ${ARG_LIBS})
endfunction()

# quorvel_record_library(<name> DIRS <dir>... [LIBS <lib>...] [USES <lib>...])
# Records a library of the project for the layer check (scripts/check-layers):
# the folders under src/ whose files it owns and the libraries it may use.
# quorvel_library records its own; a target made with add_library records
# itself with this. USES names libraries whose headers it includes without
# linking them (their sources compiled in). Names that are not libraries of
# the project (system packages) are left out when the records are written.
function(quorvel_record_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;USES" ${ARGN})
  string(REPLACE ";" " " dirs "${ARG_DIRS}")
  string(REPLACE ";" " " libs "${ARG_LIBS};${ARG_USES}")
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LAYER_RECORDS "${name}|${dirs}|${libs}")
endfunction()

# quorvel_write_layers(<file>)
# Writes the recorded libraries, one a line: name, archive (static
# libraries; "-" for modules and shared libraries), folders, the project
# libraries it may use. Called once, after every library is defined.
function(quorvel_write_layers file)
  get_property(records GLOBAL PROPERTY QUORVEL_LAYER_RECORDS)
  set(names)
  foreach(record IN LISTS records)
    string(REGEX REPLACE "\\|.*" "" name "${record}")
    list(APPEND names ${name})
  endforeach()
  set(content "# Written by CMake (quorvel_write_layers): library|archive|folders|uses\n")
  foreach(record IN LISTS records)
    string(REPLACE "|" ";" fields "${record}")
    list(GET fields 0 name)
    list(GET fields 1 dirs)
    list(GET fields 2 libs)
    separate_arguments(libs)
    set(uses)
    foreach(lib IN LISTS libs)
      if(lib IN_LIST names AND NOT lib STREQUAL name)
        list(APPEND uses ${lib})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES uses)
    string(REPLACE ";" " " uses "${uses}")
    set(type "")
    if(TARGET ${name})
      get_target_property(type ${name} TYPE)
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      set(archive "$<TARGET_FILE:${name}>")
    else()
      set(archive "-")
    endif()
    string(APPEND content "${name}|${archive}|${dirs}|${uses}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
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
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  string(REPLACE ";" " " sources "${ARG_SOURCES}")
  string(REPLACE ";" " " libs "${ARG_LIBS}")
  set_property(GLOBAL APPEND PROPERTY QUORVEL_TEST_RECORDS "${name}|${sources}|${libs}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  # The labels are a list, which the discovery's PROPERTIES flatten into
  # name-value pairs (the second label would take the next property as its
  # value): they are set by a file CTest reads after the discovered cases.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# quorvel_write_tests(<file>)
# Writes the test programs made with quorvel_add_test, one a line: name,
# source files, the project libraries it links (through the helper targets
# it names, such as quorvel_all), for the layer check's --tests. Called once,
# after every test program is defined.
function(quorvel_write_tests file)
  get_property(records GLOBAL PROPERTY QUORVEL_LAYER_RECORDS)
  set(project_libs)
  foreach(record IN LISTS records)
    string(REGEX REPLACE "\\|.*" "" lib "${record}")
    list(APPEND project_libs ${lib})
  endforeach()
  get_property(programs GLOBAL PROPERTY QUORVEL_TEST_RECORDS)
  set(content "# Written by CMake (quorvel_write_tests): program|sources|libraries\n")
  foreach(program IN LISTS programs)
    string(REPLACE "|" ";" fields "${program}")
    list(GET fields 0 name)
    list(GET fields 1 sources)
    list(GET fields 2 todo)
    separate_arguments(todo)
    set(linked)
    set(seen)
    while(todo)
      list(POP_FRONT todo lib)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib IN_LIST seen OR NOT TARGET ${lib})
        continue()
      endif()
      list(APPEND seen ${lib})
      if(lib IN_LIST project_libs)
        list(APPEND linked ${lib})
        continue()
      endif()
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(type ${lib} TYPE)
      if(NOT imported AND type MATCHES "^(INTERFACE|STATIC)_LIBRARY$")
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
        if(deps)
          list(APPEND todo ${deps})
        endif()
      endif()
    endwhile()
    string(REPLACE ";" " " linked "${linked}")
    string(APPEND content "${name}|${sources}|${linked}\n")
  endforeach()
  file(WRITE ${file} "${content}")
endfunction()

# Compiles the catalogues under src/resource/data into quorvel_core. The data
# files are the only source of the texts; the generator checks every row.
find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)

set(catalogue_dir ${CMAKE_CURRENT_LIST_DIR})
set(catalogue_data
  ${catalogue_dir}/data/strings.tsv
  ${catalogue_dir}/data/templates.tsv
  ${catalogue_dir}/data/errors.tsv)
set(catalogue_out ${PROJECT_BINARY_DIR}/src/resource/catalogue_tables.cpp)

add_custom_command(
  OUTPUT ${catalogue_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/src/resource
  COMMAND ${Python3_EXECUTABLE} ${catalogue_dir}/catalogue_gen.py ${catalogue_data} ${catalogue_out}
  DEPENDS ${catalogue_dir}/catalogue_gen.py ${catalogue_data}
  COMMENT "Compiling the text and error catalogues"
  VERBATIM)
target_sources(quorvel_core PRIVATE ${catalogue_out})

# The message catalogue's classes, type table and factory are generated from the declaration
# files beside this one. The generator names its outputs at configure time (the split of a
# catalogue into several sources follows its size), and CMake configures again when a
# declaration file changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORSAVEL_CATALOGUE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate.py)
set(ORSAVEL_CATALOGUE_OUT ${CMAKE_BINARY_DIR}/generated)
file(GLOB ORSAVEL_CATALOGUE_DECLS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.decl)
list(SORT ORSAVEL_CATALOGUE_DECLS)
set(ORSAVEL_CATALOGUE_ENUMS ${CMAKE_CURRENT_LIST_DIR}/../APIEnums.def)
set(_catalogue_args --enums ${ORSAVEL_CATALOGUE_ENUMS} --out ${ORSAVEL_CATALOGUE_OUT}
    ${ORSAVEL_CATALOGUE_DECLS})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORSAVEL_CATALOGUE_DECLS} ${ORSAVEL_CATALOGUE_GENERATOR})

execute_process(
  COMMAND ${Python3_EXECUTABLE} ${ORSAVEL_CATALOGUE_GENERATOR} ${_catalogue_args} --list
  OUTPUT_VARIABLE _catalogue_outputs OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _catalogue_result)
if(NOT _catalogue_result EQUAL 0)
  message(FATAL_ERROR "The message catalogue declarations do not generate")
endif()

add_custom_command(
  OUTPUT ${_catalogue_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ORSAVEL_CATALOGUE_GENERATOR} ${_catalogue_args}
  DEPENDS ${ORSAVEL_CATALOGUE_GENERATOR} ${ORSAVEL_CATALOGUE_DECLS} ${ORSAVEL_CATALOGUE_ENUMS}
  COMMENT "Generating the message catalogue"
  VERBATIM)
add_custom_target(torvix_catalogue_gen DEPENDS ${_catalogue_outputs})

# The filled samples of every class serve the catalogue tests only.
set(_catalogue_samples ${_catalogue_outputs})
list(FILTER _catalogue_samples INCLUDE REGEX "/CatalogueSamples[^/]*\\.cpp$")
set(ORSAVEL_CATALOGUE_SAMPLES ${_catalogue_samples} CACHE INTERNAL "generated catalogue test samples")
set(_catalogue_sources ${_catalogue_outputs})
list(FILTER _catalogue_sources INCLUDE REGEX "\\.cpp$")
list(REMOVE_ITEM _catalogue_sources ${ORSAVEL_CATALOGUE_SAMPLES})
target_sources(torvix_message PRIVATE ${_catalogue_sources})
# Hundreds of small generated functions cost most of their compile time in optimisation; outside
# release builds (where the benchmarks run) they are not optimised, which compiles them in well
# under half the time.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set_source_files_properties(${_catalogue_sources} PROPERTIES COMPILE_OPTIONS -O0)
endif()
target_include_directories(torvix_message PUBLIC ${ORSAVEL_CATALOGUE_OUT})
add_dependencies(torvix_message torvix_catalogue_gen)

# orsavel_embed_resources(TARGET FUNCTION name HEADER include FILES path=file[:utf16] ...)
#   Compiles the files into TARGET as constant byte arrays and a table returned by
#   `const Control::SEmbeddedFile* name(std::size_t& count)`, declared in HEADER. ":utf16" stores a
#   UTF-8 text file as UTF-16 little-endian with a closing U+0000.
#   The table is an object library of its own (<target>_resources) that links nothing: a generated
#   source inside TARGET would make all of TARGET's objects wait until every library TARGET
#   depends on is archived. It sees TARGET's include tree (cmake/Orsavel.cmake), so HEADER is
#   spelled as in TARGET.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(orsavel_embed_resources target)
  cmake_parse_arguments(ARG "" "FUNCTION;HEADER" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_FUNCTION}.cpp)
  set(deps ${CMAKE_SOURCE_DIR}/cmake/embed_resources.py)
  foreach(entry IN LISTS ARG_FILES)
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    string(REGEX REPLACE ":utf16$" "" file "${file}")
    list(APPEND deps ${file})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/embed_resources.py
            ${out} ${ARG_HEADER} ${ARG_FUNCTION} ${ARG_FILES}
    DEPENDS ${deps}
    COMMENT "Embedding resources into ${target}"
    VERBATIM)
  add_library(${target}_resources OBJECT ${out})
  target_include_directories(${target}_resources PRIVATE ${CMAKE_BINARY_DIR}/layering-include/${target})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
endfunction()

# orsavel_add_gtest_suites(PROGRAM [TIMEOUT seconds] [LABELS label...] [NO_THREADS]
#                          [ENV_MODIFICATION VAR=op:value...] [RESOURCE_LOCK name])
#   One CTest test per GoogleTest suite of PROGRAM, named <program>.<suite>, that runs the program
#   with --gtest_filter for that suite; the instantiations of a parameterised or typed suite run as
#   one test. The suites are listed from the built program when ctest starts (again only when the
#   program changed), as gtest_discover_tests does in its PRE_TEST mode. One process per suite
#   instead of one per case keeps process start-up (heavy under the sanitizers) from dominating,
#   while a failure still names its program and suite and the output names the failing case.
#   NO_THREADS: the suites run with orsavel_no_threads preloaded, which fails a program that starts
#   a thread (tests/support/NoThreads.c). RESOURCE_LOCK: the suites never run at the same time as
#   another test holding that name. A suite listed in ORSAVEL_TEST_COSTS (lines "<test> <seconds>")
#   gets that COST, so that ctest -j starts the long ones first; one listed in
#   ORSAVEL_TEST_PROCESSORS (lines "<test> <count>") gets that PROCESSORS.
set(_ORSAVEL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake)
function(orsavel_add_gtest_suites program)
  cmake_parse_arguments(ARG "NO_THREADS" "TIMEOUT;RESOURCE_LOCK" "LABELS;ENV_MODIFICATION" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1200)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${program})
  set(include_file ${base}_suites_include.cmake)
  # A program whose cases passed but for skipped ones ends with 77 (tests/support/TestMain.cpp).
  set(props "TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77")
  if(ARG_LABELS)
    string(APPEND props " LABELS [=[${ARG_LABELS}]=]")
  endif()
  if(ARG_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK [=[${ARG_RESOURCE_LOCK}]=]")
  endif()
  set(env_modification ${ARG_ENV_MODIFICATION})
  if(ARG_NO_THREADS)
    # The sanitizer runtime would otherwise refuse a preloaded library ahead of it.
    string(APPEND props " ENVIRONMENT [=[LD_PRELOAD=$<TARGET_FILE:orsavel_no_threads>]=]")
    list(PREPEND env_modification "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
  endif()
  # A program's own changes come after the preload's, so that both reach it.
  if(env_modification)
    string(APPEND props " ENVIRONMENT_MODIFICATION [=[${env_modification}]=]")
  endif()
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(ORSAVEL_SUITES_PROGRAM \"${program}\")
set(ORSAVEL_SUITES_EXE \"$<TARGET_FILE:${program}>\")
set(ORSAVEL_SUITES_LIST \"${base}_suites.cmake\")
set(ORSAVEL_SUITES_PROPERTIES [==[${props}]==])
set(ORSAVEL_SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(ORSAVEL_SUITES_INCLUDE \"${include_file}\")
set(ORSAVEL_SUITES_PROPERTY_FILES COST \"${ORSAVEL_TEST_COSTS}\" PROCESSORS \"${ORSAVEL_TEST_PROCESSORS}\")
include(\"${_ORSAVEL_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The COST and PROCESSORS of each test of this folder that ORSAVEL_TEST_COSTS and
# ORSAVEL_TEST_PROCESSORS list (the suites, added when ctest starts, take theirs in
# cmake/GTestSuitesAdd.cmake).
function(orsavel_apply_test_properties)
  set(properties COST PROCESSORS)
  set(files "${ORSAVEL_TEST_COSTS}" "${ORSAVEL_TEST_PROCESSORS}")
  foreach(property file IN ZIP_LISTS properties files)
    if(NOT file)
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines REGEX "^[^ #]+ +[0-9.]+$")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^([^ ]+) +([0-9.]+)$" _ "${line}")
      if(TEST "${CMAKE_MATCH_1}")
        set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES ${property} ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endforeach()
endfunction()

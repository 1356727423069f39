# Read by ctest (through a TEST_INCLUDE_FILES entry of cmake/GTestSuites.cmake): lists the suites of
# one test program and adds a test per suite. The list is written again only when the program (or
# the include file, which holds the labels and time-out) is newer than it.
# ctest reads this with the oldest policies; the list operators need newer ones.
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${ORSAVEL_SUITES_EXE}")
  # Not built (yet): one failing test says so instead of silently running nothing.
  add_test("${ORSAVEL_SUITES_PROGRAM}_NOT_BUILT" "${ORSAVEL_SUITES_PROGRAM}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${ORSAVEL_SUITES_LIST}" OR "${ORSAVEL_SUITES_EXE}" IS_NEWER_THAN "${ORSAVEL_SUITES_LIST}"
   OR "${ORSAVEL_SUITES_INCLUDE}" IS_NEWER_THAN "${ORSAVEL_SUITES_LIST}"
   OR (ORSAVEL_SUITES_COSTS AND "${ORSAVEL_SUITES_COSTS}" IS_NEWER_THAN "${ORSAVEL_SUITES_LIST}"))
  # The measured run times: the costliest suites start first.
  if(ORSAVEL_SUITES_COSTS AND EXISTS "${ORSAVEL_SUITES_COSTS}")
    file(STRINGS "${ORSAVEL_SUITES_COSTS}" cost_lines REGEX "^[^ #]+ +[0-9.]+$")
    foreach(line IN LISTS cost_lines)
      string(REGEX MATCH "^([^ ]+) +([0-9.]+)$" _ "${line}")
      set("cost_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endforeach()
  endif()
  execute_process(COMMAND "${ORSAVEL_SUITES_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${ORSAVEL_SUITES_DIR}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ORSAVEL_SUITES_EXE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  # Suite lines start in the first column and end in '.', perhaps followed by "  # TypeParam = ...".
  # "Prefix/Suite." and "Suite/3." (instantiations) group under "Suite".
  # Parameter values in the listing may hold characters that CMake's lists treat specially.
  string(REGEX REPLACE "[][;]" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(groups "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(full "${CMAKE_MATCH_1}")
      set(group "${full}")
      string(REGEX REPLACE "^[^/]+/" "" group "${group}")
      string(REGEX REPLACE "/[0-9]+$" "" group "${group}")
      if(group MATCHES "^DISABLED_")
        continue()
      endif()
      if(NOT group IN_LIST groups)
        list(APPEND groups "${group}")
        set(filter_${group} "${full}.*")
      else()
        string(APPEND filter_${group} ":${full}.*")
      endif()
    endif()
  endforeach()
  if(NOT groups)
    message(FATAL_ERROR "${ORSAVEL_SUITES_EXE} lists no test suite")
  endif()
  set(content "")
  foreach(group IN LISTS groups)
    set(name "${ORSAVEL_SUITES_PROGRAM}.${group}")
    string(APPEND content "add_test([==[${name}]==] [==[${ORSAVEL_SUITES_EXE}]==] [==[--gtest_filter=${filter_${group}}]==])\n")
    set(cost "")
    if(DEFINED "cost_${name}")
      set(cost " COST ${cost_${name}}")
    endif()
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ORSAVEL_SUITES_DIR}]==] ${ORSAVEL_SUITES_PROPERTIES}${cost})\n")
  endforeach()
  file(WRITE "${ORSAVEL_SUITES_LIST}" "${content}")
endif()
include("${ORSAVEL_SUITES_LIST}")

# Runs the skip rule's program (PROGRAM) with ORSAVEL_CI set to CI ("1", or "" for unset) and the
# gtest filter FILTER, and fails unless it ends with EXPECT and prints WORDS when they are given.
if(CI STREQUAL "")
  unset(ENV{ORSAVEL_CI})
else()
  set(ENV{ORSAVEL_CI} "${CI}")
endif()
unset(ENV{ORSAVEL_SKIPPED_LOG})
execute_process(COMMAND "${PROGRAM}" "--gtest_filter=${FILTER}" RESULT_VARIABLE ended OUTPUT_VARIABLE out
                ERROR_VARIABLE out TIMEOUT 60)
if(NOT ended STREQUAL EXPECT)
  message(FATAL_ERROR "ORSAVEL_CI='${CI}' --gtest_filter=${FILTER}: ended ${ended}, not ${EXPECT}\n${out}")
endif()
if(DEFINED WORDS AND NOT out MATCHES "${WORDS}")
  message(FATAL_ERROR "ORSAVEL_CI='${CI}' --gtest_filter=${FILTER}: no \"${WORDS}\" in\n${out}")
endif()
message(STATUS "ORSAVEL_CI='${CI}' --gtest_filter=${FILTER}: ended ${ended}")

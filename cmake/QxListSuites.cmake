# Run after a test program links (cmake -P): asks the program for its test
# suites and writes them, with the number of cases of each, as two lists
# that the program's CTest file reads (QxTestEntries.cmake makes the entries).
#
#   -D PROGRAM=path -D OUTPUT=file [-D EMULATOR=runner]
#
# A program that cannot list its tests fails the build here rather than
# quietly registering nothing.

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 300)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${errors}${listing}")
endif()

# Suites are the unindented lines ("Suite." or "Prefix/Suite.  # TypeParam ...");
# their cases follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(at -1)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(FIND suites "${CMAKE_MATCH_1}" at)
    if(at EQUAL -1)
      list(LENGTH suites at)
      list(APPEND suites "${CMAKE_MATCH_1}")
      set(cases_${at} 0)
    endif()
  elseif(line MATCHES "^  [^ ]" AND at GREATER -1)
    math(EXPR cases_${at} "${cases_${at}} + 1")
  endif()
endforeach()

set(text "# Written by QxListSuites.cmake from ${PROGRAM}; do not edit.\nset(qx_suites\n")
set(counts "")
set(at 0)
foreach(suite IN LISTS suites)
  string(APPEND text "  \"${suite}\"\n")
  string(APPEND counts " ${cases_${at}}")
  math(EXPR at "${at} + 1")
endforeach()
string(APPEND text ")\nset(qx_suite_cases${counts})\n")
# Rewrite only on change, so an unchanged listing leaves CTest's file alone.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")

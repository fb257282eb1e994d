# Run after a test program links (cmake -P): asks the program for its test
# suites and writes them as a list that the program's CTest file reads, so
# each suite becomes its own CTest entry.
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
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(text "# Written by QxListSuites.cmake from ${PROGRAM}; do not edit.\nset(qx_suites\n")
foreach(suite IN LISTS suites)
  string(APPEND text "  \"${suite}\"\n")
endforeach()
string(APPEND text ")\n")
# Rewrite only on change, so an unchanged listing leaves CTest's file alone.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")

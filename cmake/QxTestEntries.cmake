# Included by CTest from a test program's entries file: makes the program's
# CTest entries from its suites (qx_suites, with qx_suite_cases cases each,
# as QxListSuites.cmake listed them).
#
# Input: qx_program, qx_command (emulator and program), qx_environment,
# qx_timeout, qx_directory, qx_group_cases, qx_long_suites.
#
# With qx_group_cases 0 each suite is one entry "program/Suite". Otherwise
# (a process start is dear under the emulator) consecutive small suites share
# one entry until it holds qx_group_cases cases; a suite with that many cases,
# or one that qx_long_suites lists ("program/Suite seconds" lines: suites
# known to run long), stays alone. An entry of several suites is named
# "program/First+Second+..." and runs them with one gtest filter. The long
# suites' entries get their seconds as CTest's cost, so that a run without
# earlier timings starts them first.

set(qx_long "")
set(qx_long_costs "")
if(EXISTS "${qx_long_suites}")
  file(STRINGS "${qx_long_suites}" qx_lines REGEX "^${qx_program}/")
  foreach(qx_line IN LISTS qx_lines)
    if(qx_line MATCHES "^${qx_program}/([^ ]+) +([0-9.]+)")
      list(APPEND qx_long "${CMAKE_MATCH_1}")
      list(APPEND qx_long_costs "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

set(qx_names "")
set(qx_filters "")
set(qx_costs "")
set(qx_group "")
set(qx_group_filter "")
set(qx_in_group 0)
macro(qx_close_group)
  if(NOT qx_group STREQUAL "")
    list(APPEND qx_names "${qx_group}")
    list(APPEND qx_filters "${qx_group_filter}")
    list(APPEND qx_costs 0)
  endif()
  set(qx_group "")
  set(qx_group_filter "")
  set(qx_in_group 0)
endmacro()

set(qx_at 0)
foreach(qx_suite IN LISTS qx_suites)
  list(GET qx_suite_cases ${qx_at} qx_cases)
  math(EXPR qx_at "${qx_at} + 1")
  list(FIND qx_long "${qx_suite}" qx_long_at)
  if(NOT qx_group_cases GREATER 0 OR qx_long_at GREATER -1 OR qx_cases GREATER_EQUAL qx_group_cases)
    qx_close_group()
    list(APPEND qx_names "${qx_suite}")
    list(APPEND qx_filters "${qx_suite}.*")
    set(qx_cost 0)
    if(qx_long_at GREATER -1)
      list(GET qx_long_costs ${qx_long_at} qx_cost)
    endif()
    list(APPEND qx_costs ${qx_cost})
    continue()
  endif()
  math(EXPR qx_after "${qx_in_group} + ${qx_cases}")
  if(qx_after GREATER qx_group_cases)
    qx_close_group()
  endif()
  if(qx_group STREQUAL "")
    set(qx_group "${qx_suite}")
    set(qx_group_filter "${qx_suite}.*")
  else()
    string(APPEND qx_group "+${qx_suite}")
    string(APPEND qx_group_filter ":${qx_suite}.*")
  endif()
  math(EXPR qx_in_group "${qx_in_group} + ${qx_cases}")
endforeach()
qx_close_group()

set(qx_at 0)
foreach(qx_name IN LISTS qx_names)
  list(GET qx_filters ${qx_at} qx_filter)
  list(GET qx_costs ${qx_at} qx_cost)
  math(EXPR qx_at "${qx_at} + 1")
  add_test("${qx_program}/${qx_name}" ${qx_command} "--gtest_filter=${qx_filter}" --gtest_color=no)
  set_tests_properties("${qx_program}/${qx_name}" PROPERTIES
    ENVIRONMENT "${qx_environment}" TIMEOUT ${qx_timeout} LABELS "${qx_program}"
    WORKING_DIRECTORY "${qx_directory}" COST ${qx_cost})
endforeach()

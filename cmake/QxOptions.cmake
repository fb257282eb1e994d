# Shared compile options and the helpers every area uses to declare its
# libraries, deliverables, tests, benchmarks and fuzz targets.

option(QX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QX_BENCHMARKS "Build the benchmarks (release preset)" OFF)
option(QX_FUZZ "Build the fuzz targets (clang, fuzz preset)" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(QX_WARNINGS -Wall -Wextra -Werror -Wshadow -Wpointer-arith -Wcast-align
    -Wformat=2 -Wundef -Wvla -Wnon-virtual-dtor -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QX_WARNINGS -Wlogical-op -Wduplicated-cond)
endif()
add_compile_options(${QX_WARNINGS})

if(QX_FUZZ)
  set(QX_SANITIZE OFF)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Leak checking of the host runtime needs ptrace, which qemu-user lacks; the
# stand-ins track pool and heap blocks themselves and tests check those.
# qemu-user never hands out a freed mapping again, so with the default
# quarantine a test program that compiles many large arenas keeps mapping
# until ASan gets memory outside the ranges it serves ("AddrIsInMem"): a
# small quarantine lets freed blocks come back sooner, as in the fuzz runner.
set(QX_TEST_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:allow_user_segv_handler=1:quarantine_size_mb=4"
                "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Code of a driver (kernel or user mode): no exceptions, no run-time type
# information, as the system is built.
set(QX_DRIVER_FLAGS -fno-exceptions -fno-rtti)

# qx_driver_library(name SOURCES ... [LIBS ...] [INCLUDES ...])
# A static library of driver code. Deliverables and tests link it.
function(qx_driver_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_DRIVER_FLAGS})
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# qx_library(name SOURCES ... [LIBS ...] [INCLUDES ...])
# A static library of utility code (classes, RTTI allowed).
function(qx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# qx_platform_library(name SOURCES ... [LIBS ...] [INCLUDES ...])
# A stand-in of the platform: a shared library, so that every deliverable
# loaded into one process sees the same kernel, registry and adapter.
function(qx_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_compile_definitions(${name} PRIVATE QX_BUILDING_PLATFORM=1)
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# qx_deliverable(name CODE static-lib EXPORTS sym ... [LIBS ...])
# A deliverable: a shared library exporting exactly the named entry points.
# Its own symbols bind inside it, so two deliverables in one process keep
# separate copies of what they share, as two DLLs would.
function(qx_deliverable name)
  cmake_parse_arguments(A "" "CODE" "EXPORTS;LIBS" ${ARGN})
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
  set(text "{\n  global:\n")
  foreach(sym ${A_EXPORTS})
    string(APPEND text "    ${sym};\n")
  endforeach()
  string(APPEND text "  local: *;\n};\n")
  file(WRITE "${map}" "${text}")
  set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp")
  file(WRITE "${stub}" "// Module of ${name}: its code comes from ${A_CODE}.\n")
  add_library(${name} SHARED "${stub}")
  set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS "${map}")
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${A_CODE} -Wl,--no-whole-archive ${A_LIBS})
  target_link_options(${name} PRIVATE "-Wl,--version-script=${map}" -Wl,-Bsymbolic)
  # clang leaves the sanitizer runtime to the executable, so a sanitized
  # shared library has undefined runtime symbols by design.
  if(NOT QX_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Every test program force-includes GoogleTest's header from one precompiled
# copy (the same one in every build that has tests, so nothing compiles with
# it in one build and without it in another).
if(BUILD_TESTING AND NOT QX_FUZZ)
  add_executable(qx_test_pch EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp")
  target_link_libraries(qx_test_pch PRIVATE GTest::gtest_main)
  target_precompile_headers(qx_test_pch PRIVATE <gtest/gtest.h>)
endif()
function(qx_use_test_pch name)
  if(TARGET qx_test_pch)
    target_precompile_headers(${name} REUSE_FROM qx_test_pch)
  endif()
endfunction()

# A test entry's time limit: a net for a hung test, far above the slowest
# honest suite even under the emulator on two cores.
set(QX_TEST_TIMEOUT 900)
set(QX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# qx_test(name SOURCES ... [LIBS ...])
# A GoogleTest program. Each of its test suites is one CTest entry
# "name/Suite" (label "name"), so CTest spreads a program over the cores and
# names the suite that failed; a suite's cases share one process, so a
# fixture set up once per suite stays once. The suites are listed when the
# program links.
function(qx_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(QX_FUZZ)
    # The fuzz build has no GoogleTest: the program exists (so areas may set
    # its properties) but is never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main)
  qx_use_test_pch(${name})

  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ${QX_TEST_ENV}
            ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${name}>" "-DOUTPUT=${suites}"
                             "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                             -P "${QX_CMAKE_DIR}/QxListSuites.cmake"
    VERBATIM)

  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake")
  file(GENERATE OUTPUT "${entries}" CONTENT
"# CTest entries of ${name}, one per test suite.
if(EXISTS \"${suites}\")
  include(\"${suites}\")
  foreach(suite IN LISTS qx_suites)
    add_test(\"${name}/\${suite}\" ${CMAKE_CROSSCOMPILING_EMULATOR} \"$<TARGET_FILE:${name}>\"
             \"--gtest_filter=\${suite}.*\" --gtest_color=no)
    set_tests_properties(\"${name}/\${suite}\" PROPERTIES
      ENVIRONMENT \"${QX_TEST_ENV}\" TIMEOUT ${QX_TEST_TIMEOUT} LABELS \"${name}\"
      WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
  endforeach()
else()
  add_test(\"${name}_NOT_BUILT\" \"${name}_NOT_BUILT\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${entries}")
endfunction()

# qx_benchmark(name SOURCES ... [LIBS ...]): Google Benchmark, release preset only.
function(qx_benchmark name)
  if(NOT QX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark_main)
endfunction()

# qx_fuzzer(name SOURCES ... [LIBS ...]): a libFuzzer target, fuzz preset only.
function(qx_fuzzer name)
  if(NOT QX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds every child directory that has a CMakeLists.txt, in name order, so
# that areas come and go without editing their parent.
function(qx_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

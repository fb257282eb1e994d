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

# Assembly goes through pipes, not temporary files: an instrumented unity
# batch is tens of megabytes of assembly text, and a many-core build writing
# one per job filled the disk under /tmp.
add_compile_options(-pipe)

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
  # Compressed debug sections: the line tables stay (the sanitizers' reports
  # read them), the test build's programs and objects take about a tenth less disk.
  add_compile_options(-gz)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Leak checking of the host runtime needs ptrace, which qemu-user lacks; the
# stand-ins track pool and heap blocks themselves and tests check those.
# qemu-user never hands out a freed mapping again, so with the default
# quarantine a test program that compiles many large arenas keeps mapping
# until ASan gets memory outside the ranges it serves ("AddrIsInMem"): a
# small quarantine lets freed blocks come back sooner, as in the fuzz runner.
set(QX_TEST_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:allow_user_segv_handler=1:quarantine_size_mb=4"
                "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Debug information: "-g1" keeps the line tables (with inlined frames) that
# the sanitizers' stack traces need, at half the object size of "-g" and a
# sixth less compile time; the test preset uses it. "-g" gives a debugger
# the variables too. Empty leaves the build type's choice.
set(QX_DEBUG_INFO "" CACHE STRING "Debug-information flag replacing the build type's -g (e.g. -g1), empty to keep it")
if(QX_DEBUG_INFO)
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1${QX_DEBUG_INFO}\\2" CMAKE_${lang}_FLAGS_DEBUG "${CMAKE_${lang}_FLAGS_DEBUG}")
  endforeach()
endif()

# The optimisation of the code the tests run (drivers, the common layer, the
# compiler, the stand-ins, test tools and GoogleTest itself); the test
# programs' own sources keep the build type's. The test preset builds that
# code at -O1: under the emulator it runs several times faster than at -O0,
# and AddressSanitizer still reports every access.
set(QX_CODE_OPTIMISATION "" CACHE STRING "Optimisation flag of the code under test (e.g. -O1), empty for the build type's")
function(qx_optimise_code name)
  if(QX_CODE_OPTIMISATION)
    target_compile_options(${name} PRIVATE ${QX_CODE_OPTIMISATION})
  endif()
endfunction()

# The linker: lld where the machine has it. The test programs are tens of
# megabytes of sanitizer-instrumented code, and lld links them in about half
# the time of the default linker.
set(QX_LINKER lld CACHE STRING "Linker for -fuse-ld= (empty for the compiler's default)")
if(QX_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${QX_LINKER}" QX_HAVE_LINKER_${QX_LINKER})
  if(QX_HAVE_LINKER_${QX_LINKER})
    add_link_options("-fuse-ld=${QX_LINKER}")
  endif()
endif()

# qx_optimise_test_sources(source ...): test sources whose own code (a
# reference evaluator over random programs, say) is most of their program's
# run, built like the code under test. They do without the shared
# precompiled header, which holds only at the test programs' optimisation.
function(qx_optimise_test_sources)
  if(QX_CODE_OPTIMISATION)
    set_source_files_properties(${ARGN} PROPERTIES
      COMPILE_OPTIONS "${QX_CODE_OPTIMISATION};${QX_INLINE_ADDRESS_CHECKS}" SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# The test programs' own sources call AddressSanitizer's checks instead of
# inlining each one: the same checks, at about a sixth less compile time of
# those (large, -O0) sources. The code under test, where the run time is
# spent, keeps them inline, and so do the test sources built like it.
set(QX_CALLED_ADDRESS_CHECKS "")
set(QX_INLINE_ADDRESS_CHECKS "")
if(QX_SANITIZE)
  set(QX_CALLED_ADDRESS_CHECKS --param=asan-instrumentation-with-call-threshold=0)
  set(QX_INLINE_ADDRESS_CHECKS --param=asan-instrumentation-with-call-threshold=7000)
endif()
function(qx_test_source_checks name)
  if(QX_CALLED_ADDRESS_CHECKS)
    target_compile_options(${name} PRIVATE ${QX_CALLED_ADDRESS_CHECKS})
  endif()
endfunction()

# Code of a driver (kernel or user mode): no exceptions, no run-time type
# information, as the system is built.
set(QX_DRIVER_FLAGS -fno-exceptions -fno-rtti)

# qx_driver_library(name SOURCES ... [LIBS ...] [INCLUDES ...])
# A static library of driver code. Deliverables and tests link it.
function(qx_driver_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_DRIVER_FLAGS})
  qx_optimise_code(${name})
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
  qx_optimise_code(${name})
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
  qx_optimise_code(${name})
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
  qx_test_source_checks(qx_test_pch)
  # Marks where the precompiled header is read in the preprocessed text, which
  # the compiler cache hashes (with the header's own hash) on a direct miss.
  target_compile_options(qx_test_pch PRIVATE -fpch-preprocess)
endif()
function(qx_use_test_pch name)
  if(TARGET qx_test_pch)
    target_precompile_headers(${name} REUSE_FROM qx_test_pch)
    target_compile_options(${name} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# A test entry's time limit: a net for a hung test, far above the slowest
# honest entry even under the emulator on two cores.
set(QX_TEST_TIMEOUT 900)
# Under the emulator each process start costs about a second: small suites of
# one program then share an entry of up to this many cases (0: one entry per
# suite). The suites of cmake/QxLongSuites.txt always stay alone.
set(QX_TEST_GROUP_CASES 40 CACHE STRING "Cases per CTest entry of grouped small suites under the emulator")
set(QX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# qx_test(name SOURCES ... [LIBS ...])
# A GoogleTest program. Its test suites become CTest entries "name/Suite"
# (label "name"), so CTest spreads a program over the cores and names the
# suite that failed; a suite's cases share one process, so a fixture set up
# once per suite stays once. Under the emulator small suites are grouped
# (QxTestEntries.cmake). The suites are listed when the program links.
function(qx_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(QX_FUZZ)
    # The fuzz build has no GoogleTest: the program exists (so areas may set
    # its properties) but is never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    return()
  endif()
  # The release build is the demonstration's and the benchmarks': test
  # programs are built there only when asked for by name.
  set(exclude "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 at -O3 reports std::string copies inlined into test bodies as
    # out-of-bounds (the library's own memcpy under impossible lengths); the
    # test build runs the same programs under the address sanitizer.
    target_compile_options(${name} PRIVATE -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict -Wno-stringop-overread)
  endif()
  qx_use_test_pch(${name})
  qx_test_source_checks(${name})
  # A position-independent program has every pointer of its sanitizer data
  # relocated, and so copied page by page, at each start; a fixed-address one
  # starts about a quarter faster under the emulator.
  target_link_options(${name} PRIVATE -no-pie)

  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ${QX_TEST_ENV}
            ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${name}>" "-DOUTPUT=${suites}"
                             "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                             -P "${QX_CMAKE_DIR}/QxListSuites.cmake"
    VERBATIM)

  set(group_cases 0)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(group_cases ${QX_TEST_GROUP_CASES})
  endif()
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake")
  file(GENERATE OUTPUT "${entries}" CONTENT
"# CTest entries of ${name}, from its test suites.
if(EXISTS \"${suites}\")
  include(\"${suites}\")
  set(qx_program \"${name}\")
  set(qx_command ${CMAKE_CROSSCOMPILING_EMULATOR} \"$<TARGET_FILE:${name}>\")
  set(qx_environment \"${QX_TEST_ENV}\")
  set(qx_timeout ${QX_TEST_TIMEOUT})
  set(qx_directory \"${CMAKE_CURRENT_BINARY_DIR}\")
  set(qx_group_cases ${group_cases})
  set(qx_long_suites \"${QX_CMAKE_DIR}/QxLongSuites.txt\")
  include(\"${QX_CMAKE_DIR}/QxTestEntries.cmake\")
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

# Unity builds (CMAKE_UNITY_BUILD, on in the test preset): the sources of a
# target are compiled in batches of CMAKE_UNITY_BUILD_BATCH_SIZE, one
# translation unit each, so the headers, GoogleTest's templates and the
# fixtures' inline code are compiled once per batch instead of once per
# source. Names at file scope (anonymous namespaces, static) must therefore
# be unique within a target. The targets of cmake/QxPlainTargets.txt still
# have such clashes and keep one source per translation unit until their
# names are made unique. The plain preset builds every target without
# batches, which shows a source that compiles only after its neighbours'
# includes.
#
# The batches are written here rather than by CMake, whose batches include
# their sources by absolute path: a batch names each source relative to
# itself, so two checkouts compile the same text and share the compiler
# cache (cmake/qx-ccache). Sources CMake's own batches leave alone (their own
# options, definitions or include folders, generated ones, those marked
# SKIP_UNITY_BUILD_INCLUSION or SKIP_PRECOMPILE_HEADERS) stay alone here too.
function(qx_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    qx_collect_targets("${child}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qx_unity_batches target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(batch_size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT batch_size OR batch_size LESS 2)
    set(batch_size 8)
  endif()
  set(kept "")
  set(batchable_C "")
  set(batchable_CXX "")
  foreach(source IN LISTS sources)
    set(lang "")
    if(NOT source MATCHES "\\$<")
      if(source MATCHES "\\.(cpp|cc|cxx)$")
        set(lang CXX)
      elseif(source MATCHES "\\.c$")
        set(lang C)
      endif()
    endif()
    if(lang)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_OPTIONS
                       COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES OBJECT_DEPENDS
                       SKIP_PRECOMPILE_HEADERS)
        get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(lang "")
        endif()
      endforeach()
      get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} LANGUAGE)
      if(value AND NOT value STREQUAL lang)
        set(lang "")
      endif()
    endif()
    if(lang)
      list(APPEND batchable_${lang} "${path}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()

  set(batch_dir "${binary_dir}/CMakeFiles/${target}.dir/qx_unity")
  foreach(lang C CXX)
    set(extension cxx)
    if(lang STREQUAL "C")
      set(extension c)
    endif()
    list(LENGTH batchable_${lang} count)
    set(index 0)
    set(batch 0)
    while(index LESS count)
      math(EXPR last "${index} + ${batch_size} - 1")
      if(last GREATER_EQUAL count)
        math(EXPR last "${count} - 1")
      endif()
      if(last EQUAL index)
        # A batch of one is the source itself.
        list(GET batchable_${lang} ${index} path)
        list(APPEND kept "${path}")
      else()
        set(text "/* Unity batch of ${target}: its sources, named relative to this file. */\n")
        foreach(i RANGE ${index} ${last})
          list(GET batchable_${lang} ${i} path)
          # Sources outside the checkout and the build (GoogleTest's) are
          # where they are on every machine: those keep their absolute path.
          cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_checkout)
          cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
          if(in_checkout OR in_build)
            file(RELATIVE_PATH path "${batch_dir}" "${path}")
          endif()
          string(APPEND text "#include \"${path}\"\n")
        endforeach()
        set(file "${batch_dir}/unity_${batch}_${lang}.${extension}")
        # Written only when it changes, so a new configure rebuilds nothing.
        file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY)
        list(APPEND kept "${file}")
        math(EXPR batch "${batch} + 1")
      endif()
      math(EXPR index "${last} + 1")
    endwhile()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

function(qx_apply_plain_targets)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  file(STRINGS "${QX_CMAKE_DIR}/QxPlainTargets.txt" lines REGEX "^[A-Za-z0-9_]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ #].*" "" target "${line}")
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  qx_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    qx_unity_batches(${target})
  endforeach()
endfunction()

# qx_resources(target SCRIPT script.rc [INCLUDES dir...])
# Compiles a resource script with tools/rescomp into a source of the target,
# whose data lands in the module's resource section.
function(qx_resources target)
  cmake_parse_arguments(A "" "SCRIPT" "INCLUDES" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_filename_component(script ${A_SCRIPT} ABSOLUTE)
  get_filename_component(stem ${A_SCRIPT} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_rc.cpp)
  set(includes)
  foreach(dir ${A_INCLUDES})
    list(APPEND includes -I ${dir})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/rescomp/rescomp.py ${script} ${out} ${includes}
            --depfile ${out}.d
    DEPENDS ${script} ${CMAKE_SOURCE_DIR}/tools/rescomp/rescomp.py
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${stem}.rc")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Whether target programs (tests, the demonstration, benchmarks) run directly
# or under qemu-i386. A 64-bit kernel built with 32-bit support runs them
# natively, about ten times faster than the emulator; elsewhere they need
# qemu-i386. AUTO probes once at configure time with a program built with the
# build's own sanitizer flags, so the probe runs what the tests will run.

set(QX_EMULATION AUTO CACHE STRING "Run target programs under qemu-i386: AUTO, ON or OFF")
set_property(CACHE QX_EMULATION PROPERTY STRINGS AUTO ON OFF)

if(QX_EMULATION STREQUAL "AUTO")
  if(NOT DEFINED QX_RUNS_NATIVELY)
    set(probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/qx_native_probe")
    file(WRITE "${probe_dir}/probe.cpp" "int main() { return sizeof(void *) == 4 ? 0 : 1; }\n")
    set(probe_flags "")
    if(QX_SANITIZE)
      set(probe_flags -fsanitize=address,undefined)
    endif()
    try_compile(probe_built "${probe_dir}/build" SOURCES "${probe_dir}/probe.cpp"
                COMPILE_DEFINITIONS ${probe_flags} LINK_OPTIONS ${probe_flags}
                COPY_FILE "${probe_dir}/probe")
    set(native OFF)
    if(probe_built)
      execute_process(COMMAND "${probe_dir}/probe" RESULT_VARIABLE probe_result
                      OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
      if(probe_result STREQUAL "0")
        set(native ON)
      endif()
    endif()
    set(QX_RUNS_NATIVELY ${native} CACHE INTERNAL "This machine runs 32-bit x86 programs itself")
  endif()
  set(use_emulator ON)
  if(QX_RUNS_NATIVELY)
    set(use_emulator OFF)
  endif()
else()
  set(use_emulator ${QX_EMULATION})
endif()

if(use_emulator)
  find_program(QX_QEMU_I386 qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QX_QEMU_I386}")
  message(STATUS "Target programs run under ${QX_QEMU_I386}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "")
  message(STATUS "Target programs run natively")
endif()

# build/<preset>/run-target PROGRAM ARGS...: runs a target program the way
# this build does (the scripts in tools/ use it).
set(QX_RUN_TARGET "${CMAKE_BINARY_DIR}/run-target")
file(CONFIGURE OUTPUT "${QX_RUN_TARGET}" CONTENT "#!/bin/sh\nexec ${CMAKE_CROSSCOMPILING_EMULATOR} \"$@\"\n" @ONLY)
file(CHMOD "${QX_RUN_TARGET}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                           WORLD_READ WORLD_EXECUTE)

#!/usr/bin/env bash
# Builds the 32-bit x86 test build (ASan + UBSan) and runs every test, natively
# where this machine runs 32-bit x86 programs and under qemu-i386 elsewhere,
# on as many cores as the machine has. Ends with what the build and each test
# program cost (tools/ci-times.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
cmake --preset test >/dev/null
start=$(date +%s)
cmake --build --preset test -j "$jobs"
build_seconds=$(( $(date +%s) - start ))
status=0
ctest --preset test -j "$jobs" --output-junit "$PWD/build/test/ctest-junit.xml" || status=$?
tools/ci-times.sh build/test "$build_seconds" || true
exit "$status"

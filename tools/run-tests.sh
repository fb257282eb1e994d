#!/usr/bin/env bash
# Builds the 32-bit x86 test build (ASan + UBSan) and runs every test under qemu-i386.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

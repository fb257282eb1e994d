#!/usr/bin/env bash
# Builds the 32-bit x86 test build (ASan + UBSan) and runs every test, natively
# where this machine runs 32-bit x86 programs and under qemu-i386 elsewhere,
# on as many cores as the machine has. Ends with what the build and each test
# program cost (tools/ci-times.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# CPU seconds (user + system) of this shell's finished children so far, in
# cpu: on a shared machine they say more than the wall time. (times runs in
# this shell: a subshell would count its own children.)
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
children_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 {
    n = split($0, f, " ")
    for (i = 1; i <= n; i++) { split(f[i], p, "m"); s += p[1] * 60 + p[2] }
    printf "%d", s
  }' "$times_file")
}

tools/install-deps.sh
jobs=$(nproc)
cmake --preset test >/dev/null
start=$(date +%s)
children_cpu
cpu_start=$cpu
cmake --build --preset test -j "$jobs"
build_seconds=$(( $(date +%s) - start ))
children_cpu
build_cpu=$(( cpu - cpu_start ))
status=0
cpu_start=$cpu
ctest --preset test -j "$jobs" --output-junit "$PWD/build/test/ctest-junit.xml" || status=$?
children_cpu
test_cpu=$(( cpu - cpu_start ))
tools/ci-times.sh build/test "$build_seconds" || true
echo "CPU: build $build_cpu s, tests $test_cpu s (user + system, on $jobs cores)"
echo "Disk: $(du -sh build/test | cut -f1) in build/test"
exit "$status"

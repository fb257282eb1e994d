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

# Hits and misses of the compiler cache so far ("hits misses"; empty without
# ccache): the difference over the build is its hit rate.
cache_counts() {
  cmake/qx-ccache --ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
    $1 == "cache_miss" { m += $2 }
    END { if (NR) printf "%d %d", h, m }' || true
}

run_start=$(date +%s)
tools/install-deps.sh
jobs=$(nproc)
cmake --preset test >/dev/null
start=$(date +%s)
children_cpu
cpu_start=$cpu
read -r hits_start misses_start _ <<<"$(cache_counts) 0 0"
cmake --build --preset test -j "$jobs"
build_seconds=$(( $(date +%s) - start ))
children_cpu
build_cpu=$(( cpu - cpu_start ))
read -r hits misses _ <<<"$(cache_counts) 0 0"
cache_hits=$(( hits - hits_start ))
cache_misses=$(( misses - misses_start ))
status=0
cpu_start=$cpu
start=$(date +%s)
ctest --preset test -j "$jobs" --output-junit "$PWD/build/test/ctest-junit.xml" || status=$?
test_seconds=$(( $(date +%s) - start ))
children_cpu
test_cpu=$(( cpu - cpu_start ))
echo "Disk: $(du -sh build/test | cut -f1) in build/test"
tools/ci-times.sh build/test "$build_seconds" "$build_cpu" "$test_seconds" "$test_cpu" "$jobs" \
  "$cache_hits" "$cache_misses" "$(( $(date +%s) - run_start ))" || true
exit "$status"

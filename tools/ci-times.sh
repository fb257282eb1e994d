#!/usr/bin/env bash
# What a test run cost: each test program's time (the sum of its suites'
# entries) with the slowest first, the tests' total, the cases that failed,
# and last the run's figures: the build's and the tests' wall and CPU
# (user + system) times and the compiler cache's hit rate over the build.
#
#   tools/ci-times.sh BUILD_DIR [BUILD_SECONDS [BUILD_CPU TEST_SECONDS TEST_CPU CORES HITS MISSES RUN_SECONDS]]
#   tools/ci-times.sh BUILD_DIR --long-suites SECONDS
#
# Reads BUILD_DIR/ctest-junit.xml, which tools/run-tests.sh has CTest write.
# The second form prints the single-suite entries that took at least SECONDS
# as lines of cmake/QxLongSuites.txt (run it after a run with
# -DQX_TEST_GROUP_CASES=0, so that every entry is one suite).
set -euo pipefail
build_dir=${1:?usage: tools/ci-times.sh BUILD_DIR [BUILD_SECONDS [...] | --long-suites SECONDS]}
build_seconds=${2:-}
long_seconds=""
if [ "$build_seconds" = "--long-suites" ]; then
  long_seconds=${3:?--long-suites needs SECONDS}
  build_seconds=""
  set -- "$1" "" ""
fi
shift $(( $# < 2 ? $# : 2 ))
exec python3 - "$build_dir/ctest-junit.xml" "$build_seconds" "$long_seconds" "$@" <<'PY'
import re, sys, xml.etree.ElementTree as ET
from collections import defaultdict

path, build_seconds, long_seconds = sys.argv[1], sys.argv[2], sys.argv[3]
figures = sys.argv[4:]
try:
    root = ET.parse(path).getroot()
except (OSError, ET.ParseError) as e:
    sys.exit(f"ci-times: cannot read {path}: {e}")

programs = defaultdict(lambda: [0.0, 0])  # program -> [seconds, entries]
slowest = []
failed = []
for case in root.iter("testcase"):
    name = case.get("name", "")
    seconds = float(case.get("time", "0") or 0)
    program = name.split("/", 1)[0]
    programs[program][0] += seconds
    programs[program][1] += 1
    slowest.append((seconds, name))
    if case.find("failure") is not None or case.find("error") is not None:
        out = case.findtext("system-out") or ""
        cases = sorted(set(re.findall(r"^\[  FAILED  \] ([A-Za-z_][^ \n]*\.[^ \n]+)", out, re.M)))
        failed.append((name, cases))

if long_seconds:
    for seconds, name in sorted(slowest, reverse=True):
        if seconds >= float(long_seconds) and "+" not in name:
            print(f"{name} {seconds:.0f}")
    sys.exit(0)
def wall(seconds):
    return f"{int(seconds) // 60} min {int(seconds) % 60} s"

if build_seconds and not figures:
    print(f"build: {wall(build_seconds)} (wall)")
total = sum(p[0] for p in programs.values())
print(f"tests: {len(slowest)} entries in {len(programs)} programs, {total:.0f} s of test time")
print("programs by time (seconds, entries):")
for program, (seconds, entries) in sorted(programs.items(), key=lambda kv: -kv[1][0]):
    print(f"  {seconds:8.1f}  {entries:4d}  {program}")
print("slowest entries:")
for seconds, name in sorted(slowest, reverse=True)[:10]:
    print(f"  {seconds:8.1f}  {name}")
if failed:
    print("failed:")
    for name, cases in failed:
        print(f"  {name}")
        for c in cases:
            print(f"    {c}")
if build_seconds and len(figures) >= 7:
    build_cpu, test_seconds, test_cpu, cores, hits, misses = figures[:6]
    print(f"build: {wall(build_seconds)} wall, {build_cpu} CPU-s (user + system)")
    print(f"tests: {wall(test_seconds)} wall, {test_cpu} CPU-s")
    calls = int(hits) + int(misses)
    if calls:
        print(f"compiler cache: {hits} hits of {calls} compiles ({100 * int(hits) / calls:.1f}%)")
    else:
        print("compiler cache: not used")
    if len(figures) >= 7 and figures[6]:
        print(f"run: {wall(figures[6])} wall on {cores} cores, package check included")
PY

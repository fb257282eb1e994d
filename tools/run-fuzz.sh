#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds (natively where this machine
# runs 32-bit x86 programs, else under qemu-i386), starting from
# its seeds in the checkout, and adds the new inputs it finds to those seeds.
#
#   tools/run-fuzz.sh TARGET SECONDS
#
# Builds the target in the fuzz preset first (clang, libFuzzer and ASan).
# Inputs that crash or hang the target are kept in build/fuzz/artifacts/TARGET/.
#
# Under qemu-i386 the 32-bit directory listing fails on some file systems
# (libFuzzer then reports "0 files found" and starts from nothing), so the
# seeds are copied to a temporary folder and handed to the target by name.
# Every target runs with the leak check off (it needs ptrace, which qemu-user
# lacks, and the process hangs at exit) and a small quarantine: qemu-user
# never hands out a freed mapping again, so with the default quarantine ASan
# keeps mapping until it gets memory outside the ranges it serves and stops
# ("AddrIsInMem"). A run that hangs anyway is ended a while after its time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Target, its seed folder, and the ASan options it needs besides the common
# ones ("-" for none).
targets="
cil2_profile_fuzzer  cil2/profile/fuzz/corpus                     -
sc_d3d9_fuzzer       cil2/compiler/frontend/fuzz/corpus           -
sc_sm4_fuzzer        cil2/compiler/frontend/fuzz/seeds_sm4        -
dx9l_token_fuzzer    cil2/clients/dx9l/fuzz/token_seeds           -
dx9l_h264_slice_fuzzer  cil2/clients/dx9l/decode/h264/fuzz/seeds  -
sc_compile_fuzz      cil2/compiler/core/fuzz/corpus               -
sc_flow_fuzz         cil2/compiler/core/fuzz/flow_corpus          -
escape_fuzzer        bridges/kmd/control/tests/data/escape_seeds  -
ioctl_fuzzer         bridges/kmd/control/tests/data/ioctl_seeds   -
render_fuzzer        bridges/kmd/command/tests/data/render_seeds  -
render_km_fuzzer     bridges/kmd/present/tests/data/render_km_seeds  -
present_fuzzer       bridges/kmd/present/tests/data/present_seeds  -
engine_fuzzer        bridges/kmd/command/tests/data/engine_seeds  -
engine_ops_fuzzer    bridges/kmd/command/tests/data/engine_ops_seeds  -
allocation_fuzzer    bridges/kmd/memory/tests/data/allocation_seeds  -
adapter_life_fuzzer  bridges/kmd/core/tests/data/adapter_life_seeds  -
edid_fuzzer          bridges/kmd/display/tests/data/edid_seeds    -
qxdeck_monitor_name_fuzzer  utilities/talvex3/display/fuzz/seeds  -
toolkit_png_fuzzer   utilities/toolkit/fuzz/png_seeds             -
toolkit_bmp_fuzzer   utilities/toolkit/fuzz/bmp_seeds             -
toolkit_markup_fuzzer  utilities/toolkit/fuzz/markup_seeds       -
oglicd_list_fuzzer   bridges/opengl/lists/fuzz/seeds              -
dx10_sm4_walker_fuzzer  cil2/clients/dx10/fuzz/sm4_walker_seeds  -
"
common_asan="detect_leaks=0:quarantine_size_mb=16"
common_ubsan="halt_on_error=1:print_stacktrace=1"

usage() {
  echo "usage: tools/run-fuzz.sh TARGET SECONDS" >&2
  echo "targets:$(awk 'NF { printf " %s", $1 }' <<<"$targets")" >&2
  exit 2
}
[ $# -eq 2 ] || usage
target=$1
seconds=$2
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
row=$(awk -v t="$target" '$1 == t' <<<"$targets")
[ -n "$row" ] || usage
read -r _ seeds own_asan <<<"$row"
asan=$common_asan
[ "$own_asan" = "-" ] || asan="$asan:$own_asan"

tools/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target"
binary=$(find build/fuzz -type f -name "$target" -perm -u+x -not -path "*/CMakeFiles/*" | head -n 1)
[ -n "$binary" ] || { echo "run-fuzz: $target was not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-fuzz-$target.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/found" "$seeds"
artifacts="build/fuzz/artifacts/$target"
mkdir -p "$artifacts"

seed_args=()
shopt -s nullglob
seed_files=("$seeds"/*)
if [ ${#seed_files[@]} -gt 0 ]; then
  cp "${seed_files[@]}" "$work/seeds/"
  copies=("$work"/seeds/*)
  (IFS=,; printf '%s' "${copies[*]}") >"$work/seeds.list"
  seed_args=(-seed_inputs=@"$work/seeds.list")
fi

echo "run-fuzz: $target for $seconds s from ${#seed_files[@]} seeds in $seeds"
status=0
ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$common_ubsan" \
  timeout --kill-after=10 $((seconds + 300)) \
  build/fuzz/run-target "$binary" -max_total_time="$seconds" -timeout=60 -reload=0 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${seed_args[@]}" "$work/found" || status=$?

# libFuzzer names the inputs it adds by their SHA-1; copy back the ones whose
# contents the seeds do not hold yet.
declare -A known=()
for f in "$seeds"/*; do
  known[$(sha1sum "$f" | cut -c1-40)]=1
done
added=0
for f in "$work"/found/*; do
  sum=$(sha1sum "$f" | cut -c1-40)
  [ -z "${known[$sum]:-}" ] || continue
  cp "$f" "$seeds/$sum"
  known[$sum]=1
  added=$((added + 1))
done
echo "run-fuzz: $added new inputs added to $seeds"
if [ $status -ne 0 ]; then
  echo "run-fuzz: $target stopped with status $status; its inputs are in $artifacts" >&2
fi
exit $status

#!/usr/bin/env bash
# Builds the release build and runs the demonstration: it boots the simulated
# machine and drives the drivers through it. Extra arguments go to the runner.
# The PNG files it saves land in the current directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  tools/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target qxdemo
)
exec "$root/build/release/run-target" "$root/build/release/tools/demo/qxdemo" "$@"

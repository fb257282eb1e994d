#!/usr/bin/env bash
# Builds the release build and runs the demonstration: it boots the simulated
# machine and drives the drivers through it. Extra arguments go to the runner.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target qxdemo
exec build/release/run-target build/release/tools/demo/qxdemo "$@"

#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark program (bench/*_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHW_BENCH=ON
cmake --build build-release --target benchmarks
for b in build-release/bench/*_bench; do
  echo "== $b"
  "$b" "$@"
done

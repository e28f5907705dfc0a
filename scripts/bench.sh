#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark program (bench/*_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# With Debian's build flags, as the package is built: what is measured is what ships (its
# programs bind their symbols at start, so a forked scan process resolves none of its own).
mapfile -t flags < <(scripts/buildflags.sh)
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHW_BENCH=ON "${flags[@]}"
cmake --build build-release --target benchmarks
for b in build-release/bench/*_bench; do
  echo "== $b"
  "$b" "$@"
done

#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark program (bench/*_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# -O3 makes g++ 12 report false positives inside libstdc++ (restrict, uninitialized);
# the -O2 and sanitizer builds of the tests keep the tree warnings-clean.
BUILD_DIR=build-release scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DHW_WERROR=OFF
for b in build-release/bench/*_bench; do
  echo "== $b"
  "$b" "$@"
done

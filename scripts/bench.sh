#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark program (bench/*_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=build-release scripts/build.sh -DCMAKE_BUILD_TYPE=Release
for b in build-release/bench/*_bench; do
  echo "== $b"
  "$b" "$@"
done

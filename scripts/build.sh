#!/usr/bin/env bash
# Configures and builds the tree. BUILD_DIR (default build), BUILD_TARGETS (default all) and
# extra CMake options may be given:
#   scripts/build.sh -DHW_SANITIZE=ON
#   BUILD_TARGETS=hwscan scripts/build.sh -DHW_ENGINE_ONLY=ON
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@"
# shellcheck disable=SC2086 # a list of target names
cmake --build "$build_dir" ${BUILD_TARGETS:+--target $BUILD_TARGETS}

#!/usr/bin/env bash
# Configures and builds the tree. BUILD_DIR (default build), BUILD_TARGETS (default all),
# CC and CXX (default clang where installed, else the system's g++) and extra CMake options
# may be given:
#   scripts/build.sh -DHW_SANITIZE=ON
#   BUILD_TARGETS=hwscan scripts/build.sh -DHW_ENGINE_ONLY=ON
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# The compiler CI builds the tests with, where it is installed (the whole set-up installs it):
# a first build here then fails only where CI fails. CC and CXX choose another; the release
# build asks for g++ (scripts/test.sh, scripts/package.sh).
if [[ -z ${CC:-}${CXX:-} ]] && command -v clang++ >/dev/null; then
  export CC=clang CXX=clang++
fi
cmake -S . -B "$build_dir" -G Ninja "$@"
# shellcheck disable=SC2086 # a list of target names
cmake --build "$build_dir" ${BUILD_TARGETS:+--target $BUILD_TARGETS}

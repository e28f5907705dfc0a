#!/usr/bin/env bash
# Builds the threaded tests under ThreadSanitizer (clang, unoptimised, line tables, a few files
# to a unit, its own tree build-tsan) and runs them: the tests that start threads, each
# labelled "threaded" where it is declared (hw_add_test's THREADED, hw_threaded_test), and only
# the targets they run (threaded_tests). A data race fails the test.
# JOBS (default: the processors) runs that many tests at once; TSAN_BUILD_DIR (default
# build-tsan) is the tree; further arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
dir=${TSAN_BUILD_DIR:-build-tsan}
CC=clang CXX=clang++ BUILD_DIR=$dir BUILD_TARGETS=threaded_tests scripts/build.sh -DHW_SANITIZE=thread \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DHW_WERROR=ON \
  -DHW_COMPRESS_DEBUG=OFF -DHW_LINKER=lld -DHW_PCH=ON -DHW_UNITY=ON "$@"
# Every report is shown, and the program then ends with an error; history enough to name
# both sides of a race. What the uninstrumented libraries cannot show is in tsan.supp.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 history_size=4 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L '^threaded$'

#!/usr/bin/env bash
# Checks with g++, warnings as errors, what only a tree with its tests holds: the tests and
# their kits, the fuzz targets, the benchmarks and the platform layer with its test hooks
# (unoptimised, a few files to a unit, its own tree build-gcc; nothing of them linked). With the
# release build (g++, the shipped programs), the sanitizer tree (clang, every test linked)
# and its link probes (each library links with what it declares, in any tree), the README's
# g++ build of the tree is then proven without building it all twice.
# GCC_BUILD_DIR (default build-gcc) is the tree; JOBS (default: ninja's) compiles that many
# files at once; further arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${GCC_BUILD_DIR:-build-gcc}
mkdir -p "$dir"
# The files of tests, kits, fuzz targets and benchmarks are only checked (-fsyntax-only: every
# warning of the language, templates made, no code generated), a quarter of their compile
# spared. The object a check stands for is left empty; what this build links (the helper
# programs and generators the objects wait for, listed in linked-objects) is compiled as usual.
launcher=$PWD/$dir/check-only
linked=$PWD/$dir/linked-objects
cat > "$launcher" <<LAUNCHER
#!/bin/sh
for arg; do
  [ "\$previous" = -o ] && object=\$arg
  previous=\$arg
done
grep -qxF "\$object" "$linked" && exec "\$@"
case \$object in
  */tests/*|*/testkit/*|fuzz/*|bench/*) "\$@" -fsyntax-only && : > "\$object" ;;
  *) exec "\$@" ;;
esac
LAUNCHER
chmod +x "$launcher"
CC=gcc CXX=g++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DHW_COMPRESS_DEBUG=OFF -DHW_BENCH=ON -DHW_UNITY=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
# The objects of the folders of tests, kits, fuzz targets and benchmarks, and the platform
# layer's (its test hooks are compiled only in a tree with tests).
mapfile -t objects < <(ninja -C "$dir" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' |
  grep -E '(^|/)(tests|testkit|fuzz|bench)/|^platform/CMakeFiles/hw_platform\.dir/' | sort -u)
((${#objects[@]} > 0)) || { echo "gcc-tests.sh: no object to compile in $dir" >&2; exit 1; }
# The objects a link or an archive on the way takes in (every command but a compile's).
ninja -C "$dir" -t commands "${objects[@]}" | grep -v -e ' -c ' | grep -oE '[^ ]+\.o\b' | sort -u > "$linked"
ninja -C "$dir" ${JOBS:+-j "$JOBS"} "${objects[@]}"

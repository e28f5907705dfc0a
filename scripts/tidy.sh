#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the C and C++ sources changed against a commit: for
# new and changed code, not wired into CI (the whole tree takes too long).
# Usage: tidy.sh [COMMIT] (default main). BUILD_DIR (default build-tidy) is a tree configured
# here without precompiled headers (clang-tidy cannot read g++'s); a changed file that includes
# generated headers (D-Bus bindings, Qt's meta-object files) needs that tree built first.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-main}
build_dir=${BUILD_DIR:-build-tidy}
if [[ ! -f $build_dir/compile_commands.json ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DHW_PCH=OFF >/dev/null
fi
# Changed sources that are part of the build (a header is checked through the sources that
# include it, as the header filter allows).
mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.c' '*.cpp' |
  while read -r f; do grep -qF "/$f\"" "$build_dir/compile_commands.json" && echo "$f"; done)
if ((${#files[@]} == 0)); then
  echo "tidy.sh: no changed sources against $base"
  exit 0
fi
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "${TIDY_JOBS:-2}" "${CLANG_TIDY:-clang-tidy}" -p "$build_dir" --quiet

#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is formatted as .clang-format says; names
# the files that are not and exits 1. scripts/format.sh formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
export CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
# Each file against clang-format's output: names the differing ones, and fails (exit 255
# stops xargs) when clang-format itself fails.
check='for f; do
  out=$("$CLANG_FORMAT" --style=file "$f") || { echo "format-check.sh: clang-format failed on $f" >&2; exit 255; }
  printf "%s\n" "$out" | cmp -s - "$f" || echo "$f"
done'
mapfile -t files < <(scripts/format-files.sh | xargs -0 -r -n 50 -P "$(nproc)" bash -c "$check" check)
if ((${#files[@]})); then
  printf '%s\n' "${files[@]}" >&2
  echo "format-check.sh: ${#files[@]} files are not formatted as .clang-format says; run scripts/format.sh" >&2
  exit 1
fi
echo "format-check.sh: every file is formatted"

#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is formatted as .clang-format says; names
# the files that are not and exits 1. scripts/format.sh formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
report=$(scripts/format-files.sh |
  xargs -0 -r -n 50 -P "$(nproc)" "${CLANG_FORMAT:-clang-format}" --style=file --dry-run -Werror 2>&1) && rc=0 || rc=$?
if ((rc)); then
  files=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error: code should be clang-formatted' <<<"$report" | cut -d: -f1 | sort -u)
  if [[ -z $files ]]; then
    echo "$report" >&2
    echo "format-check.sh: clang-format failed" >&2
    exit 1
  fi
  echo "$files" >&2
  echo "format-check.sh: $(wc -l <<<"$files") files are not formatted as .clang-format says; run scripts/format.sh" >&2
  exit 1
fi
echo "format-check.sh: every file is formatted"

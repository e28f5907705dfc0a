#!/usr/bin/env bash
# Formats every C and C++ file of the tree in place with clang-format (.clang-format).
# Usage: format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/format-files.sh | xargs -0 -r -n 50 -P "$(nproc)" "${CLANG_FORMAT:-clang-format}" -i --style=file

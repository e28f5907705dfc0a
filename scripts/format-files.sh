#!/usr/bin/env bash
# Lists, NUL-separated, the tracked C and C++ files the tree's format applies to.
# Nothing is left out today: the tree holds no third-party or generated sources (the D-Bus
# bindings and Qt's meta-object files are generated into the build folder). A vendored or
# generated file added later is named in the exclusions below.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cpp' '*.h' ':(exclude)build*/**'

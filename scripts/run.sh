#!/usr/bin/env bash
# The main job: sets up a fresh machine and builds everything. Scanning comes with the
# engine's scanners; until then this builds the engine kit and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=build scripts/build.sh
echo
echo "Harrowind Antivirus System: the engine kit is built (build/)."
echo "Scanning comes with the engine's scanners; nothing is scanned yet."

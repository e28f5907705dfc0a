#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds the tree, and scans a folder through the
# engine's exports with the shipped definitions (definitions/). Without a folder it scans
# a generated folder of harmless test samples, the standard anti-malware test file among
# them. Usage: scripts/run.sh [FOLDER]
set -euo pipefail
args=()
for a in "$@"; do args+=("$(realpath -m -- "$a")"); done
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=build scripts/build.sh
echo
# Paths are seen through the default machine, whose drive C: is the host's root.
exec build/tools/hwscan/hwscan "${args[@]}"

#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds the engine and its host, and scans a folder
# through the engine's exports with the shipped definitions (definitions/). Every argument
# goes to the host (hwscan) as it stands, paths relative to the folder run.sh was started
# from: `scripts/run.sh --help` lists the options and the exit codes. Without a folder it
# scans a generated folder of harmless test samples, the standard anti-malware test file
# among them.
# Only the main job's packages are installed and only its targets built (the engine, the
# scan-engine core with its plug-ins and definitions, hwscan); a later run finds them done.
# Usage: scripts/run.sh [OPTION]... [FOLDER]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# The set-up's and the build's output goes to stderr: stdout is the scan's alone.
"$repo/scripts/setup.sh" --main >&2
BUILD_DIR=build BUILD_TARGETS=hwscan "$repo/scripts/build.sh" -DHW_ENGINE_ONLY=ON >&2
# Paths are seen through the default machine, whose drive C: is the host's root.
exec "$repo/build/tools/hwscan/hwscan" "$@"

#!/usr/bin/env bash
# Pictures of the console for review (not compared): the main window and the tray menu,
# drawn under Xvfb with scripted service links on a throw-away machine.
# Usage: screenshots.sh BUILD_DIR [OUTPUT_DIR]   (default OUTPUT_DIR: BUILD_DIR/screenshots)
set -euo pipefail
build=$(realpath "$1")
out=${2:-$build/screenshots}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/machine" "$work/c" "$work/runtime" "$out"
chmod 700 "$work/runtime"
echo "C: $work/c" > "$work/machine/drives"
export HARROWIND_MACHINE=$work/machine XDG_RUNTIME_DIR=$work/runtime
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1024x768x24" "$build/console/tools/hwconsole_screenshots" "$out"

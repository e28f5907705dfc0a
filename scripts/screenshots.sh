#!/usr/bin/env bash
# Pictures of the console and the safe-mode scanner for review (not compared): every page
# and tab of the main window, the tray menu, every dialog, the safe-mode window before and
# after a scan; drawn under Xvfb with scripted service links and a scripted engine on a
# throw-away machine whose program folder holds the shipped settings and pictures.
# Usage: screenshots.sh BUILD_DIR [OUTPUT_DIR]   (default OUTPUT_DIR: BUILD_DIR/screenshots)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
out=${2:-$build/screenshots}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/machine" "$work/c/Program/PNG" "$work/runtime" "$out"
chmod 700 "$work/runtime"
echo "C: $work/c" > "$work/machine/drives"
cmake -DHW_PROGRAM_FOLDER="$work/c/Program" -P "$here/../xml/InstallDefaults.cmake" >/dev/null
sed -i 's/firstrun="true"/firstrun="false"/' "$work/c/Program/HwMisc.xml"
cp "$build"/PNG/* "$work/c/Program/PNG/"
export HARROWIND_MACHINE=$work/machine XDG_RUNTIME_DIR=$work/runtime
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1024x768x24" "$build/console/tools/hwconsole_screenshots" "$out"

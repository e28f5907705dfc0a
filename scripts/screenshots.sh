#!/usr/bin/env bash
# Pictures of the console and the safe-mode scanner for review (not compared): every page
# and tab of the main window at its default size, the tray menu, every dialog after its
# settings load, each as a member of the group harrowind and as a user outside it; the
# safe-mode window before and after a scan; with the records, quarantined items and running
# scan of a machine in use; drawn under Xvfb, framed by twm where it is installed, with
# scripted service links and a scripted engine on a throw-away machine whose program folder
# holds the shipped settings and pictures.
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
# Windows framed by a small window manager (twm, placing each where the program puts it)
# where it is installed; else the pictures have no title bars.
printf '%s\n' RandomPlacement DecorateTransients 'UsePPosition "on"' NoGrabServer 'TitleFont "fixed"' 'MenuFont "fixed"' \
  'IconFont "fixed"' 'ResizeFont "fixed"' 'IconManagerFont "fixed"' > "$work/twmrc"
if command -v twm >/dev/null; then
  frame='twm -f "$1" 2>/dev/null & sleep 1; '
else
  echo "screenshots.sh: twm is not installed (scripts/setup.sh installs it): no window frames" >&2
  frame=''
fi
# shellcheck disable=SC2016 # expanded by the inner shell
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$frame"'exec "$2" "$3"' screenshots "$work/twmrc" \
  "$build/console/tools/hwconsole_screenshots" "$out"

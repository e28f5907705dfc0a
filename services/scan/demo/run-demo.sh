#!/usr/bin/env bash
# The scan service on a private bus over a demonstration machine: lays out the machine
# (drive C: is a folder of its own, holding the samples and the program folder), starts a
# bus and the service, and runs a quick scan through hwscanctl, which prints each signal;
# then context scans by host path check hwscanctl's exit codes (0 clean, 1 threats, 2 failed).
# Usage: run-demo.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
demo=$build/services/scan/demo-run
rm -rf "$demo"
mkdir -p "$demo/machine" "$demo/c/Samples" "$demo/c/Harrowind/Definitions" "$demo/c/Harrowind/quarantine"
echo "C: $demo/c" > "$demo/machine/drives"

# The program folder: the service, the engine's definitions (the quick scan's known
# folders name the samples) and the shipped scan settings.
program=$demo/c/Harrowind
cp "$build/services/scan/HarrowindScanSvc" "$program/"
cp "$build/services/scan/Definitions/libLurca.so" "$build/services/scan/Definitions/lurca.def" "$program/Definitions/"
printf 'C:\\Samples\n' > "$program/Definitions/qscnf.vdx"
cp "$build/services/scan/HwScanConfig.xml" "$program/"
"$build/services/scan/demo/scan_demo_samples" "$demo/c/Samples"

cat > "$demo/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$demo/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$demo/bus.conf" --fork --print-pid=3 3>"$demo/bus.pid" >/dev/null
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$demo/bus HARROWIND_MACHINE=$demo/machine
"$program/HarrowindScanSvc" &
service=$!
cleanup() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  kill "$(cat "$demo/bus.pid")" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do
  dbus-send --bus="$DBUS_SYSTEM_BUS_ADDRESS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.harrowind.HarrowindScanSvc 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
hwscanctl=$build/tools/hwscanctl/hwscanctl
# Runs hwscanctl and checks its exit code: 0 clean, 1 threats found, 2 failed.
expect() {
  local want=$1 got=0
  shift
  "$hwscanctl" "$@" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "run-demo.sh: hwscanctl $* exited $got, not $want" >&2
    exit 1
  fi
}
echo "Quick scan of the demonstration machine ($demo/c as C:) through the scan service:"
expect 1 --answer clean quick

# Host paths, as a user types them, name files on the machine's drives.
mkdir -p "$demo/c/Clean" "$demo/c/Data"
echo "nothing here" > "$demo/c/Clean/a.txt"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-' 'ANTIVIRUS-TEST-FILE!$H+H*' > "$demo/c/Data/eicar.com"
echo "Context scan of a clean folder, by its host path:"
expect 0 context "$demo/c/Clean"
echo "Context scan of the test file, by its host path:"
expect 1 --answer clean context "$demo/c/Data/eicar.com"
if [ -e "$demo/c/Data/eicar.com" ]; then
  echo "run-demo.sh: the test file was not quarantined" >&2
  exit 1
fi
echo "A path on no drive of the machine:"
expect 2 context /no-drive-holds-this
kill "$service"
wait "$service" || true
echo "With the service stopped:"
expect 2 quick

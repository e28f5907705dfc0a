#!/usr/bin/env bash
# The scan service on a private bus over a demonstration machine: lays out the machine
# (drive C: is a folder of its own, holding the samples and the program folder), starts a
# bus and the service, and runs a quick scan through hwscanctl, which prints each signal.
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
echo "Quick scan of the demonstration machine ($demo/c as C:) through the scan service:"
"$build/tools/hwscanctl/hwscanctl" --answer clean quick

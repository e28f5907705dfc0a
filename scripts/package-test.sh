#!/usr/bin/env bash
# Checks the Debian packages as installed (run as root, by scripts/test.sh after the
# packages are made): each one's files are the layout of debian/PACKAGE.layout; unpacked
# into a temporary root, every ELF file finds the suite's libraries inside the packages and
# was built hardened (hardening-check: PIE, fortify, stack protector, relro, bindnow), every
# program answers --help and --version, hwscan finds the test file with the installed machine's
# places, the services start on a private system bus from the installed policy and
# activation files and scan, quarantine, restore and update from a local FTP peer; dpkg
# installs and purges them under another root leaving nothing but the group, or with the
# admin's KEEP_STATE_ON_PURGE the kept folders as well.
# The update it serves is signed with HW_SIGNING_KEY, the key the package trusts (default:
# the development key, for a development package).
# Usage: package-test.sh harrowind.deb harrowind-console.deb [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 2)); then
  echo "usage: package-test.sh harrowind.deb harrowind-console.deb [BUILD_DIR]" >&2
  exit 2
fi
deb=$(realpath "$1")
console=$(realpath "$2")
build=$(realpath "${3:-build-plain}")  # the tree the package was made from: its definitions tool
if [[ $(id -u) -ne 0 ]]; then
  echo "package-test.sh: skipped: needs root (dpkg --root, systemd-sysusers --root)"
  exit 0
fi
work=$(mktemp -d)
bus_pid=
cleanup() {
  [[ -z $bus_pid ]] || kill "$bus_pid" 2>/dev/null || true
  [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-test.sh: $*" >&2; exit 1; }

# Each package's file list, links with their targets.
for package in "$deb" "$console"; do
  name=$(dpkg-deb -f "$package" Package)
  dpkg-deb -c "$package" | awk '{ if ($1 ~ /^l/) print $6" -> "$8; else print $6 }' | sed 's|^\./|/|' |
    grep -v '/$' | sort > "$work/files"
  # A development package carries its note beside the layout's files.
  grep -Fvx /usr/lib/harrowind/development-package "$work/files" > "$work/files.release" || true
  diff -u "debian/$name.layout" "$work/files.release" >&2 || fail "the package's files differ from debian/$name.layout"
done
# A server takes harrowind alone: nothing of it needs a graphical library.
needs=$(dpkg-deb -f "$deb" Depends)
! grep -Eq '(^|, )(libqt|libx11|libxcb|libgl1|libegl|libgtk|libwayland)' <<<"$needs" ||
  fail "harrowind depends on a GUI library: $needs"

# Unpacked where they lie: the RUNPATHs find the suite's own libraries there.
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$console" "$root"
# What an admin must know ships: what the shipped definitions detect (the admin's part of
# the README, hwscan(1)), and how to point the suite at a mirror (harrowind-update(5)).
zgrep -q "protects against" "$root/usr/share/doc/harrowind/README.gz" ||
  fail "/usr/share/doc/harrowind/README does not say what the shipped definitions detect"
zgrep -q "protects against" "$root/usr/share/man/man5/harrowind-update.5.gz" &&
  zgrep -q "finds nothing real" "$root/usr/share/man/man1/hwscan.1.gz" ||
  fail "the manual pages do not say what the shipped definitions detect"
for layout in manifest/manifest.xml def/ ThreatDef/EN/latest.txt 'update\-keys' lurca.pub; do
  zgrep -qF -- "$layout" "$root/usr/share/man/man5/harrowind-update.5.gz" ||
    fail "harrowind-update(5) does not name $layout"
done
own=" $(find "$root/usr/lib/harrowind" -name '*.so' -printf '%f ') "
while IFS= read -r -d '' file; do
  [[ $(od -An -tx1 -N4 "$file" | tr -d ' \n') == 7f454c46 ]] || continue
  out=$(ldd "$file" 2>&1) || fail "ldd failed on $file: $out"
  bad=$(awk -v own="$own" -v root="$root/" '/not found/ || (index(own, " " $1 " ") && index($3, root) != 1)' <<<"$out")
  [[ -z $bad ]] || fail "$file does not take the suite's libraries from the package:"$'\n'"$bad"
  # Built with Debian's hardening flags: PIE, fortify, stack protector, relro, bindnow
  # (control-flow protection is not among Debian 12's amd64 flags). A library may call
  # only functions whose sizes are known at run time alone, which fortify leaves as they
  # are: the programs, built with the same flags, show fortify.
  unchecked=(--nocfprotection)
  [[ $file == *.so ]] && unchecked+=(--nofortify)
  out=$(hardening-check "${unchecked[@]}" "$file" 2>&1) || fail "not hardened: $out"
done < <(find "$root" -type f -print0)

# No fault injection nor test hook in what ships, nor an exported object in two images (the
# package was checked before it was stripped too, debian/rules).
scripts/check-shipped-symbols.sh "$root" >/dev/null || fail "a shipped ELF file holds a test symbol or an object another holds too"

# The installed machine, moved under the temporary root: its group and state folders as
# the package's postinst makes them, its drive file's places under the root.
systemd-sysusers --root="$root" >/dev/null
systemd-tmpfiles --create --root="$root" >/dev/null
machine=$work/machine
mkdir "$machine"
windows_root=$(tr / '\\' <<<"C:$root")
sed -e "s|^C:\\\\usr\\\\lib\\\\harrowind|${windows_root//\\/\\\\}\\\\usr\\\\lib\\\\harrowind|" \
  -e "s| /etc/harrowind| $root/etc/harrowind|; s| /var/lib/harrowind| $root/var/lib/harrowind|" \
  -e "s| /usr/lib/harrowind| $root/usr/lib/harrowind|; s| /usr/share/harrowind| $root/usr/share/harrowind|" \
  "$root/usr/lib/harrowind/defaults/drives" > "$machine/drives"
[[ $(stat -c %a "$root/var/lib/harrowind/quarantine") == 700 && -d $root/var/lib/harrowind/Downloads &&
   -f $root/var/lib/harrowind/Definitions/lurca.def ]] || fail "the state folders were not made as tmpfiles.d says"
# The console shows the core's version from the definitions' folder: the package's own.
[[ $(head -n 1 "$root/var/lib/harrowind/Definitions/CoreVer.txt") == "$(dpkg-parsechangelog -S Version | sed 's/~.*//')" ]] ||
  fail "the definitions' folder does not name the core's version (CoreVer.txt)"
# Every program answers --help and --version at once, starting nothing; the version is
# the package's (a development package's ~dev is the package's mark alone).
version=$(dpkg-deb -f "$deb" Version)
version=${version%\~dev}
for program in "$root"/usr/lib/harrowind/*; do
  [[ -f $program && -x $program && $program != *.so ]] || continue
  timeout 10 "$program" --help > "$work/help.txt" 2>&1 || fail "$program --help failed"
  engine=()  # hwscan's version line names the definitions' too
  [[ ${program##*/} == hwscan ]] && engine=(--engine "$root/var/lib/harrowind/Definitions")
  out=$(HARROWIND_MACHINE=$machine timeout 10 "$program" --version "${engine[@]}" 2>&1) ||
    fail "$program --version failed: $out"
  [[ $(head -n1 <<<"$out") == "${program##*/} $version (Harrowind Antivirus System)" ]] ||
    fail "$program --version does not tell the package's version $version: $out"
done

mkdir "$work/scan"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$work/scan/eicar.com"
rc=0
HARROWIND_MACHINE=$machine "$root/usr/bin/hwscan" --engine "$root/var/lib/harrowind/Definitions" \
  --quarantine "$root/var/lib/harrowind/quarantine" --results "$work/results.xml" "$work/scan" > "$work/scan.txt" || rc=$?
if ((rc != 1)) || ! grep -q "EICAR-Test-File" "$work/scan.txt"; then
  cat "$work/scan.txt" >&2
  fail "the installed hwscan did not find the test file (exit $rc)"
fi
[[ -f $root/var/lib/harrowind/Definitions/lurca.img ]] || fail "the core did not keep its image in the state folder"

# The services on a private system bus that loads the installed policy files and starts
# them from the installed activation files (their programs under the root): a scan through
# hwscanctl finds the test file, quarantines it through the protection service and
# restores it.
# Real-time protection stays off: its filter would watch the whole host.
sed -i 's/<ApConfig Enabled="true"/<ApConfig Enabled="false"/' "$root/etc/harrowind/HwApConfig.xml"
mkdir "$work/activation"
for file in "$root"/usr/share/dbus-1/system-services/*.service; do
  sed "s|^Exec=/|Exec=$root/|" "$file" > "$work/activation/${file##*/}"
done
cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/activation</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
  </policy>
  <includedir>$root/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus HARROWIND_MACHINE=$machine
# Registered as the postinst does: they then run as services, which stay when idle and
# write their start to the system log only.
for service in HarrowindScanSvc HarrowindAPSvc; do
  "$root/usr/lib/harrowind/$service" /Service > /dev/null || fail "$service could not be registered as a service"
done
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 3> "$work/bus.address" \
  > "$work/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [[ -s $work/bus.address ]] && break; sleep 0.05; done
[[ -s $work/bus.address ]] || { cat "$work/bus.log" >&2; fail "the private bus did not start"; }
rc=0
timeout 60 "$root/usr/bin/hwscanctl" --answer stop context "$work/scan" > "$work/ctl.txt" 2>&1 || rc=$?
((rc == 1)) || { cat "$work/ctl.txt" "$work/bus.log" >&2; fail "hwscanctl could not scan through the scan service (exit $rc)"; }
grep -q "^ThreatDetected EICAR-Test-File" "$work/ctl.txt" ||
  { cat "$work/ctl.txt" >&2; fail "the scan service did not find the test file"; }
id=$(timeout 60 "$root/usr/bin/hwscanctl" quarantine "$work/scan/eicar.com" 2>&1) || id=
[[ -n $id && ! -e $work/scan/eicar.com ]] && ls "$root/var/lib/harrowind/quarantine/QR$id"*.xml >/dev/null ||
  { echo "$id" >&2; cat "$work/bus.log" >&2; fail "hwscanctl did not quarantine the test file into the state folder"; }
timeout 60 "$root/usr/bin/hwscanctl" restore "$id" || fail "hwscanctl could not restore $id"
grep -q 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE' "$work/scan/eicar.com" ||
  { cat "$work/bus.log" >&2; fail "the protection service did not restore the test file"; }
# An update from a local FTP server applies on the fresh layout: downloaded into the state's
# Downloads, checked against the installed key, applied to the state's definitions.
served=$work/served
mkdir -p "$served/def" "$served/manifest"
current=$(sed -n 's/^version //p' "$root/usr/lib/harrowind/engine/lurca.def")
next=$((current + 1))
printf 'lurca-definitions 1\nupdate incremental %s\nversion %s\nreleased 2026-12-13\n' "$current" "$next" \
  > "$served/def/pkg$next.upd"
printf '<Tovik><Package PackageVersion="%s" URL="ftp://x/pkg%s.upd" IsIncrementalPackage="1" FileSize="%s"/>%s</Tovik>' \
  "$next" "$next" "$(stat -c %s "$served/def/pkg$next.upd")" \
  "<Package PackageVersion=\"$current\" URL=\"ftp://x/pkg$current.upd\" IsIncrementalPackage=\"0\" FileSize=\"1\"/>" \
  > "$served/manifest/manifest.xml"
for file in "$served/def/pkg$next.upd" "$served/manifest/manifest.xml"; do
  "$build/outside/lurca/lurca-defc" sign "${HW_SIGNING_KEY:-definitions/development-signing-key.pem}" "$file" >/dev/null
done
coproc ftp { exec /usr/bin/python3 clients/update/tests/ftp_peer.py "$served" "$work/ftp.log"; }
ftp_pid=$ftp_PID
read -r -t 20 port <&"${ftp[0]}" || fail "the FTP peer did not start"
cat > "$root/etc/harrowind/HwUpdateConfig.xml" <<CONF
<UpdateConfig AutomaticUpdate="false" TimeInterval="4" UpdateProfile="1"><globalserver profileId="1" baseUrl="http://unused.invalid" productId="1" vendor="Harrowind" proxy="2"/><proxy><proxy-profile server="" port="8080" username="" password=""/></proxy><localserver><Server name="127.0.0.1" port="$port" active="true"/></localserver></UpdateConfig>
CONF
update=(timeout 60 busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" call org.harrowind.HarrowindAPSvc
  /org/harrowind/HwUpdateControl org.harrowind.IHwUpdateControl)
"${update[@]}" Start > /dev/null
for _ in $(seq 100); do
  "${update[@]}" GetUpdateVersion | grep -q "\"$next\"" && break
  sleep 0.1
done
kill "$ftp_pid" 2>/dev/null || true
grep -q "^version $next" "$root/var/lib/harrowind/Definitions/lurca.def" ||
  { cat "$work/bus.log" "$work/ftp.log" >&2; fail "the update to $next did not apply to the state's definitions"; }

grep -q "^Service started" "$work/bus.log" && fail "a registered service did not run as a service"
service_pids=()
for service in HarrowindScanSvc HarrowindAPSvc; do
  service_pids+=("$(busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" call org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus GetConnectionUnixProcessID s "org.harrowind.$service" | awk '{print $2}')")
done
kill "${service_pids[@]}" "$bus_pid"
wait "$bus_pid" 2>/dev/null || true
bus_pid=
for pid in "${service_pids[@]}"; do
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
done
unset DBUS_SYSTEM_BUS_ADDRESS HARROWIND_MACHINE

# Installed and purged by dpkg under another root: nothing stays but the group and the
# folders systemd's helpers keep; with KEEP_STATE_ON_PURGE (set after the package was
# removed, as an admin may) the kept folders stay too, whole.
target=$work/target
mkdir -p "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/info" "$target/etc/default"  # as on any Debian root
touch "$target/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$target" --force-script-chrootless "$@" > "$work/dpkg.txt" 2>&1 ||
  { cat "$work/dpkg.txt" >&2; fail "dpkg $* failed"; }; }
left() {
  (cd "$target" && find . -path ./var/lib/dpkg -prune -o -print | LC_ALL=C sort |
    grep -vxE '\.|\./etc|\./etc/(default|group|gshadow|\.pwd\.lock)|\./etc/systemd(/system)?|\./var|\./var/lib|\./var/lib/systemd|\./var/lib/dpkg' || true)
}
for keep in quarantine,records ""; do
  dpkg_root --force-depends -i "$deb" "$console"
  grep -q '^harrowind:' "$target/etc/group" || fail "the install made no group harrowind"
  [[ $(stat -c '%a %U' "$target/etc/harrowind/HwMisc.xml") == "600 root" ]] ||
    fail "the settings holding a password are not root's alone"
  [[ -L $target/etc/systemd/system/multi-user.target.wants/harrowind-scansvc.service ]] || fail "the scan service is not enabled"
  grep -qx 'KEEP_STATE_ON_PURGE=' "$target/etc/default/harrowind" || fail "the install made no machine setting"
  if [[ -n $keep ]]; then
    echo kept > "$target/var/lib/harrowind/quarantine/QRkept.xml"
    echo kept > "$target/var/lib/harrowind/Event/kept.xml"
    dpkg_root -r harrowind-console harrowind
    sed -i "s/^KEEP_STATE_ON_PURGE=.*/KEEP_STATE_ON_PURGE=\"$keep\"/" "$target/etc/default/harrowind"
  fi
  dpkg_root -P harrowind-console harrowind
  if [[ -n $keep ]]; then
    expected=$(printf './var/lib/harrowind%s\n' '' /Event /Event/kept.xml /ManualScan /RealTime /Update \
      /quarantine /quarantine/QRkept.xml)
    [[ $(left) == "$expected" && $(stat -c %a "$target/var/lib/harrowind/quarantine") == 700 ]] ||
      fail "the purge keeping $keep left:"$'\n'"$(left)"
    rm -rf "$target/var/lib/harrowind"
  else
    [[ -z $(left) ]] || fail "the purge left:"$'\n'"$(left)"
  fi
done
echo "package-test.sh: layout, libraries, options, scans, services, quarantine, install and purge as they should be"

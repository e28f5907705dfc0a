#!/usr/bin/env bash
# Checks the Debian package as installed (run as root, by scripts/test.sh after the
# package is made): its files are the layout of debian/layout; unpacked into a temporary
# root, every ELF file finds the suite's libraries inside the package and hwscan finds the
# test file with the installed machine's places; dpkg installs and purges it under
# another root leaving nothing but the group.
# Usage: package-test.sh PACKAGE.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
if [[ $(id -u) -ne 0 ]]; then
  echo "package-test.sh: skipped: needs root (dpkg --root, systemd-sysusers --root)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test.sh: $*" >&2; exit 1; }

# The file list, links with their targets.
dpkg-deb -c "$deb" | awk '{ if ($1 ~ /^l/) print $6" -> "$8; else print $6 }' | sed 's|^\./|/|' | grep -v '/$' |
  sort > "$work/files"
diff -u debian/layout "$work/files" >&2 || fail "the package's files differ from debian/layout"

# Unpacked where it lies: the RUNPATHs find the suite's own libraries there.
root=$work/root
dpkg-deb -x "$deb" "$root"
own=" $(find "$root/usr/lib/harrowind" -name '*.so' -printf '%f ') "
while IFS= read -r -d '' file; do
  [[ $(od -An -tx1 -N4 "$file" | tr -d ' \n') == 7f454c46 ]] || continue
  out=$(ldd "$file" 2>&1) || fail "ldd failed on $file: $out"
  bad=$(awk -v own="$own" -v root="$root/" '/not found/ || (index(own, " " $1 " ") && index($3, root) != 1)' <<<"$out")
  [[ -z $bad ]] || fail "$file does not take the suite's libraries from the package:"$'\n'"$bad"
done < <(find "$root" -type f -print0)

# Every program answers --help and --version at once, starting nothing; the version is
# the package's.
version=$(dpkg-deb -f "$deb" Version)
for program in "$root"/usr/lib/harrowind/*; do
  [[ -f $program && -x $program && $program != *.so ]] || continue
  timeout 10 "$program" --help > "$work/help.txt" 2>&1 || fail "$program --help failed"
  out=$(HARROWIND_MACHINE=$work/none timeout 10 "$program" --version 2>&1) || fail "$program --version failed: $out"
  [[ $(head -n1 <<<"$out") == "${program##*/} $version (Harrowind Antivirus System)" ]] ||
    fail "$program --version does not tell the package's version $version: $out"
done

# The installed machine, moved under the temporary root: its group and state folders as
# the package's postinst makes them, its drive file's places under the root.
systemd-sysusers --root="$root" >/dev/null
systemd-tmpfiles --create --root="$root" >/dev/null
machine=$work/machine
mkdir "$machine"
windows_root=$(tr / '\\' <<<"C:$root")
sed -e "s|^C:\\\\usr\\\\lib\\\\harrowind|${windows_root//\\/\\\\}\\\\usr\\\\lib\\\\harrowind|" \
  -e "s| /etc/harrowind| $root/etc/harrowind|; s| /var/lib/harrowind| $root/var/lib/harrowind|" \
  -e "s| /usr/lib/harrowind| $root/usr/lib/harrowind|" "$root/var/lib/harrowind/machine/drives" > "$machine/drives"
[[ $(stat -c %a "$root/var/lib/harrowind/quarantine") == 700 && -d $root/var/lib/harrowind/Downloads &&
   -f $root/var/lib/harrowind/Definitions/lurca.def ]] || fail "the state folders were not made as tmpfiles.d says"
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

# Installed and purged by dpkg under another root: nothing stays but the group and the
# folders systemd's helpers keep.
target=$work/target
mkdir -p "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/info"
touch "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-script-chrootless --force-depends -i "$deb" > "$work/dpkg.txt" 2>&1 ||
  { cat "$work/dpkg.txt" >&2; fail "dpkg could not install the package"; }
grep -q '^harrowind:' "$target/etc/group" || fail "the install made no group harrowind"
[[ $(stat -c '%a %G' "$target/etc/harrowind/HwMisc.xml") == "660 harrowind" ||
   $(stat -c '%a' "$target/etc/harrowind/HwMisc.xml") == 660 ]] || fail "the private settings are not the group's"
[[ -L $target/etc/systemd/system/multi-user.target.wants/harrowind-scansvc.service ]] || fail "the scan service is not enabled"
dpkg --root="$target" --force-script-chrootless -P harrowind > "$work/dpkg.txt" 2>&1 ||
  { cat "$work/dpkg.txt" >&2; fail "dpkg could not purge the package"; }
left=$(cd "$target" && find . -path ./var/lib/dpkg -prune -o -print | sort |
  grep -vxE '\.|\./etc|\./etc/(group|gshadow|\.pwd\.lock)|\./etc/systemd(/system)?|\./var|\./var/lib|\./var/lib/systemd|\./var/lib/dpkg' || true)
[[ -z $left ]] || fail "the purge left:"$'\n'"$left"
echo "package-test.sh: the package's layout, libraries, scan, install and purge are as they should be"

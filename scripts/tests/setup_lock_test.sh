#!/bin/sh
# setup.sh waits while another apt run holds apt's lock, and fails at once on any other
# apt failure. apt-get, dpkg-query, locale and sudo are stand-ins on PATH.
set -eu
setup=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat > "$fake/dpkg-query" <<'S'
#!/bin/sh
exit 1
S
cat > "$fake/locale" <<'S'
#!/bin/sh
echo de_DE.utf8
S
cat > "$fake/sudo" <<'S'
#!/bin/sh
exec "$@"
S
# Refuses with the lock message while FAKE_LOCKED_RUNS runs are left, or fails otherwise
# when FAKE_BROKEN is set.
cat > "$fake/apt-get" <<'S'
#!/bin/sh
echo "$*" >> "$FAKE_DIR/calls"
left=$(cat "$FAKE_DIR/locked" 2>/dev/null || echo 0)
if [ "$left" -gt 0 ]; then
  echo $((left - 1)) > "$FAKE_DIR/locked"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ -n "${FAKE_BROKEN:-}" ]; then
  echo "E: Unable to locate package nothing" >&2
  exit 100
fi
exit 0
S
chmod +x "$fake"/*

# Held twice: waited for, then both apt runs go through.
echo 2 > "$fake/locked"
err=$(FAKE_DIR=$fake PATH="$fake:$PATH" bash "$setup" 2>&1 >/dev/null)
printf "%s\n" "$err" | grep -q "another apt run holds apt's lock; waiting for it"
grep -c "^-o DPkg::Lock::Timeout=900 update" "$fake/calls" | grep -qx 3
grep -q "^-o DPkg::Lock::Timeout=900 install -y --no-install-recommends build-essential" "$fake/calls"

# Any other failure is not waited on.
rm -f "$fake/calls"
if FAKE_DIR=$fake FAKE_BROKEN=1 PATH="$fake:$PATH" bash "$setup" >/dev/null 2>"$fake/err"; then
  echo "setup.sh succeeded although apt failed" >&2
  exit 1
fi
grep -q "Unable to locate package" "$fake/err"
grep -c . "$fake/calls" | grep -qx 1
echo "setup lock test passed"

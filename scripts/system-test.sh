#!/usr/bin/env bash
# The system test: boots two Debian 12 containers side by side, each with systemd as PID 1,
# installs the package harrowind on both with apt as an admin would, and the console's
# package beside it on the second (the desktop; the first, the server, has no GUI library),
# and runs the cases of scripts/system_test/cases.py through the installed programs and the
# real units, as root, as members of the group harrowind and as a user outside it. Needs root.
# The container's root is made by mmdebstrap once and kept in HW_SYSTEM_TEST_CACHE
# (default /var/cache/harrowind-system-test), outside the clone; later runs copy it.
# HW_SIGNING_KEY names the signing key whose public half the package trusts (as given to
# scripts/package.sh): trusted updates are signed with it, and one signed with the
# development key must be refused.
# Usage: HW_SIGNING_KEY=signing-key.pem system-test.sh harrowind.deb harrowind-console.deb
# (both in one folder, as scripts/package.sh makes them)
# system-test.sh --prepare only makes the container's root, where none is cached yet: the
# run that follows waits for it.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${HW_SYSTEM_TEST_CACHE:-/var/cache/harrowind-system-test}
if [[ ${1:-} == --prepare ]] && (($# == 1)); then
  [[ $(id -u) -eq 0 ]] || exit 0
  exec /usr/bin/python3 scripts/system_test/run.py --prepare "$cache"
fi
if (($# != 2)) || [[ -z ${HW_SIGNING_KEY:-} ]] || [[ $(dirname "$(realpath "$1")") != $(dirname "$(realpath "$2")") ]]; then
  echo "usage: HW_SIGNING_KEY=signing-key.pem system-test.sh harrowind.deb harrowind-console.deb (in one folder)" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "system-test.sh: skipped: needs root (mmdebstrap, systemd-nspawn, loop devices)"
  exit 0
fi
for tool in mmdebstrap systemd-nspawn nsenter openssl; do
  command -v "$tool" >/dev/null || { echo "system-test.sh: $tool is missing: run scripts/setup.sh" >&2; exit 2; }
done
exec /usr/bin/python3 scripts/system_test/run.py "$1" "$2" "$PWD" "$cache" \
  "$(realpath "$HW_SIGNING_KEY")"

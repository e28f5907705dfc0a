#!/usr/bin/env bash
# Installs the Debian packages of the build, the tests and the benchmarks; with --main only
# those of the main job (the engine, the core with its plug-ins, and hwscan).
# Idempotent: packages already present are left as they are.
# Usage: setup.sh [--main]
set -euo pipefail

# The main job's: the engine, the scan-engine core stand-in and its plug-ins.
main_packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libssl-dev uuid-dev libpugixml-dev
  libhyperscan-dev                  # pattern automaton of the scan-engine core stand-in
  libarchive-dev                    # zip, tar, gzip, 7z and the like inside the core stand-in
  zlib1g-dev libbz2-dev liblzma-dev # installer blocks (Deflate, LZMA); the bzip2 benchmark baseline
  libgmime-3.0-dev                  # the mail plug-in's MIME kit
  libsdbus-c++-dev                  # hwscan asks the protection service for its records
)
# The rest of the suite, its tests and benchmarks.
suite_packages=(
  git
  clang lld libclang-rt-14-dev      # the sanitizer build of the tests; fuzz targets (libFuzzer)
  clang-format clang-tidy           # the format check of CI (scripts/format-check.sh); scripts/tidy.sh
  libgtest-dev libgmock-dev libbenchmark-dev
  nsis sharutils                    # makensis and uuencode make installer and mail samples at test time
  libdsk-utils                      # dsktrans: an independent reader of the disk-image tests
  locales                           # the German locale the settings library's tests run under
  libnetfilter-queue-dev iptables   # the network filter's live source (NFQUEUE)
  openssl                           # its command encrypts the incompatible-programs test lists
  libsdbus-c++-bin                  # the services' D-Bus bindings, generated at build time
  dbus-daemon python3-dbus python3-gi  # private test buses and an independent test client
  gir1.2-gsf-1 python3-olefile      # compound-file samples written at test time, and their oracle
  msitools                          # msibuild: installer packages for the pkgstreams tests
  zip p7zip-full zstd lzip          # the container table's zip, 7z, tar.zst and tar.lz samples
  wixl gcab                         # installer packages with their files in a cabinet, and cabinets, made at test time
  libytnef0-dev                     # the rich-text decoder the docsplit benchmark runs beside
  libcurl4-openssl-dev              # FTP of the enterprise update client, HTTP of the reporting client
  python3-pyftpdlib                 # the FTP update server of the update client's tests
  qt6-base-dev xvfb xauth           # the console and the safe-mode scanner (Widgets, Network, Test); screenshots
  fonts-cantarell                   # the text-fit test at the default font of the desktop
  qt6-base-private-dev              # clicks queued as the window system queues them (console_bus_test)
  twm xfonts-base                   # window frames in the screenshots (scripts/screenshots.sh)
  qt6-svg-dev                       # renders the console's own pictures (SVG) at build time
  debhelper dpkg-dev lintian         # the Debian packages (scripts/package.sh) and their check
  devscripts                        # hardening-check of the packed programs (scripts/package-test.sh)
  systemd                           # sysusers, tmpfiles and busctl of the package test
  systemd-container mmdebstrap      # the system test: a Debian 12 container booted with systemd
  strace                            # counts the system calls per file of the parallel scan test
)

suite=1
case ${1:-} in
  --main) suite=0 ;;
  "") ;;
  *) echo "usage: setup.sh [--main]" >&2; exit 2 ;;
esac
packages=("${main_packages[@]}")
((suite)) && packages+=("${suite_packages[@]}")

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# Another apt run (an unattended upgrade, a second set-up) may hold apt's locks: wait for
# it rather than fail. apt waits for the package database's lock itself; the package
# lists' lock of `apt-get update` is waited for here, up to APT_LOCK_WAIT seconds.
apt_get() {
  local log rc waited=0 limit=${APT_LOCK_WAIT:-900}
  log=$(mktemp)
  while :; do
    rc=0
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$limit" "$@" 2>"$log" || rc=$?
    if ((rc != 0 && waited < limit)) && grep -qE "Could not get lock|Unable to lock|Unable to acquire" "$log"; then
      ((waited == 0)) && echo "setup.sh: another apt run holds apt's lock; waiting for it" >&2
      sleep 2
      waited=$((waited + 2))
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return "$rc"
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

((suite)) || exit 0

# Times written for other programs must not follow the user's language; the tests check
# that under de_DE.UTF-8, which Debian generates only when /etc/locale.gen names it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  "${sudo_cmd[@]}" sed -i -E 's/^# *(de_DE\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen
fi

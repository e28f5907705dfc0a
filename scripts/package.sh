#!/usr/bin/env bash
# Builds the Debian packages harrowind_<version>_amd64.deb (the services, the engine and the
# command line) and harrowind-console_<version>_amd64.deb (the Qt console) from the shipped
# programs' tree (BUILD_DIR, default build-plain, as scripts/test.sh builds it), installed
# for the prefix /usr; a tree not built yet is built first (with Debian's build flags, as
# dpkg-buildpackage builds), one already built is not compiled again. The packages go to
# PACKAGE_DIR (default BUILD_DIR/package); lintian checks them. Prints their two paths,
# harrowind's first, one a line.
# The package trusts one update key (definitions/README.md, Signing): the production
# signing key given as HW_SIGNING_KEY or --signing-key (its public half is derived; the
# shipped definitions are signed with it), or with --development the development pair,
# whose private half is public: the package then says so in its version (~dev), its
# description and its postinst. Without either it stops.
# --no-lintian leaves lintian to the caller (scripts/test.sh runs it beside the tests of the
# packages).
# Usage: [HW_SIGNING_KEY=signing-key.pem] package.sh [--signing-key signing-key.pem | --development] [--no-lintian]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-plain}
out=${PACKAGE_DIR:-$build/package}
key=${HW_SIGNING_KEY:-}
development=0
lint=1
while (($#)); do
  case $1 in
    --development) development=1 ;;
    --signing-key) key=${2:?--signing-key needs a file}; shift ;;
    --no-lintian) lint=0 ;;
    *) echo "usage: [HW_SIGNING_KEY=signing-key.pem] package.sh [--signing-key signing-key.pem | --development] [--no-lintian]" >&2
       exit 2 ;;
  esac
  shift
done
dev_public=$PWD/definitions/lurca.pub
dev_private=$PWD/definitions/development-signing-key.pem
if [[ -n $key ]] && ((development)); then
  echo "package.sh: give either a signing key or --development, not both" >&2
  exit 2
elif [[ -n $key ]]; then
  [[ -r $key ]] || { echo "package.sh: cannot read the signing key $key" >&2; exit 2; }
  key=$(realpath "$key")
  mkdir -p "$build/signing"
  public=$(realpath "$build/signing")/lurca.pub
  openssl pkey -in "$key" -pubout -out "$public.new"
  # Rewritten only when it changed: the tree signs and copies the key again when it does.
  if cmp -s "$public.new" "$public"; then rm "$public.new"; else mv "$public.new" "$public"; fi
  if cmp -s "$public" "$dev_public"; then
    echo "package.sh: $key is the development key, which anyone can sign with: give the production key, or --development" >&2
    exit 2
  fi
  keys=(-DHW_DEFINITIONS_PUBLIC_KEY="$public" -DHW_DEFINITIONS_SIGNING_KEY="$key")
elif ((development)); then
  keys=(-DHW_DEFINITIONS_PUBLIC_KEY="$dev_public" -DHW_DEFINITIONS_SIGNING_KEY="$dev_private")
else
  echo "package.sh: no update key: give the production signing key as HW_SIGNING_KEY=/path/signing-key.pem" \
    "(or --signing-key; definitions/README.md, Signing), or --development for a development package that" \
    "trusts the public development key" >&2
  exit 2
fi
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# Debian's build flags reach every compile and link of the packed tree: a tree configured
# without them (or with others) is configured again, and so compiled again.
mapfile -t flags < <(scripts/buildflags.sh)
flagged() {
  local flag
  for flag in "${flags[@]}"; do
    flag=${flag#-D}
    [[ $(cached "${flag%%=*}") == "${flag#*=}" ]] || return 1
  done
}
# A new tree is built as debian/rules and scripts/test.sh build theirs (HW_UNITY), so that
# the programs are the same.
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=gcc CXX=g++ BUILD_DIR=$build scripts/build.sh -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr -DHW_UNITY=ON \
    "${keys[@]}" "${flags[@]}" >&2
elif [[ $(cached CMAKE_INSTALL_PREFIX) != /usr || "-DHW_DEFINITIONS_PUBLIC_KEY=$(cached HW_DEFINITIONS_PUBLIC_KEY)" != "${keys[0]}" ||
        "-DHW_DEFINITIONS_SIGNING_KEY=$(cached HW_DEFINITIONS_SIGNING_KEY)" != "${keys[1]}" ]] || ! flagged; then
  cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr "${keys[@]}" "${flags[@]}" >&2
fi
cmake --build "$build" >&2
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
version=$(dpkg-parsechangelog -S Version)
((development)) && version+="~dev"
deb=$out/harrowind_${version}_amd64.deb
console=$out/harrowind-console_${version}_amd64.deb
rm -f "$deb" "$console"
# The packages are made from what the tree installs; their own leftovers go afterwards.
HW_BUILD_DIR=$build HW_PACKAGE_DIR=$out debian/rules binary >&2
# (Not `debian/rules clean`: dh_clean would sweep the build trees for its patterns.)
rm -rf debian/harrowind debian/harrowind-console debian/.debhelper debian/files debian/debhelper-build-stamp \
  debian/*.substvars debian/*.debhelper.log debian/*.postinst.debhelper debian/*.postrm.debhelper \
  debian/*.prerm.debhelper
# Whatever the tree was configured with: a release never trusts the development key.
if ! ((development)) && dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/harrowind/engine/lurca.pub |
  cmp -s - "$dev_public"; then
  rm -f "$deb" "$console"
  echo "package.sh: the tree $build trusts the development key: not packed as a release" >&2
  exit 1
fi
if ((lint)); then
  lintian --fail-on error,warning "$deb" "$console" >&2
fi
echo "$deb"
echo "$console"

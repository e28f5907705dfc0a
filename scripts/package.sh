#!/usr/bin/env bash
# Builds the Debian package harrowind_<version>_amd64.deb from the shipped programs' tree
# (BUILD_DIR, default build-plain, as scripts/test.sh builds it), installed for the prefix
# /usr; a tree not built yet is built first, one already built is not compiled again.
# The package goes to PACKAGE_DIR (default BUILD_DIR/package); lintian checks it.
# Usage: package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-plain}
out=${PACKAGE_DIR:-$build/package}
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=gcc CXX=g++ BUILD_DIR=$build scripts/build.sh -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >&2
elif [[ $(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt") != /usr ]]; then
  cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >&2
fi
cmake --build "$build" >&2
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
version=$(dpkg-parsechangelog -S Version)
deb=$out/harrowind_${version}_amd64.deb
rm -f "$deb"
# The package is made from what the tree installs; its own leftovers go afterwards.
HW_BUILD_DIR=$build HW_PACKAGE_DIR=$out debian/rules binary >&2
# (Not `debian/rules clean`: dh_clean would sweep the build trees for its patterns.)
rm -rf debian/harrowind debian/.debhelper debian/files debian/debhelper-build-stamp debian/*.substvars \
  debian/*.debhelper.log debian/*.postinst.debhelper debian/*.postrm.debhelper debian/*.prerm.debhelper
lintian --fail-on error "$deb" >&2
echo "$deb"

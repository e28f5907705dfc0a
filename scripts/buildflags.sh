#!/usr/bin/env bash
# Prints, one a line, the CMake options that give every compile and link Debian's build
# flags (dpkg-buildflags, with all hardening: fortify, stack protector, relro, bindnow), as
# dh gives them to debian/rules: for the release tree that scripts/package.sh packs. The
# release tree carries no debug information, so -g is left out.
# Usage: mapfile -t flags < <(scripts/buildflags.sh)
set -euo pipefail
cd "$(dirname "$0")/.."  # the source tree is what -ffile-prefix-map shortens
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
# One call for every flag: each call starts perl and reads dpkg's tables again.
eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS: they go with the compiler's flags, as dh's cmake build does it.
echo "-DCMAKE_C_FLAGS=$CPPFLAGS $CFLAGS"
echo "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS"
for kind in EXE SHARED MODULE; do
  echo "-DCMAKE_${kind}_LINKER_FLAGS=$LDFLAGS"
done

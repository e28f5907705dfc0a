#!/usr/bin/env bash
# Sets up a fresh machine; builds the shipped programs as they are released (optimised,
# warnings as errors), scans the samples with them, packs them as a Debian package and
# checks it as installed, then on Debian 12 containers booted with systemd (the system
# test, beside the next build); builds every test under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all, and the threaded ones under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

# The system test's container root, made once per machine by mmdebstrap (minutes, mostly
# waiting on the network) beside the builds; the system test waits for it.
mkdir -p build-plain
scripts/system-test.sh --prepare > build-plain/container-root.log 2>&1 &

# The format first: it takes seconds, the builds take many minutes.
scripts/format-check.sh

# A production update key of this run's own, thrown away with the tree (never committed):
# the release tree trusts it and signs the shipped definitions with it, the system test
# signs its trusted updates with it and sees the development key refused.
mkdir -p build-plain/signing
rm -f build-plain/signing/signing-key.pem
(umask 077 && openssl genpkey -algorithm ed25519 -out build-plain/signing/signing-key.pem)
openssl pkey -in build-plain/signing/signing-key.pem -pubout -out build-plain/signing/lurca.pub
signing_key=$PWD/build-plain/signing/signing-key.pem

# The sanitizer tree's configuration (one processor for about a quarter of a minute) beside the
# release build, which keeps the others busy; that tree is built once the release tree is.
asan_options=(-DHW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
  -DHW_COMPRESS_DEBUG=OFF -DHW_LINKER=lld -DHW_PCH=ON -DHW_UNITY=ON)
mkdir -p build-asan
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja "${asan_options[@]}" > build-asan/configure.log 2>&1 &
asan_configure=$!

# The threaded tests under ThreadSanitizer (scripts/tsan.sh: its own tree of the programs they
# need, unoptimised: that costs less in all than optimising them), from the start, below the
# other jobs' priority: it takes most of the processors they leave idle (their configurations,
# their longest links and tests). Only a little below: on a machine shared with other work at
# the usual priority, a job far below it gets next to no processor and its tests' waits run out.
JOBS=$((jobs / 2)) nice -n 6 scripts/tsan.sh > build-plain/tsan.log 2>&1 &
tsan=$!
# The builds the README offers that the trees above do not make, beside them at the threaded
# tests' priority and beside each other (once the trees above are built, their processors
# idle while the system test waits): g++'s check of the tests, their kits, the fuzz targets
# and the benchmarks (scripts/gcc-tests.sh); the libFuzzer programs and clang's benchmarks,
# each fuzz target run a few seconds from its seeds (scripts/fuzz.sh). g++'s check takes two
# at least: on two processors it is the run's last work, and with one it left the other idle.
JOBS=$((jobs / 2 > 2 ? jobs / 2 : 2)) nice -n 6 scripts/gcc-tests.sh > build-plain/gcc-tests.log 2>&1 &
gcc_tests=$!
# Each fuzz target runs 5 s; 2 s on a machine of fewer than four processors, where the run
# is one target at a time and its time the whole run's.
FUZZ_SECONDS=${FUZZ_SECONDS:-$((jobs >= 4 ? 5 : 2))} JOBS=$((jobs / 2)) nice -n 6 scripts/fuzz.sh \
  > build-plain/fuzz.log 2>&1 &
fuzz=$!
others="$gcc_tests $fuzz"
trap 'kill "$tsan" $others 2>/dev/null || true' EXIT
tsan_result() {
  if ! wait "$tsan"; then
    cat build-plain/tsan.log
    echo "test.sh: a threaded test failed under ThreadSanitizer" >&2
    return 1
  fi
  grep -E "tests passed|Total Test time" build-plain/tsan.log
}
others_result() {
  local rc=0
  if ! wait "$gcc_tests"; then
    tail -n 100 build-plain/gcc-tests.log
    echo "test.sh: g++'s build of the tests failed" >&2
    rc=1
  fi
  if ! wait "$fuzz"; then
    tail -n 100 build-plain/fuzz.log
    echo "test.sh: the fuzz build or a fuzz target failed" >&2
    rc=1
  fi
  ((rc == 0)) && grep -E "^fuzz.sh: " build-plain/fuzz.log | tail -n 3
  return "$rc"
}

# The shipped programs with the release compiler, optimised, warnings as errors: no tests,
# and no debug information, which nothing here reads; Debian's build flags (hardening) on
# every compile and link, as dpkg-buildpackage gives them. Installed for the prefix /usr: the
# Debian packages are made from this tree. Each target's files are compiled eight to a unit
# (HW_UNITY): g++ optimises the inline code of the headers they share once a unit, not once a
# file. Precompiled headers would not help here: g++ 12 warns falsely inside libstdc++ under
# them, and maps them at a cost near the parsing they save.
mapfile -t flags < <(scripts/buildflags.sh)
CC=gcc CXX=g++ BUILD_DIR=build-plain scripts/build.sh -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DHW_COMPRESS_DEBUG=OFF -DHW_LINKER=lld -DCMAKE_INSTALL_PREFIX=/usr \
  -DHW_DEFINITIONS_PUBLIC_KEY="$PWD/build-plain/signing/lurca.pub" -DHW_DEFINITIONS_SIGNING_KEY="$signing_key" -DHW_UNITY=ON \
  "${flags[@]}"
rc=0
build-plain/tools/hwscan/hwscan --results build-plain/samples-results.xml > build-plain/samples-scan.txt || rc=$?
if ((rc != 1)) || ! grep -q "EICAR-Test-File" build-plain/samples-scan.txt; then
  cat build-plain/samples-scan.txt
  echo "test.sh: the optimised hwscan did not find the test file among the samples (exit $rc)" >&2
  exit 1
fi

# The Debian packages from that same tree (nothing compiled again); then lintian, their check
# as installed and the installed system side by side, all beside the sanitizer build. Each
# takes about one processor, and the system test's container mostly waits on its own boots
# and services: run one after another they would outlast the sanitizer tests.
# They go before the builds and tests beside them (a higher priority, which root may give):
# they use about one processor of the eight in all, and each of their waits for one
# lengthens the whole run, while the builds and tests only need the processors' sum.
installed() {
  local debs lint checked rc=0
  ((EUID != 0)) || renice -n -5 -p "$BASHPID" > /dev/null
  debs=$(BUILD_DIR=build-plain HW_SIGNING_KEY=$signing_key scripts/package.sh --no-lintian) || return
  mapfile -t debs <<<"$debs"
  lintian --fail-on error,warning "${debs[@]}" > build-plain/lintian.log 2>&1 &
  lint=$!
  HW_SIGNING_KEY=$signing_key scripts/package-test.sh "${debs[@]}" > build-plain/package-test.log 2>&1 &
  checked=$!
  HW_SIGNING_KEY=$signing_key scripts/system-test.sh "${debs[@]}" || rc=$?
  wait "$lint" || { rc=1; echo "test.sh: lintian failed" >&2; }
  cat build-plain/lintian.log
  wait "$checked" || { rc=1; echo "test.sh: the package check failed" >&2; }
  cat build-plain/package-test.log
  return "$rc"
}
installed > build-plain/installed.log 2>&1 &
system_test=$!
trap 'kill "$system_test" "$tsan" $others 2>/dev/null || true' EXIT
system_test_result() {
  local rc=0
  wait "$system_test" || rc=$?
  trap - EXIT
  cat build-plain/installed.log
  ((rc == 0)) || { cat build-plain/container-root.log
    echo "test.sh: the package, its check as installed or the system test failed" >&2; }
  return "$rc"
}

# Every test once, under the sanitizers. clang parses the tree about half again as fast as
# g++, precompiled standard headers and units of a few files spare most of each file's
# parsing, lld links the test programs in a fraction of the time, and line tables are all a
# sanitizer's report needs. The build and the tests yield to the system test beside them: it
# mostly waits on its container's boots and services, and each wait it loses to a busy
# processor lengthens the whole run. They yield a little, as the threaded tests do.
if ! wait "$asan_configure"; then
  cat build-asan/configure.log
  echo "test.sh: the sanitizer tree's configuration failed" >&2
  exit 1
fi
nice -n 3 cmake --build build-asan
# Each library linked alone with what it declares it uses (cmake/Link.cmake): a library that
# leaves one out links here only by luck of the order, and fails in another tree.
nice -n 3 cmake --build build-asan --target link_probes
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
if nice -n 3 ctest --test-dir build-asan --output-on-failure -j "$jobs"; then
  rc=0
  tsan_result || rc=1
  others_result || rc=1
  system_test_result || rc=1
  exit "$rc"
fi
# LeakSanitizer's own thread can crash while it stops the others at exit, after every case
# passed ("Tracer caught signal 11"): it reads a stale record of the thread-local storage of
# a library the test has unloaded, and whether that faults depends on the memory layout. Such
# a test runs once more with thread-local storage left out of the leak check (which can only
# report more leaks, never fewer); any other failure stands.
log=build-asan/Testing/Temporary/LastTest.log
mapfile -t failed < <(cut -d: -f2- build-asan/Testing/Temporary/LastTestsFailed.log)
again=()
for test in "${failed[@]}"; do
  if ! awk -v t="$test" '$0 ~ "Testing: " t "$" {on = 1} on && /^Tracer caught signal/ {hit = 1}
       on && /end time:/ {on = 0} END {exit !hit}' "$log"; then
    echo "test.sh: $test failed" >&2
    tsan_result || true
    others_result || true
    system_test_result || true
    exit 1
  fi
  again+=("$test")
done
echo "test.sh: LeakSanitizer's tracer crashed in ${again[*]}: running again" >&2
regex="^($(IFS='|'; echo "${again[*]}"))\$"
rc=0
LSAN_OPTIONS=use_tls=0 ctest --test-dir build-asan --output-on-failure -R "$regex" || rc=1
tsan_result || rc=1
others_result || rc=1
system_test_result || rc=1
exit "$rc"

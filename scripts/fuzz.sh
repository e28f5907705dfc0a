#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer and UndefinedBehaviorSanitizer, the
# code under test instrumented for coverage; its own tree build-fuzz, only the targets the
# fuzz programs need) and runs each for a bounded time from its seed corpus, JOBS at once.
# A crash, a leak or a sanitizer's report fails the run; what made it is kept in
# FUZZ_BUILD_DIR/findings/<target>/ and the target's output in its log there.
# FUZZ_SECONDS (default 5) each; FUZZ_SEED (default 1) the mutations' seed, fixed so that a run
# meets again what an earlier one met and a finding can be made again; FUZZ_BUILD_DIR (default
# build-fuzz) the tree; JOBS (default the processors); further arguments go to CMake.
# FUZZ_SECONDS=0 builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-5}
seed=${FUZZ_SEED:-1}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
# JOBS bounds the build too, where given.
[[ -z ${JOBS:-} ]] || export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS
# The benchmarks build in this tree too: clang's build of them, which nothing else makes.
CC=clang CXX=clang++ BUILD_DIR=$dir BUILD_TARGETS="fuzz_targets benchmarks" scripts/build.sh -DHW_FUZZ=ON \
  -DHW_BENCH=ON -DHW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DHW_COMPRESS_DEBUG=OFF -DHW_LINKER=lld -DHW_PCH=ON -DHW_UNITY=ON "$@"
((seconds > 0)) || exit 0
rm -rf "$dir/findings"
mkdir -p "$dir/findings"
# Each target's new inputs go to a folder of the run (first), the seeds are read from the
# repository (second), which the run never writes.
run_one() {
  local program=$1 name out
  name=$(basename "$program" _fuzz)
  out=$dir/findings/$name
  mkdir -p "$out/corpus"
  local seeds=()
  [[ -d fuzz/corpus/$name ]] && seeds=("fuzz/corpus/$name")
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$program" -max_total_time="$seconds" -seed="$seed" \
    -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" \
    > "$out/log" 2>&1; then
    tail -n 60 "$out/log"
    echo "fuzz.sh: $name failed; its input is in $out/" >&2
    return 1
  fi
  echo "fuzz.sh: $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$') runs"
}
export -f run_one
export dir seconds seed
mapfile -t programs < <(find "$dir/fuzz" -maxdepth 1 -name '*_fuzz' -type f -executable | sort)
((${#programs[@]} > 0)) || { echo "fuzz.sh: no fuzz program in $dir/fuzz" >&2; exit 1; }
# shellcheck disable=SC2016 # expanded by the shell xargs starts
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

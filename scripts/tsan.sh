#!/usr/bin/env bash
# Builds the threaded tests under ThreadSanitizer (clang, unoptimised, line tables, a few files
# to a unit, its own tree build-tsan) and runs them: the services' loops and workers, the filters,
# the engine's contexts and exports, the core's helper, and hwscan's --jobs. A data race fails
# the test.
# JOBS (default: the processors) runs that many tests at once; further arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
tests=(
  service_frame_test service_bus_loop_test services_access_test
  scan_service_test scan_service_bus_test update_control_test ap_service_test
  qdapifsm_notifications_test qdapifsm_commands_test qdapifsm_process_registry_test qdtis_control_test
  engine_api_test engine_exports_test scan_through_exports_test clean_races_test
  lurca_core_test platform_sync_test detected_threats_test
)
# hwscan_host_test runs hwscan itself, with its engine folder (its --jobs cases among them).
targets=("${tests[@]}" hwscan hwscan_engine_folder)
CC=clang CXX=clang++ BUILD_DIR=build-tsan BUILD_TARGETS="${targets[*]}" scripts/build.sh -DHW_SANITIZE=thread \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DHW_WERROR=ON \
  -DHW_COMPRESS_DEBUG=OFF -DHW_LINKER=lld -DHW_PCH=ON -DHW_UNITY=ON "$@"
# Every report is shown, and the program then ends with an error; history enough to name
# both sides of a race.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 history_size=4 second_deadlock_stack=1"
tests+=(hwscan_host_test)
regex="^($(IFS='|'; echo "${tests[*]}"))(_[0-9]+)?\$"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$regex"

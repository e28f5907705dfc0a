#!/usr/bin/env bash
# The scan service on a private bus: sets up a fresh machine, builds the suite, starts a
# bus and HarrowindScanSvc over a demonstration machine whose drive C: holds harmless
# test samples (the standard anti-malware test file among them), and runs a quick scan
# through the command-line client, which prints each event as the service raises it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=build-suite scripts/build.sh -DBUILD_TESTING=OFF
echo
exec services/scan/demo/run-demo.sh build-suite

#!/usr/bin/env bash
# Builds everything, tests included, and runs every test. A test that needs a missing
# outside checker is reported as skipped, by name.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh test
ctest --test-dir "${BUILD:-build}" --output-on-failure -j"$(nproc)"

#!/usr/bin/env bash
# Configures and builds in $BUILD (default build) what `run` or `test` (the argument)
# needs, after installing the packages for it. The settings come from the environment:
# BUILD, BUILD_TYPE (RelWithDebInfo), WERROR and SANITIZE (OFF or ON).
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-test}
bash scripts/install-deps.sh "$what"

build=${BUILD:-build}
tests=OFF
[ "$what" = test ] && tests=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DQV_WERROR="${WERROR:-OFF}" -DQV_SANITIZE="${SANITIZE:-OFF}" \
  -DQV_BUILD_TESTS="$tests" -DQV_BUILD_BENCH="$tests"
if [ "$what" = test ]; then
  cmake --build "$build"
else
  cmake --build "$build" --target ra3 qvconfig qv help_image
fi

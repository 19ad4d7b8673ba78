#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the calendar need,
# and only those that are missing. --fuzz adds clang and its sanitizer and libFuzzer
# runtimes, for CI's fuzzing step.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config
  libncurses-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  tmux faketime python3 python3-dbfread
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

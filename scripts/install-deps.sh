#!/usr/bin/env bash
# Installs the Debian packages the calendar needs, and only those that are missing:
#   install-deps.sh run    what building and running ra3 needs (compiler, CMake, ncurses)
#   install-deps.sh test   that and what the tests, benchmarks and checks need
#   install-deps.sh fuzz   that and clang with its sanitizer and libFuzzer runtimes (CI)
# As root it runs apt-get itself, otherwise through sudo; without either it says which
# apt-get line to run, and fails.
set -euo pipefail

what=${1:-test}
run_packages=(g++ cmake ninja-build pkg-config libncurses-dev ncurses-base nlohmann-json3-dev
  libical-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  tmux faketime python3 python3-dbfread python3-icalendar clang-format man-db groff-base
  vdirsyncer radicale curl time)

case "$what" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
fuzz) packages=("${run_packages[@]}" "${test_packages[@]}" clang libclang-rt-dev) ;;
*)
  echo "usage: $0 run|test|fuzz" >&2
  exit 2
  ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps.sh: not a Debian system; make sure these are installed: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "Run this as root, then run this command again:" >&2
    echo "  $line" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

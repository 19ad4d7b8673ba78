#!/usr/bin/env bash
# Builds what running needs and starts ra3 (arguments are passed on). The home is $QV,
# else ${XDG_DATA_HOME:-$HOME/.local/share}/quorvel, as ra3 and qvconfig decide; the
# first time it is made with qvconfig --defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh run
build=${BUILD:-build}

data=${XDG_DATA_HOME:-}
case "$data" in
/*) ;;
*) data=$HOME/.local/share ;;
esac
home=${QV:-$data/quorvel}

if [ ! -f "$home/qv.cfg" ]; then
  if [ -z "${QV:-}" ] && [ -f "$HOME/.qv/qv.cfg" ]; then
    echo "Note: an earlier version kept the calendar in $HOME/.qv. To go on with it, run"
    echo "  QV=$HOME/.qv bash scripts/run.sh"
    echo "or move its files to $home."
  fi
  "$build/qvconfig" --defaults
fi
exec "$build/ra3" "$@"

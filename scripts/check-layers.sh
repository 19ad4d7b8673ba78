#!/usr/bin/env bash
# Fails when a source file under src/ includes a project header of a layer it may not
# use, or when the matrix allows an edge no file uses (the matrix is the house's map, so
# it names only what is there). Each row lists a folder and the folders its files may
# include (its own first). Command folders (views, events, tasks) sit side by side and
# never include each other.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]="platform"
  [ui]="ui platform"
  [store]="store platform"
  [calendar]="calendar platform"
  [entries]="entries calendar store platform"
  [screen]="screen entries calendar ui store platform"
  [views]="views screen entries calendar ui platform"
  [events]="events screen entries calendar ui store platform"
  [tasks]="tasks screen entries calendar ui store platform"
  [app]="app views events tasks screen entries calendar ui store platform"
  [setup]="setup store ui platform"
  [qv]="qv ical entries ui store platform"
  [ical]="ical platform"
)

status=0
declare -A used=()
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  if [ -z "${allowed[$layer]+x}" ]; then
    echo "$file: folder '$layer' has no row in the layer matrix"
    status=1
    continue
  fi
  while IFS= read -r inc; do
    dep=${inc%%/*}
    case " ${allowed[$layer]} " in
      *" $dep "*) used[$layer:$dep]=1 ;;
      *) echo "$file: includes \"$inc\" ($layer may not use $dep)"; status=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
for layer in "${!allowed[@]}"; do
  for dep in ${allowed[$layer]}; do
    if [ "$dep" != "$layer" ] && [ -z "${used[$layer:$dep]+x}" ]; then
      echo "scripts/check-layers.sh: $layer may use $dep, but no file of $layer does"
      status=1
    fi
  done
done
exit $status

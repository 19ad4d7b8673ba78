#!/usr/bin/env bash
# Fails when a source file under src/ includes a project header of a layer it may not
# use. Each row lists a folder and the folders its files may include (its own first).
# Command folders (views, events, tasks) sit side by side and never include each other.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]="platform"
  [ui]="ui platform"
  [store]="store platform"
  [calendar]="calendar ui store platform"
  [entries]="entries calendar ui store platform"
  [screen]="screen entries calendar ui store platform"
  [views]="views screen entries calendar ui store platform"
  [events]="events screen entries calendar ui store platform"
  [tasks]="tasks screen entries calendar ui store platform"
  [app]="app views events tasks screen entries calendar ui store platform"
  [setup]="setup store ui platform"
  [qv]="qv ical entries ui store platform"
  [ical]="ical"
)

status=0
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
      *" $dep "*) ;;
      *) echo "$file: includes \"$inc\" ($layer may not use $dep)"; status=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
exit $status

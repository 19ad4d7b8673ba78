#!/usr/bin/env bash
# Renders each man page as man(1) shows it on an 80-column terminal: no line may be
# wider, and groff may warn of nothing (an unknown character escape, a table that does
# not fit). Usage: man_test.sh PAGE...
set -u
command -v man >/dev/null || { echo "SKIPPED: man is not installed"; exit 77; }
export LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat
for page in "$@"; do
  name=$(basename "$page")
  out=$(man -l "$page" 2>"${TMPDIR:-/tmp}/man_test.$$") || { echo "FAILED: man could not render $name"; exit 1; }
  warnings=$(cat "${TMPDIR:-/tmp}/man_test.$$")
  rm -f "${TMPDIR:-/tmp}/man_test.$$"
  [ -z "$warnings" ] || { echo "FAILED: rendering $name warns: $warnings"; exit 1; }
  [ -n "$out" ] || { echo "FAILED: $name renders to nothing"; exit 1; }
  wide=$(python3 -c '
import sys
for n, line in enumerate(sys.stdin.read().splitlines(), 1):
    if len(line) > 80:
        print("line %d has %d columns: %s" % (n, len(line), line))
' <<<"$out")
  [ -z "$wide" ] || { echo "FAILED: $name is wider than 80 columns:"; echo "$wide"; exit 1; }
done
# The letters the text names render as themselves.
MANWIDTH=80 man -l "$1" 2>/dev/null | grep -q '(é, ü, ß, ½, £' || { echo "FAILED: $(basename "$1") does not show é, ü, ß, ½, £"; exit 1; }
echo PASSED

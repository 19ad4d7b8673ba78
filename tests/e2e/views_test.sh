#!/usr/bin/env bash
# SCAN and EXPAND open over the month screen and close leaving it exactly as it was
# (colours included); PRINT writes a month of appointments to a file typed under FILE,
# which reads back byte for byte and in less.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

# The screen with its colours, for exact before/after comparisons.
screen_colours() { t capture-pane -p -e -t 0; }

configure
start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"

# One event to print: 9:00 to 10:00 AM on Monday, December 25.
schedule_dentist
keys Space
wait_for '1HELP' || fail "Space did not switch back to menu 1"
before=$(settled screen_colours)

keys F3
wait_for 'PgDn = Next Week' || fail "SCAN did not open"
# The cursor day's week: Monday the 25th with the event's cells in its busy row.
screen | grep -qE '║ Monday +25 +▐█▌' || fail "SCAN does not show the 25th's busy row"
keys PageDown
wait_for '║ Sunday +31' || fail "PgDn did not show the last week"
keys Escape
wait_gone 'PgDn = Next Week' || fail "SCAN did not close"
wait_equal screen_colours "$before" || fail "the month screen after SCAN differs from before"

keys F4
wait_for 'November ,1989' || fail "EXPAND did not open"
screen | grep -q 'January ,1990' || fail "EXPAND does not show January 1990"
keys PageUp
wait_for 'October ,1989' || fail "PgUp did not slide the boxes"
keys Escape
wait_gone 'October ,1989' || fail "EXPAND did not close"
wait_equal screen_colours "$before" || fail "the month screen after EXPAND differs from before"

keys F7
wait_for '6EJECT' || fail "PRINT did not show its menu"
keys F9
wait_for 'Enter Path:' || fail "FILE did not ask for a path"
type_text "month.txt"
keys Enter
wait_gone 'Enter Path:' || fail "the path dialog did not close"
keys F3 F10
wait_gone '6EJECT' || fail "F10 did not leave PRINT"
# MONTH leaves the cursor on the month's last day, as LIST's title shows.
keys F2
wait_for 'Sunday, December 31, 1989' || fail "the cursor is not on the 31st after MONTH"
keys Escape
wait_gone 'Sunday, December 31, 1989' || fail "LIST did not close"

keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"

report="$QV/month.txt"
[ -f "$report" ] || fail "no report file $report"
expected="$WORK/expected.txt"
{
  printf '\nMonday, December 25, 1989\n\n\r'
  printf '     9:00 AM - 10:00 AM      %-40s\n\r' "Dentist"
} >"$expected"
cmp "$report" "$expected" || fail "the month report differs from the expected bytes"

shell_run "clear; less $report"
wait_for 'Monday, December 25, 1989' || fail "less does not show the report"
screen | grep -qE '9:00 AM - 10:00 AM +Dentist' || fail "less does not show the event"
keys q
wait_for 'qv\$' || fail "less did not end"
echo "PASSED"

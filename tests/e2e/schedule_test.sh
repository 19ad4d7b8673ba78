#!/usr/bin/env bash
# Schedule an event with SCHEDL, see its bar, quit, start again and find it with LIST;
# the files it wrote pass the independent checkers when they are there.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"

schedule_dentist

# The 25th is a Monday in the fifth week: its cell starts at row 17, column 12. The
# 9:00-10:00 event fills bar characters 2 and 3 of the first line with half blocks.
cell=$(cells 17 12 10)
[ "$cell" = "  ▐▌      " ] || fail "the day cell shows '$cell', not the event's bar"
daybar=$(cells 20 36 9)
[ "$daybar" = "     ▐█▌ " ] || fail "the day-bar box shows '$daybar'"

keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"

shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the second start did not show the month"
cell=$(cells 17 12 10)
[ "$cell" = "  ▐▌      " ] || fail "after a restart the day cell shows '$cell'"
keys F2
wait_for 'Monday, December 25, 1989' || fail "LIST did not open"
screen | grep -qE ' 9:00 AM +10:00 AM +Dentist' || fail "LIST does not show the event"
keys Escape
wait_gone 'Monday, December 25, 1989' || fail "LIST did not close"
keys F10
wait_for 'EXIT=0' || fail "the second run did not end with status 0"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

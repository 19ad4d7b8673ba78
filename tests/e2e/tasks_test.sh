#!/usr/bin/env bash
# Create a task with TASKS and a tag with TAGS, quit, start again and find both: the
# task in the task list, the tag over its day cell.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"

keys F5
wait_for '1CREATE 2CANCEL 3LIST' || fail "TASKS did not show its sub-menu"
keys F1
wait_for 'Date Due +Task +Status' || fail "CREATE did not open the task window"
type_text "9"
keys Enter
type_text "Report"
keys Enter
type_text "open"
keys Enter
wait_gone 'Date Due +Task +Status' || fail "the task window did not close"
keys F10
wait_for '5TASKS' || fail "F10 did not leave TASKS"

keys F6
wait_for '3CUT +4PASTE' || fail "TAGS did not show its sub-menu"
keys F1
type_text "Holiday"
keys Enter
wait_for '5TEXT +6BCKGND' || fail "CREATE did not offer the colour keys"
keys Enter
wait_gone '5TEXT' || fail "Enter did not end the colour choice"
# The 25th is a Monday in the fifth week: its cell starts at row 17, column 12.
cell=$(cells 17 12 7)
[ "$cell" = "Holiday" ] || fail "the tag window shows '$cell'"
keys F10
wait_for '6TAGS' || fail "F10 did not leave TAGS"
cell=$(cells 17 12 7)
[ "$cell" = "       " ] || fail "after TAGS the day cell shows '$cell'"
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"

shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the second start did not show the month"
keys F5
wait_for '1CREATE 2CANCEL 3LIST' || fail "TASKS did not start again"
keys F3
wait_for 'December Task List' || fail "LIST did not show the task list"
screen | grep -qE '09 +Report +open' || fail "the task is not in the list after a restart"
keys Escape
wait_gone 'December Task List' || fail "the task list did not close"
keys F5
wait_for '5TASKS' || fail "F5 did not leave TASKS"
keys F6
wait_for '3CUT +4PASTE' || fail "TAGS did not start again"
cell=$(cells 17 12 10)
[ "$cell" = "Holiday   " ] || fail "after a restart the tag shows '$cell'"
keys F6
wait_for '6TAGS' || fail "F6 did not leave TAGS"
keys F10
wait_for 'EXIT=0' || fail "the second run did not end with status 0"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

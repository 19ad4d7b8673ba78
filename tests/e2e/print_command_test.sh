#!/usr/bin/env bash
# A print command that does not end (a stuck spooler) does not hold the calendar:
# leaving PRINT waits a few seconds, says on row 24 that the command is still running
# and goes on; once the command has ended it is reaped, never left a zombie.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
start_shell
shell_run "QVPRINTER='sleep 7' faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"
schedule_dentist
keys Space
wait_for '1HELP' || fail "Space did not switch back to menu 1"
ra3_pid=$(ps -o pid= --ppid "$(t display-message -p -t 0 '#{pane_pid}')" | tr -d ' ')
[ -n "$ra3_pid" ] || fail "ra3's process was not found"

keys F7
wait_for '6EJECT' || fail "PRINT did not show its menu"
keys F1 F10
wait_for 'Print command sleep is still running: the report was handed to it' ||
  fail "leaving PRINT did not say that the print command is still running"
screen | grep -q '6EJECT' && fail "PRINT's menu is still shown"
keys F2
wait_for 'Monday, December 25, 1989' || fail "LIST did not open while the print command runs"
keys Escape
wait_gone 'Monday, December 25, 1989' || fail "LIST did not close"
pgrep -P "$ra3_pid" -x sleep >/dev/null || fail "the print command was not left running"

# The command ends; the next turn of the loop reaps it.
for _ in $(seq 1 100); do
  pgrep -P "$ra3_pid" -x sleep >/dev/null || break
  [ "$(ps -o stat= -p "$(pgrep -P "$ra3_pid" -x sleep)" 2>/dev/null | cut -c1)" = Z ] && break
  sleep 0.1
done
keys Right
sleep 0.5
[ -z "$(ps -o pid= --ppid "$ra3_pid")" ] || fail "the ended print command is left a zombie: $(ps -o pid,stat,comm --ppid "$ra3_pid")"
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"
passed

#!/usr/bin/env bash
# The event commands in the built ra3: schedule an event, CUT it, PASTE it on the next
# day, RESCHD the copy two days on, CANCEL the original and EXTEND the moved event with
# a stand-in editor; then restart and find in LIST, in the extension file and in the
# checkers what the commands left.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
# The stand-in editor appends a line to the file it is given; it keeps its argument
# count so the test sees that it got exactly one.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/stand-in" <<'SCRIPT'
#!/bin/sh
printf 'noted %s\n' "$#" >>"$1"
SCRIPT
chmod +x "$WORK/bin/stand-in"
printf '%s\n%s\n%s\n' "$WORK/bin" "$QV/notes/events" "stand-in" >"$QV/qv.cfg"

# The cells of the 25th, 26th and 27th (a Monday to a Wednesday in the fifth week).
cell25() { cells 17 12 10; }
cell26() { cells 17 23 10; }
cell27() { cells 17 34 10; }
BAR_9_TO_10="  ▐▌      "
BAR_9_TO_11="  ▐█▌     "
BLANK="          "

start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"
keys Space
wait_for '1SCHEDL' || fail "Space did not switch to menu 2"

schedule_nine_to_ten "December 25, 1989" Dentist
[ "$(cell25)" = "$BAR_9_TO_10" ] || fail "the 25th shows '$(cell25)' after SCHEDL"

# CUT the event, then PASTE it on the 26th.
keys F3
wait_for 'Monday, December 25, 1989' || fail "CUT did not open the list"
keys Enter
wait_gone 'Monday, December 25, 1989' || fail "CUT did not close the list"
keys Right F4
wait_equal cell26 "$BAR_9_TO_10" || fail "PASTE did not draw the copy on the 26th"
[ "$(cell25)" = "$BAR_9_TO_10" ] || fail "the cut event left the 25th"

# RESCHD the copy to the 27th, ending at 11:00.
keys F5
wait_for 'Tuesday, December 26, 1989' || fail "RESCHD did not open the list"
keys Enter
wait_for 'Select New Date for Event and Press \[Return\]' || fail "RESCHD did not prompt for the day"
keys Right Enter
wait_for 'Schedule an event for  December 27, 1989' || fail "RESCHD did not open the dialog on the 27th"
keys Enter
wait_for 'ENDING TIME' || fail "the old beginning was not kept"
type_text "11:00"
keys Enter
wait_gone 'Schedule an event for' || fail "the reschedule dialog did not close"
wait_equal cell27 "$BAR_9_TO_11" || fail "the 27th shows '$(cell27)' after RESCHD"
[ "$(cell26)" = "$BLANK" ] || fail "the 26th still shows '$(cell26)' after RESCHD"

# CANCEL the original on the 25th.
keys Left Left F2
wait_for 'Monday, December 25, 1989' || fail "CANCEL did not open the list"
keys Enter
wait_gone 'Monday, December 25, 1989' || fail "CANCEL did not close the list"
wait_equal cell25 "$BLANK" || fail "the 25th still shows '$(cell25)' after CANCEL"

# EXTEND the moved event: the name, the editor, the screen back as it was.
keys Right Right
before=$(settled screen)
keys F7
wait_for 'Wednesday, December 27, 1989' || fail "EXTEND did not open the list"
keys Enter
wait_for 'Extension File Name' || fail "EXTEND did not ask for the file name"
type_text "notes.txt"
keys Enter
wait_gone 'Extension File Name' || fail "the name dialog did not close"
for _ in $(seq 1 50); do [ -s "$QV/notes/events/notes.txt" ] && break; sleep 0.1; done
wait_equal screen "$before" || { diff <(echo "$before") <(screen); fail "the screen did not come back as it was"; }

keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"
[ "$(cat "$QV/notes/events/notes.txt")" = "noted 1" ] ||
  fail "the extension file holds '$(cat "$QV/notes/events/notes.txt")'"

# After a restart LIST shows the 25th and the 26th empty and the moved event on the 27th.
shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the second start did not show the month"
wait_equal cell27 "$BAR_9_TO_11" || fail "after a restart the 27th shows '$(cell27)'"
keys F2
wait_for 'Monday, December 25, 1989' || fail "LIST did not open"
screen | grep -q 'Dentist' && fail "the cancelled event is still listed on the 25th"
keys Right
wait_for 'Tuesday, December 26, 1989' || fail "LIST did not step to the 26th"
screen | grep -q 'Dentist' && fail "the moved event is still listed on the 26th"
keys Right
wait_for 'Wednesday, December 27, 1989' || fail "LIST did not step to the 27th"
screen | grep -qE ' 9:00 AM +11:00 AM +Dentist +\* ' || fail "LIST does not show the moved event with its file"
keys Escape
wait_gone 'Wednesday, December 27, 1989' || fail "LIST did not close"
keys F10
wait_for 'EXIT=0' || fail "the second run did not end with status 0"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

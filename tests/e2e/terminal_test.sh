#!/usr/bin/env bash
# A new user's terminal: the command line before anything is made, a TERM that cannot
# move the cursor, an 80 x 24 terminal (the month, a dialog, row 24 over the menu
# line), keypad keys in SCHEDL, letters beyond ASCII into the .dbf and back, Ctrl-S,
# Ctrl-\ and Ctrl-Z, a missing calendar, and the grid outside a UTF-8 locale.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

# The command line answers before any file is made.
out=$(env -u QV HOME="$HOME" "$RA3" --help) || fail "ra3 --help did not end with status 0"
grep -q '^usage: ra3 \[NAME\]' <<<"$out" || fail "ra3 --help shows no usage: $out"
env -u QV HOME="$HOME" "$RA3" --version | grep -q 'Quorvel Schedule Manager' ||
  fail "ra3 --version shows no version"
env -u QV HOME="$HOME" "$RA3" -x >/dev/null 2>"$WORK/err"
[ $? -eq 2 ] || fail "ra3 -x did not end with status 2"
grep -q 'usage: ra3' "$WORK/err" || fail "ra3 -x did not show the usage"
[ -z "$(find "$HOME" -mindepth 1)" ] || fail "the command line made files: $(find "$HOME")"

configure
start_shell 24
shell_run "TERM=dumb $RA3; echo EXIT=\$?"
wait_for 'EXIT=2' || fail "a terminal that cannot move the cursor was not refused with status 2"
screen | grep -q 'TERM=dumb' || fail "the refusal does not name TERM"

# 80 x 24: rows 0-22 as they are, the menu line on the last row.
shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear at 80 x 24"
expected=$(cat "$here/../fixtures/december1989.txt")
got=$(screen | sed 's/[[:space:]]*$//')
if [ "$got" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$got")
  fail "the 80 x 24 screen differs from the month picture"
fi

# SCHEDL with the keypad in application mode: 6 steps like Right, keypad Enter takes
# the time, keypad digits type one, ESC O M (keypad Enter) ends it.
keys Space F1
wait_for 'Schedule an event for  December 25, 1989' || fail "SCHEDL did not open at 80 x 24"
[ "$(cells 3 8 3)" = "╔══" ] || fail "the dialog's frame is not on row 3"
keys KP6 KP6
wait_for '7:30 AM' || fail "keypad 6 did not step the picker"
keys KPEnter
wait_for 'ENDING TIME' || fail "keypad Enter did not take the beginning time"
keys KP1 KP0 KP0 KP0
t send-keys -t 0 -H 1b 4f 4d
wait_for 'PURPOSE OF EVENT' || fail "keypad digits and ESC O M did not take the ending time"
type_text "Café ß"
wait_for 'PURPOSE OF EVENT: Café ß' || fail "the purpose does not show as typed"
keys Enter
wait_gone 'PURPOSE OF EVENT' || fail "the dialog did not close"

# LIST's key line stands on row 24, so the last row shows it; Esc gives the menu back.
keys Space F2
wait_for 'Monday, December 25, 1989' || fail "LIST did not open"
screen | grep -qE ' 7:30 AM +10:00 AM +Café ß' || fail "LIST does not show the event as typed"
screen | tail -1 | grep -q 'Down.*Up.*Prev.*Next' || fail "the last row does not show LIST's key line"
keys Escape
wait_for '^1HELP   2LIST' || fail "the menu line did not come back on the last row"

# Ctrl-S does not stop the terminal: F10 still ends the program.
keys C-s
keys F10
wait_for 'EXIT=0' || fail "F10 after Ctrl-S did not end ra3"
LC_ALL=C grep -qa $'19891225073010\x30\x30Caf\x82 \xe1' "$QV/qv.cal" ||
  fail "the .dbf does not hold the event with code page 437 letters"
check_pair "$QV/qv.cal" "$QV/qv.loc"

# A calendar that does not exist: row 24 says how to make it, over the menu line, until
# a key; SCHEDL then refuses at once with the same words.
shell_run "clear; faketime '1989-12-25 10:00:00' $RA3 WORK; echo EXIT=\$?"
wait_for 'Calendar WORK does not exist: create it with qvconfig --calendar WORK' ||
  fail "a missing calendar is not said on the last row"
keys Right
wait_for '^1HELP   2LIST' || fail "the menu line did not come back after a key"
keys Space F1
wait_for 'Calendar WORK does not exist' || fail "SCHEDL on a missing calendar did not refuse"
screen | grep -q 'Schedule an event' && fail "SCHEDL opened its dialog on a missing calendar"
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 on a missing calendar"
[ ! -e "$QV/WORK.cal" ] || fail "a missing calendar was made by ra3"

# Ctrl-Z suspends; fg brings the screen back.
shell_run "clear; faketime '1989-12-25 10:00:00' $RA3"
wait_for 'December, 1989' || fail "ra3 did not start again"
keys C-z
wait_for 'Stopped' || fail "Ctrl-Z did not suspend ra3"
shell_run "fg"
wait_for 'December, 1989' || fail "fg did not bring the screen back"
keys F10
wait_gone 'December, 1989' || fail "F10 after fg did not end ra3"

# Ctrl-\ ends the calendar with its files closed: the event still in the record buffer
# reaches the file.
shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "ra3 did not start for Ctrl-\\"
keys Space F1 Right Enter Right Enter
wait_for 'PURPOSE OF EVENT' || fail "the times were not accepted"
type_text "Quit"
keys Enter
wait_gone 'PURPOSE OF EVENT' || fail "the dialog did not close"
keys 'C-\'
wait_for 'EXIT=0' || fail "Ctrl-\\ did not end ra3 with status 0"
size=$(stat -c %s "$QV/qv.cal")
[ "$size" -eq $((225 + 2 * 73 + 1)) ] || fail "qv.cal is $size bytes, not two records"
grep -q 'Quit' "$QV/qv.cal" || fail "the event is not in qv.cal after Ctrl-\\"
check_pair "$QV/qv.cal" "$QV/qv.loc"
t kill-server
SOCK="$SOCK-c" # a new server: the old one may still be going away

# Outside a UTF-8 locale the grid is drawn with the alternate character set (SO ... SI
# around its line letters), and letters beyond ASCII as their nearest ASCII.
start_shell 25 LANG=C
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear with LANG=C"
row2=$(t capture-pane -p -e -t 0 | sed -n 3p)
[[ "$row2" == *$'\x0e'lqqqqqqqqqqwqqqqqqqqqqw* ]] || fail "LANG=C: row 2 is not the grid's top line: $row2"
keys F2
wait_for 'Monday, December 25, 1989' || fail "LIST did not open with LANG=C"
screen | grep -qE ' 7:30 AM +10:00 AM +Cafe s' || fail "LANG=C: the purpose is not shown in ASCII"
keys Escape F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with LANG=C"
passed

#!/usr/bin/env bash
# ra3 in tmux on 25 December 1989: the month screen, help on F1, and F10 back to the
# shell with the calendar files untouched.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
before=$(cd "$QV" && sha256sum qv.cal qv.loc)
start_shell
shell_run "cd /tmp && faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$? DIR=\$PWD"
wait_for 'December, 1989' || fail "the month screen did not appear"

expected=$(cat "$here/../fixtures/december1989.txt")
got=$(screen | head -24 | sed 's/[[:space:]]*$//')
if [ "$got" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$got")
  fail "the month screen differs from the picture"
fi

keys F1
wait_for 'Press any key' || fail "F1 did not show the help screen"
keys Space
wait_gone 'Press any key' || fail "the help screen did not go"
wait_for 'December, 1989' || fail "the month screen did not come back"
[ "$(screen | head -24 | sed 's/[[:space:]]*$//')" = "$expected" ] || fail "the screen after help differs"

keys Right
keys F10
wait_for 'EXIT=0 DIR=/tmp' || fail "F10 did not end ra3 with status 0 in the starting directory"
wait_gone 'December, 1989' || fail "the terminal was not restored"

# Ctrl-C is Ctrl-Break: it ends the program as F10 does. (Without faketime, whose own
# process would take the interrupt.)
shell_run "clear; cd /tmp && $RA3; echo BREAK=\$? DIR=\$PWD"
wait_for 'Quorvel Schedule Manager' || fail "the second start did not show the month"
keys C-c
wait_for 'BREAK=0 DIR=/tmp' || fail "Ctrl-C did not end ra3 with status 0 in the starting directory"

after=$(cd "$QV" && sha256sum qv.cal qv.loc)
[ "$before" = "$after" ] || fail "the calendar files were changed by a run that wrote nothing"
echo "PASSED"

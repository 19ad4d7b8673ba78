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

expected=$(cat <<'PIC'
         Quorvel Schedule Manager, Version 3.22, Linux edition
                                 December, 1989
╔══════════╤══════════╤══════════╤══════════╤══════════╤══════════╤══════════╗
║  SUNDAY  │  MONDAY  │ TUESDAY  │WEDNESDAY │ THURSDAY │  FRIDAY  │ SATURDAY ║
╠═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╣
║          │          │          │          │          │          │          ║
║          │          │          │          │          │         1│         2║
╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬╢
║          │          │          │          │          │          │          ║
║         3│         4│         5│         6│         7│         8│         9║
╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬╢
║          │          │          │          │          │          │          ║
║        10│        11│        12│        13│        14│        15│        16║
╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬╢
║          │          │          │          │          │          │          ║
║        17│        18│        19│        20│        21│        22│        23║
╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬╢
║          │          │          │          │          │          │          ║
║        24│        25│        26│        27│        28│        29│        30║
╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┴─┴─┴─┴──┼─┴─┴─┴─┴──┴─┴─┴─┴─┴──┴─┴─┴─┴─┴──┴─┴─┴─┴┬┴──╢
║          │          │          │                                       │   ║
║        31│          │          │ ╞|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ │   ║
╚═╧═╧═╧═╧══╧═╧═╧═╧═╧══╧══════════╧-6---8---0---N---2---4---6---8---0---M-╧═══╝
1HELP   2LIST   3SCAN   4EXPAND 5TASKS  6TAGS   7PRINT  8SELECT 9SEARCH10EXIT
PIC
)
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

after=$(cd "$QV" && sha256sum qv.cal qv.loc)
[ "$before" = "$after" ] || fail "the calendar files were changed by a run that wrote nothing"
echo "PASSED"

#!/usr/bin/env bash
# ra3 over a calendar whose database has a wider TEXT field than the calendar's: it
# reads none of it, says why on the bottom line, refuses to schedule, and leaves the
# files as they were.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
# TEXT (the fourth field) 240 wide instead of 40: records of 273 bytes, not 73.
printf '\360' | dd of="$QV/qv.cal" bs=1 seek=144 conv=notrunc status=none
printf '\021\001' | dd of="$QV/qv.cal" bs=1 seek=10 conv=notrunc status=none
before=$(cd "$QV" && sha256sum qv.cal qv.loc)
start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
why='Not a calendar \(error 3451\): TEXT 240 wide, not 40; records 273 bytes, not 73$'
wait_for "$why" || fail "the bottom line did not say why the calendar is refused"
keys Space
keys F1
wait_for "$why" || fail "SCHEDL did not refuse with the reason"
sleep 0.3
screen | grep -q 'Schedule an event' && fail "SCHEDL opened its dialog"
keys F10
wait_for 'EXIT=' || fail "F10 did not end ra3"
after=$(cd "$QV" && sha256sum qv.cal qv.loc)
[ "$before" = "$after" ] || fail "the refused calendar was changed"
[ ! -e "$QV/qv.lck" ] || lock_clean "$QV/qv.lck" || fail "the lock file was left owing a recovery"
passed

#!/usr/bin/env bash
# A damaged calendar is never shown as a smaller one: with an index whose child pointer
# leads back to the root (tests/fixtures/cyclic.*) and with an index that cannot be
# opened, row 24 names the problem and the remedy, again after each redraw that meets
# it; qvconfig --repair then gives the full month.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

# Bar characters in the grid's day cells (rows 5 to 18 of March 1990), busy bars only.
bars() { screen | sed -n '6,19p' | grep -o '[▐▌█]' | wc -l; }

run_march() {
  shell_run "clear; faketime '1990-03-01 10:00:00' $RA3; echo EXIT=\$?"
  wait_for 'March, 1990' || fail "the month screen did not appear"
}

end_ra3() {
  keys F10
  wait_for 'EXIT=0' || fail "F10 did not end ra3"
}

# qvconfig --repair, then March again: nothing is said to be wrong.
repair_and_run() {
  "$QVCONFIG" --repair >"$WORK/repair.out" 2>&1 || fail "qvconfig --repair failed: $(cat "$WORK/repair.out")"
  run_march
  sleep 0.3
  screen | grep -qE 'Cannot open|Not all events' && fail "the repaired calendar is still said to be damaged"
}

configure
cp "$here/../fixtures/cyclic.dbf" "$QV/qv.cal"
cp "$here/../fixtures/cyclic.ndx" "$QV/qv.loc"
start_shell

run_march
cyclic_message='Not all events read: the index is damaged \(error 27[0-9][0-9]\): run qvconfig --repair'
wait_for "$cyclic_message" || fail "the damaged index is not said on row 24"
shown=$(bars)
# April reads clean, and the message goes; back in March it is said again.
keys PgDn
wait_for 'April, 1990' || fail "PgDn did not show April"
wait_gone 'Not all events read' || fail "the message stayed over a month that reads clean"
keys PgUp
wait_for 'March, 1990' || fail "PgUp did not show March"
wait_for "$cyclic_message" || fail "the damage is not said again after the redraw"
end_ra3
repair_and_run
full=$(bars)
# Every day holds the same two events: 31 days' bars against the 13 days read before.
[ "$shown" -gt 0 ] && [ $((shown % 13)) -eq 0 ] && [ "$full" -eq $((shown / 13 * 31)) ] ||
  fail "the month showed $shown bar characters before the repair and $full after"
end_ra3

# An index whose block count lies past its end cannot be opened: the month stays empty,
# row 24 says why, and a command that writes refuses with the same words.
python3 - "$QV/qv.loc" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(4)
    f.write(struct.pack("<I", 1000))
PY
run_march
open_message='Cannot open qv.loc: damaged header \(error 1407\): run qvconfig --repair'
wait_for "$open_message" || fail "the index that cannot be opened is not said on row 24"
[ "$(bars)" -eq 0 ] || fail "a month was shown without its index"
keys PgDn
wait_for 'April, 1990' || fail "PgDn did not show April"
wait_for "$open_message" || fail "the failure is not said again after the redraw"
keys Space
wait_for '1SCHEDL' || fail "Space did not switch to menu 2"
wait_gone 'Cannot open' || fail "the message stayed after a key that reads nothing"
keys F1
wait_for "$open_message" || fail "SCHEDL did not refuse with the reason"
screen | grep -q 'Schedule an event' && fail "SCHEDL opened its dialog without the files"
end_ra3
repair_and_run
[ "$(bars)" -eq "$full" ] || fail "the repaired month shows $(bars) bar characters, not $full"
end_ra3
check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

#!/usr/bin/env bash
# qv beside a running ra3: an event scheduled in ra3 is listed by qv with its UID while
# ra3 still has the calendar open; after RESCHD the moved event keeps that UID; a writing
# qv runs beside it; after ra3 ends and starts again the UID is the same.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"
QVCLI="$(dirname "$RA3")/qv"
[ -x "$QVCLI" ] || skip "qv is not built"

configure
# The event's tsv line of a day without its UID, and its UID.
line_of() { "$QVCLI" agenda "$1" --format tsv | cut -f 1-5; }
uid_of() { "$QVCLI" agenda "$1" --format tsv | cut -f 8; }

start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"
schedule_dentist

[ "$(line_of 1989-12-25)" = "$(printf 'event\t1989-12-25\t09:00\t10:00\tDentist')" ] ||
  fail "qv lists '$(line_of 1989-12-25)' while ra3 runs"
uid=$(uid_of 1989-12-25)
[[ "$uid" =~ ^[0-9]+-[0-9a-f]{32}@quorvel$ ]] || fail "the UID '$uid' is not one"

# RESCHD two days on, ending at 11:00.
keys F5
wait_for 'Monday, December 25, 1989' || fail "RESCHD did not open the list"
keys Enter
wait_for 'Select New Date for Event and Press \[Return\]' || fail "RESCHD did not prompt for the day"
keys Right Right Enter
wait_for 'Schedule an event for  December 27, 1989' || fail "RESCHD did not open the dialog"
keys Enter
wait_for 'ENDING TIME' || fail "the old beginning was not kept"
type_text "11:00"
keys Enter
wait_gone 'Schedule an event for' || fail "the reschedule dialog did not close"

for _ in $(seq 1 50); do [ -n "$(uid_of 1989-12-27)" ] && break; sleep 0.1; done
[ "$(uid_of 1989-12-27)" = "$uid" ] || fail "the moved event has the UID '$(uid_of 1989-12-27)', not '$uid'"
"$QVCLI" agenda 1989-12-25 >/dev/null
[ $? -eq 1 ] || fail "the 25th still lists something after RESCHD"
# A moved event is not a cancelled one.
"$QVCLI" cancelled >/dev/null
[ $? -eq 1 ] || fail "the record left by RESCHD is listed as cancelled"

# A writer runs while ra3 has the calendar open: the event is not cancelled, so there
# is nothing to restore (status 1), and it says so rather than that the calendar is held.
err=$("$QVCLI" --wait 2 restore "$uid" 2>&1 >/dev/null)
status=$?
[ $status -eq 1 ] || fail "qv restore ended with $status while ra3 runs: $err"
[[ "$err" != *"in use"* ]] || fail "qv restore was refused while ra3 runs: $err"

keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"
[ "$(uid_of 1989-12-27)" = "$uid" ] || fail "after ra3 ended the UID is '$(uid_of 1989-12-27)'"

# Started again, ra3 keeps the same identities.
shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the second start did not show the month"
[ "$(uid_of 1989-12-27)" = "$uid" ] || fail "after a restart the UID is '$(uid_of 1989-12-27)'"
keys F10
wait_for 'EXIT=0' || fail "the second run did not end with status 0"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

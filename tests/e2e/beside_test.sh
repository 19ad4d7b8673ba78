#!/usr/bin/env bash
# qv writing while ra3 is open in tmux: an import succeeds and the idle month screen shows
# it within about a second; a sync sends ra3's events into a vdir and takes an edit made
# there while ra3's CANCEL list is open, and the CANCEL of that event is then refused
# with its message on row 24; every change of both is in the pair at the end.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"
QVCLI="$(dirname "$RA3")/qv"
[ -x "$QVCLI" ] || skip "qv is not built"

export TZ=Europe/Berlin
NOW=2027-01-04T10:00
qvs() { "$QVCLI" --now "$NOW" "$@"; }
configure
VDIR="$WORK/vdir"
mkdir -p "$VDIR"

start_shell
start_ra3_menu2 2027-01-04 'January, 2027'
schedule_nine_to_ten "January 4, 2027" Dentist
settled

# --- an import while ra3 is idle: it succeeds, and the screen shows it unasked ---
cat >"$WORK/lunch.ics" <<'EOF'
BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//test//beside//EN
BEGIN:VEVENT
UID:lunch-beside@test
DTSTAMP:20270101T000000Z
DTSTART;TZID=Europe/Berlin:20270105T120000
DTEND;TZID=Europe/Berlin:20270105T130000
SUMMARY:Lunch with Ada
END:VEVENT
END:VCALENDAR
EOF
before=$(screen)
out=$(qvs import "$WORK/lunch.ics" 2>&1) || fail "qv import failed while ra3 runs: $out"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "1 new, 0 changed, 0 unchanged, 0 skipped" ] ||
  fail "qv import said '$out'"
shown=
for _ in $(seq 1 30); do
  [ "$(screen)" != "$before" ] && { shown=1; break; }
  sleep 0.1
done
[ -n "$shown" ] || fail "the idle month screen did not show the imported event within 3 s"
# ra3's own lists read it too.
keys Right F2
wait_for 'Lunch with Ada' || fail "CANCEL's list of the 5th does not show the imported event"
keys Escape
wait_gone 'Lunch with Ada' || fail "Esc did not leave CANCEL's list"

# --- a sync while ra3 runs sends both events; an edit in the vdir comes back in place ---
report=$(qvs sync "$VDIR" 2>"$WORK/sync.err") || fail "qv sync failed while ra3 runs: $report $(cat "$WORK/sync.err")"
[[ "$report" == "sent 2 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts" ]] ||
  fail "the first sync said '$report'"
file=$(grep -l '^SUMMARY:Dentist' "$VDIR"/*.ics) || fail "Dentist's file is not in the vdir"
records_before=$(qvs agenda 2027-01-01 2027-01-31 --format tsv | wc -l)

# CANCEL's list of the 4th is open when the sync takes the edit.
keys Left F2
wait_for 'Monday, January 4, 2027' || fail "CANCEL did not open the list"
wait_for 'Dentist' || fail "the list does not show Dentist"
sed -i 's/^SUMMARY:Dentist/SUMMARY:Dentist at the new practice/' "$file"
report=$(qvs sync "$VDIR" 2>"$WORK/sync.err") || fail "the second sync failed: $report $(cat "$WORK/sync.err")"
[[ "$report" == "sent 0 new, 0 changed, 0 deleted; took 0 new, 1 changed, 0 deleted; 0 conflicts" ]] ||
  fail "the second sync said '$report'"
keys Enter
wait_for 'another program changed or removed it' || fail "the CANCEL of the changed event was not refused"
line=$(qvs agenda 2027-01-04 --format tsv | cut -f 1-5)
[ "$line" = "$(printf 'event\t2027-01-04\t09:00\t10:00\tDentist at the new practice')" ] ||
  fail "after the refused CANCEL the 4th lists '$line'"
[ "$(qvs agenda 2027-01-01 2027-01-31 --format tsv | wc -l)" = "$records_before" ] ||
  fail "the edit made a new record instead of changing the event in place"

# The refused command changed nothing; a CANCEL now (of what the screen shows) goes.
keys Space Space F2
wait_for 'Dentist at the new practice' || fail "the list does not show the event as it is now"
keys Enter
wait_gone 'Dentist at the new practice' || fail "the CANCEL of the event as it is now did not go"
qvs agenda 2027-01-04 >/dev/null
[ $? -eq 1 ] || fail "the 4th still lists the cancelled event"

keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"
[ "$(qvs agenda 2027-01-05 --format tsv | cut -f 5)" = "Lunch with Ada" ] ||
  fail "the imported event is not there after ra3 ended"
lock_clean "$QV/qv.lck" || fail "the lock file is not clean after ra3 ended"
check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

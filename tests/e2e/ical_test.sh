#!/usr/bin/env bash
# Events made in ra3 reach qv agenda and qv export; a file brought in with qv import
# shows in ra3 after a restart: a timed event in LIST, an all-day event as a day tag.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"
QVBIN="$(dirname "$RA3")/qv"
[ -x "$QVBIN" ] || skip "qv is not built"

configure
start_shell
shell_run "faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the month screen did not appear"
schedule_dentist
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"

qv() { TZ=Europe/Berlin "$QVBIN" --now 1989-12-25T08:00 "$@"; }
agenda=$(qv --format tsv agenda) || fail "qv agenda failed"
case "$agenda" in
  "event	1989-12-25	09:00	10:00	Dentist			"*@quorvel) ;;
  *) fail "qv agenda shows '$agenda'" ;;
esac
uid=${agenda##*	}

qv export -o "$WORK/mine.ics" >/dev/null || fail "qv export failed"
grep -q $'^DTSTART;TZID=Europe/Berlin:19891225T090000\r$' "$WORK/mine.ics" ||
  fail "the export has no DTSTART in Berlin time"
grep -q $'^SUMMARY:Dentist\r$' "$WORK/mine.ics" || fail "the export has no SUMMARY"
grep -q "^UID:$uid"$'\r$' "$WORK/mine.ics" || fail "the export does not keep the UID $uid"

printf '%s\r\n' BEGIN:VCALENDAR VERSION:2.0 PRODID:-//e2e//EN \
  BEGIN:VEVENT UID:call-1 DTSTAMP:19891201T000000Z \
  'DTSTART;TZID=America/New_York:19891227T080000' 'DTEND;TZID=America/New_York:19891227T093000' \
  'SUMMARY:Imported call' END:VEVENT \
  BEGIN:VEVENT UID:boxing-1 DTSTAMP:19891201T000000Z 'DTSTART;VALUE=DATE:19891226' \
  SUMMARY:Boxing END:VEVENT END:VCALENDAR >"$WORK/other.ics"
out=$(qv import "$WORK/other.ics") || fail "qv import failed: $out"
[ "${out##*$'\n'}" = "2 new, 0 changed, 0 unchanged, 0 skipped" ] || fail "qv import said '$out'"

shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'December, 1989' || fail "the restart did not show the month"
keys F6
wait_for '3CUT +4PASTE' || fail "TAGS did not start"
# The 26th is the Tuesday of the fifth week: its cell starts at row 17, column 23.
cell=$(cells 17 23 10)
[ "$cell" = "Boxing    " ] || fail "the 26th shows the tag '$cell', not the imported all-day event"
keys F6
wait_for '6TAGS' || fail "F6 did not leave TAGS"
keys Right Right
keys F2
wait_for 'Wednesday, December 27, 1989' || fail "LIST did not open on the 27th"
screen | grep -qE ' 2:00 PM +3:30 PM +Imported call' || fail "LIST does not show the imported event"
keys Escape
wait_gone 'Wednesday, December 27, 1989' || fail "LIST did not close"
keys F10
wait_for 'EXIT=0' || fail "the second run did not end with status 0"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

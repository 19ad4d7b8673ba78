#!/usr/bin/env bash
# qv sync against a real CalDAV server: Radicale on 127.0.0.1 (a free port, a temporary
# storage folder, no authentication), vdirsyncer between a vdir and its collection, and
# qv sync between the calendar and the vdir, in the order the README gives. Each round is
# checked on the calendar's records, the vdir and the server's copy:
# an event made in ra3 reaches the server with its UID and a phone's edit (a plain PUT)
# comes back in place; an edit on both sides keeps both until one is cancelled in ra3; a
# weekly rule put on the server shows its occurrences, stays byte for byte on the server
# through a round without change, and a RESCHD of one occurrence reaches it as an
# override; a deletion on the server cancels here and qv restore brings it back with its
# UID; syncs killed at random points leave no duplicate and lose nothing.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"
QVCLI="$(dirname "$RA3")/qv"
[ -x "$QVCLI" ] || skip "qv is not built"
RADICALE=$(command -v radicale) || skip "Radicale is not installed"
VDIRSYNCER=$(command -v vdirsyncer) || skip "vdirsyncer is not installed"
command -v curl >/dev/null || skip "curl is not installed"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=$(command -v python3)

export TZ=Europe/Berlin
NOW=2027-01-04T10:00
configure
VDIR="$WORK/vdir"
mkdir -p "$VDIR" "$WORK/storage" "$WORK/vds"

PORT=$("$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$RADICALE" --config "" --server-hosts "127.0.0.1:$PORT" --auth-type none \
  --rights-type owner_only --storage-filesystem-folder "$WORK/storage" >"$WORK/radicale.log" 2>&1 &
RADICALE_PID=$!
stop_server() {
  kill "$RADICALE_PID" 2>/dev/null
  wait "$RADICALE_PID" 2>/dev/null
  cleanup
}
trap stop_server EXIT
URL="http://127.0.0.1:$PORT/user/calendar/"
dav() { curl -s -u user:x "$@"; }
for _ in $(seq 1 50); do
  [ "$(dav -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/")" != 000 ] && break
  sleep 0.1
done
[ "$(dav -X MKCALENDAR -o /dev/null -w '%{http_code}' "$URL")" = 201 ] ||
  fail "Radicale did not make the collection: $(cat "$WORK/radicale.log")"

cat >"$WORK/vds/config" <<EOF
[general]
status_path = "$WORK/vds/status/"

[pair cal]
a = "cal_local"
b = "cal_remote"
collections = null

[storage cal_local]
type = "filesystem"
path = "$VDIR"
fileext = ".ics"

[storage cal_remote]
type = "caldav"
url = "$URL"
username = "user"
password = "x"
EOF
vds() { "$VDIRSYNCER" -c "$WORK/vds/config" "$@" >>"$WORK/vdirsyncer.log" 2>&1; }
vds discover || fail "vdirsyncer discover failed: $(cat "$WORK/vdirsyncer.log")"

qvs() { "$QVCLI" --now "$NOW" "$@"; }
# One round as the README runs it; the qv report line in $REPORT.
round() {
  vds sync || fail "vdirsyncer sync failed: $(tail -5 "$WORK/vdirsyncer.log")"
  REPORT=$(qvs sync "$VDIR" 2>"$WORK/sync.err") || fail "qv sync failed: $REPORT $(cat "$WORK/sync.err")"
  vds sync || fail "vdirsyncer sync failed: $(tail -5 "$WORK/vdirsyncer.log")"
}
records() { qvs agenda 2026-01-01 2030-12-31 --format tsv; }
# The server's item hrefs, and the text of the one holding a UID.
hrefs() {
  dav -X PROPFIND -H 'Depth: 1' "$URL" | grep -oE '<[A-Za-z]*:?href>[^<]*\.ics</' |
    sed -E 's/^<[A-Za-z]*:?href>//; s/<\/$//'
}
href_of() {
  local h
  for h in $(hrefs); do
    dav "http://127.0.0.1:$PORT$h" | grep -q "^UID:$1"$'\r'"\?$" && { echo "$h"; return 0; }
  done
  return 1
}
server_items() { hrefs | wc -l; }

# --- an event made in ra3 reaches the server; a phone's edit comes back in place ---
start_shell
start_ra3_menu2 2027-01-04 'January, 2027'
schedule_nine_to_ten "January 4, 2027" Dentist
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3"
uid=$(records | cut -f 8)
[ -n "$uid" ] || fail "ra3's event has no UID"
round
[[ "$REPORT" == "sent 1 new, 0 changed, 0 deleted; took 0 new,"* ]] || fail "the first round said '$REPORT'"
href=$(href_of "$uid") || fail "the server has no item with the UID $uid"
[ -f "$VDIR/$uid.ics" ] || fail "the vdir has no $uid.ics"
dav "http://127.0.0.1:$PORT$href" | sed 's/^SUMMARY:Dentist/SUMMARY:Dentist (phone)/' >"$WORK/put.ics"
[ "$(dav -X PUT -H 'Content-Type: text/calendar' --data-binary @"$WORK/put.ics" \
  -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT$href")" = 201 ] ||
  [ "$(dav -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT$href")" = 200 ] || fail "the PUT failed"
round
[ "$(records)" = "$(printf 'event\t2027-01-04\t09:00\t10:00\tDentist (phone)\t\t\t%s' "$uid")" ] ||
  fail "after the phone's edit the records are '$(records)'"
grep -q 'SUMMARY:Dentist (phone)' "$VDIR/$uid.ics" || fail "the vdir does not hold the edit"

# --- edited on both sides: both kept; one cancelled in ra3 and every side converges ---
dav "http://127.0.0.1:$PORT$href" | sed 's/^SUMMARY:.*/SUMMARY:Dentist (server)/' >"$WORK/put.ics"
dav -X PUT -H 'Content-Type: text/calendar' --data-binary @"$WORK/put.ics" -o /dev/null \
  "http://127.0.0.1:$PORT$href"
qvs export 2027-01-04 -o "$WORK/here.ics" >/dev/null || fail "qv export failed"
sed -i 's/^SUMMARY:.*/SUMMARY:Dentist (desk)\r/' "$WORK/here.ics"
qvs import "$WORK/here.ics" >/dev/null || fail "the change here failed"
round
[[ "$REPORT" == *"; 1 conflict" ]] || fail "the conflict round said '$REPORT'"
records | grep -q $'\tDentist (desk)\t' || fail "the calendar's version is gone: $(records)"
records | grep -q $'\tCONFLICT Dentist (server)\t' || fail "the server's version is not kept: $(records)"
[ "$(server_items)" = 2 ] || fail "the server holds $(server_items) items, not both versions"
# CANCEL in ra3 takes the first of the day's two events: the calendar's version.
shell_run "clear; faketime '2027-01-04 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'January, 2027' || fail "ra3 did not start again"
keys Space
wait_for '1SCHEDL' || fail "Space did not switch to menu 2"
keys F2
wait_for 'Monday, January 4, 2027' || fail "CANCEL did not open the list"
keys Enter
wait_gone 'Monday, January 4, 2027' || fail "CANCEL did not close the list"
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3"
round
round
[ "$(records | wc -l)" = 1 ] || fail "after the cancel the calendar holds: $(records)"
[ "$(server_items)" = 1 ] || fail "after the cancel the server holds $(server_items) items"
[ "$(ls "$VDIR" | wc -l)" = 1 ] || fail "after the cancel the vdir holds: $(ls "$VDIR")"
[[ "$REPORT" == "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts" ]] ||
  fail "the sides did not converge: '$REPORT'"
survivor=$(records | cut -f 8)

# --- a weekly rule put on the server ---
weekly="BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:weekly-e2e\r\n"
weekly+="DTSTAMP:20261201T000000Z\r\nDTSTART:20270105T070000Z\r\nDTEND:20270105T073000Z\r\n"
weekly+="RRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
printf "$weekly" >"$WORK/weekly.ics"
dav -X PUT -H 'Content-Type: text/calendar' --data-binary @"$WORK/weekly.ics" -o /dev/null "${URL}weekly.ics"
round
[ "$(records | grep -c $'\tStandup\t')" = 4 ] || fail "the rule shows $(records | grep -c Standup) occurrences"
before=$(dav "${URL}weekly.ics")
round
[ "$(dav "${URL}weekly.ics")" = "$before" ] || fail "a round without change changed the server's item"
# RESCHD of the second occurrence (January 12, 8:00) to 9:00 - 9:30.
shell_run "clear; faketime '2027-01-04 10:00:00' $RA3; echo EXIT=\$?"
wait_for 'January, 2027' || fail "ra3 did not start again"
keys Right Right Right Right Right Right Right Right Space
wait_for '1SCHEDL' || fail "Space did not switch to menu 2"
keys F5
wait_for 'Tuesday, January 12, 2027' || fail "RESCHD did not open the list"
keys Enter
wait_for 'Select New Date for Event and Press \[Return\]' || fail "RESCHD did not prompt for the day"
keys Enter
wait_for 'Schedule an event for  January 12, 2027' || fail "RESCHD did not open the dialog"
type_text "9:00am"
keys Enter
wait_for 'ENDING TIME' || fail "the new beginning was not accepted"
type_text "9:30"
keys Enter
wait_gone 'Schedule an event for' || fail "the reschedule dialog did not close"
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3"
round
now=$(dav "${URL}weekly.ics" | tr -d '\r')
grep -q '^RRULE:FREQ=WEEKLY;COUNT=4$' <<<"$now" || fail "the rule was rewritten: $now"
grep -q '^RECURRENCE-ID:20270112T070000Z$' <<<"$now" || fail "no override reached the server: $now"
grep -q '^DTSTART:20270112T080000Z$' <<<"$now" || fail "the override does not move it to 9:00: $now"
records | grep -q $'^event\t2027-01-12\t09:00\t09:30\tStandup\t' || fail "the moved occurrence: $(records)"

# --- deleted on the server: cancelled here; restored, it comes back with its UID ---
dav -X DELETE -o /dev/null "http://127.0.0.1:$PORT$(href_of "$survivor")"
round
records | grep -q "$survivor" && fail "the event deleted on the server is still live here"
qvs cancelled --format tsv | grep -q "$survivor" || fail "the deleted event is not listed as cancelled"
qvs restore "$survivor" >/dev/null || fail "qv restore failed"
round
href_of "$survivor" >/dev/null || fail "the restored event did not reach the server"
records | grep -q "$survivor" || fail "the restored event is not live here"

# --- syncs killed at random points: no duplicate, nothing lost ---
{
  printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bulk//EN\r\n'
  for i in $(seq 1 300); do
    d=$(printf '%02d' $((i % 28 + 1)))
    printf 'BEGIN:VEVENT\r\nUID:bulk-%d\r\nDTSTAMP:20261201T000000Z\r\n' "$i"
    printf 'DTSTART:202702%sT%02d0000Z\r\nDTEND:202702%sT%02d3000Z\r\nSUMMARY:Bulk %d\r\nEND:VEVENT\r\n' \
      "$d" $((i % 9 + 6)) "$d" $((i % 9 + 6)) "$i"
  done
  printf 'END:VCALENDAR\r\n'
} >"$WORK/bulk.ics"
qvs import "$WORK/bulk.ics" >/dev/null || fail "the bulk import failed"
for delay in 0.01 0.03 0.05 0.08 0.12; do
  qvs sync "$VDIR" >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
round
round
live=$(records | wc -l)
[ "$(records | grep $'\tBulk ' | cut -f 8 | sort | uniq -d)" = "" ] || fail "a bulk UID stands twice in the calendar"
[ "$(records | grep -c $'\tBulk ')" = 300 ] || fail "the calendar holds $(records | grep -c Bulk) of 300"
[ "$(ls "$VDIR" | grep -c '\.ics$')" -ge 300 ] || fail "the vdir holds $(ls "$VDIR" | wc -l) files"
[ "$(ls "$VDIR" | grep -c '\.tmp$')" = 0 ] || fail "temporary files are left in the vdir"
[ "$(server_items)" = "$(ls "$VDIR" | grep -c '\.ics$')" ] ||
  fail "the server holds $(server_items) items, the vdir $(ls "$VDIR" | grep -c '\.ics$')"
[[ "$REPORT" == "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts" ]] ||
  fail "after the killed syncs the sides did not converge: '$REPORT' ($live records)"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

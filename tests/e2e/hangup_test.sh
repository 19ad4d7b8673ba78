#!/usr/bin/env bash
# Closing the terminal while ra3 runs: the event just scheduled (still in the record
# buffer) reaches the files, which stay sound.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
t -f /dev/null new-session -d -x 80 -y 25 \
  "env TERM=tmux-256color LC_ALL=C.UTF-8 QV=$QV ASAN_OPTIONS=$ASAN_OPTIONS faketime '1989-12-25 10:00:00' $RA3"
wait_for 'December, 1989' || fail "the month screen did not appear"
keys Space F1
wait_for 'BEGINNING TIME' || fail "SCHEDL did not open"
keys Right Enter Right Enter
wait_for 'PURPOSE OF EVENT' || fail "the times were not accepted"
type_text "Kept"
keys Enter
wait_gone 'PURPOSE OF EVENT' || fail "the dialog did not close"

pid=$(t list-panes -F '#{pane_pid}')
t kill-server
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "ra3 did not end when its terminal closed"

# One 73-byte record after the 225-byte header, and the 0x1A mark.
size=$(stat -c %s "$QV/qv.cal")
[ "$size" -eq $((225 + 73 + 1)) ] || fail "qv.cal is $size bytes, not one record"
grep -q 'Kept' "$QV/qv.cal" || fail "the event is not in qv.cal"
count=$(od -An -tu4 -j4 -N4 "$QV/qv.cal" | tr -d ' ')
[ "$count" = 1 ] || fail "the header counts $count records"
check_pair "$QV/qv.cal" "$QV/qv.loc"
echo "PASSED"

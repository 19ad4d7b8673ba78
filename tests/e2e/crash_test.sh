#!/usr/bin/env bash
# ra3 killed with kill -9 after 1, 15 and 40 events scheduled on a copy of the random5k
# calendar: each restart says on row 24 what it recovered, every event is there and the
# files pass the independent checkers. A second ra3 on the calendar in use is refused
# with status 2 and leaves the files alone.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
cp "$here/../fixtures/random5k.dbf" "$QV/qv.cal"
cp "$here/../fixtures/random5k.ndx" "$QV/qv.loc"
start_shell

# The process id the running ra3 writes into its lock file with each change (bytes 8-11).
holder() { od -An -tu4 -j8 -N4 "$QV/qv.lck" | tr -d ' '; }

start_ra3() {
  shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
  wait_for 'December, 1989' || fail "the month screen did not appear"
}

# Menu 2, where SCHEDL is (the key also clears row 24's start-up message).
menu2() {
  keys Space
  wait_for '1SCHEDL' || fail "Space did not switch to menu 2"
}

# One event on the cursor day from 9:00 to 10:00 with the given purpose.
schedule() {
  keys F1
  wait_for 'BEGINNING TIME' || fail "SCHEDL did not open for '$1'"
  type_text "9:00"
  keys Enter
  type_text "10:00"
  keys Enter
  type_text "$1"
  keys Enter
  wait_gone 'PURPOSE OF EVENT' || fail "the dialog for '$1' did not close"
}

records() { od -An -tu4 -j4 -N4 "$QV/qv.cal" | tr -d ' '; }

total=5000
run=0
for n in 1 15 40; do
  run=$((run + 1))
  start_ra3
  if [ "$run" -gt 1 ]; then
    row24=$(screen | sed -n 25p)
    case "$row24" in
      "Calendar recovered: every saved change is there"*) ;;
      *) fail "after kill -9 row 24 says '$row24'" ;;
    esac
  fi
  menu2
  for i in $(seq 1 "$n"); do
    schedule "Crash $run event $i"
  done
  total=$((total + n))
  pid=$(holder)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || fail "no live ra3 holds qv.lck (pid '$pid')"
  if [ "$run" -eq 2 ]; then
    # A second ra3 on the same calendar, while this one has it open.
    before=$(cd "$QV" && sha256sum qv.cal qv.loc)
    env QV="$QV" TERM=tmux-256color "$RA3" >"$WORK/second.out" 2>"$WORK/second.err" </dev/null
    status=$?
    [ "$status" -eq 2 ] || fail "the second ra3 ended with status $status, not 2"
    grep -q "qv.cal is in use by process $pid" "$WORK/second.err" ||
      fail "the second ra3 said: $(cat "$WORK/second.err")"
    [ "$before" = "$(cd "$QV" && sha256sum qv.cal qv.loc)" ] || fail "the second ra3 changed the files"
  fi
  kill -9 "$pid"
  wait_for 'EXIT=[0-9]' || fail "ra3 did not end on kill -9"
  kill -0 "$pid" 2>/dev/null && fail "ra3 ($pid) outlived kill -9"
  [ -f "$QV/qv.lck" ] || fail "the lock file went with the killed ra3"
  [ "$(records)" = "$total" ] || fail "after run $run the header counts $(records), not $total"
  for i in $(seq 1 "$n"); do
    grep -q "Crash $run event $i " "$QV/qv.cal" || fail "event $i of run $run is not in qv.cal"
  done
  shell_run "reset"
done

start_ra3
screen | sed -n 25p | grep -q '^Calendar recovered: every saved change is there' ||
  fail "the last restart does not report the recovery"
keys F10
wait_for 'EXIT=0' || fail "F10 did not end ra3 with status 0"
lock_clean "$QV/qv.lck" || fail "a clean end left qv.lck owing a recovery"
[ "$(records)" = "$total" ] || fail "the header counts $(records), not $total"

check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

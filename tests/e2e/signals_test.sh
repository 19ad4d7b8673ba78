#!/usr/bin/env bash
# Signals sent from outside while ra3 runs (SIGQUIT, SIGALRM, SIGUSR1, SIGTERM): each
# ends it as a closed terminal does, status 0, the event just scheduled in the files and
# the lock given back.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
start_shell
n=0
for sig in QUIT ALRM USR1 TERM; do
  shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo END-$sig=\$?"
  wait_for 'December, 1989' || fail "the month screen did not appear ($sig)"
  keys Space
  wait_for '1SCHEDL' || fail "Space did not switch to menu 2 ($sig)"
  schedule_nine_to_ten "December 25, 1989" "Kept-$sig"
  n=$((n + 1))
  # The lock file names the process that holds the calendar (bytes 8-11).
  pid=$(od -An -tu4 -j8 -N4 "$QV/qv.lck" | tr -d ' ')
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || fail "no ra3 holds the lock ($sig)"
  kill -s "$sig" "$pid"
  wait_for "END-$sig=0" || fail "SIG$sig did not end ra3 with status 0"
  lock_clean "$QV/qv.lck" || fail "the lock file was left owing a recovery after SIG$sig"
  grep -q "Kept-$sig" "$QV/qv.cal" || fail "the event scheduled before SIG$sig is not in qv.cal"
  count=$(od -An -tu4 -j4 -N4 "$QV/qv.cal" | tr -d ' ')
  [ "$count" = "$n" ] || fail "the header counts $count records after SIG$sig, not $n"
done
check_pair "$QV/qv.cal" "$QV/qv.loc"
passed

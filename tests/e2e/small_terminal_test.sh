#!/usr/bin/env bash
# A terminal smaller than 80 x 24: the request to grow names the ways out, and F10,
# Ctrl-C and Ctrl-\ each end ra3 with status 0, the calendar closed and its lock given
# back, while nothing else can be typed.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh" "$@"

configure
t -f /dev/null new-session -d -x 70 -y 20 \
  "env -i HOME=$HOME QV=$QV PATH=$PATH TERM=tmux-256color LC_ALL=C.UTF-8 ASAN_OPTIONS=$ASAN_OPTIONS PS1='qv\$ ' bash --norc --noprofile"
t set-option -g status off >/dev/null
wait_for 'qv\$' || fail "the shell did not start"

for key in F10 C-c 'C-\'; do
  shell_run "clear; faketime '1989-12-25 10:00:00' $RA3; echo EXIT=\$?"
  wait_for 'Please make the terminal at least 80 columns x 24 rows' ||
    fail "the request to grow did not show"
  screen | grep -q 'It is now 70 columns x 20 rows' || fail "the terminal's size is not said"
  screen | grep -qF 'F10, Ctrl-C or Ctrl-\ ends ra3' || fail "the ways out are not said"
  keys Space
  keys "$key"
  wait_for 'EXIT=0' || fail "$key did not end ra3 with status 0 in a small terminal"
  [ ! -e "$QV/qv.lck" ] || lock_clean "$QV/qv.lck" || fail "$key left the calendar's lock owing a recovery"
done
passed

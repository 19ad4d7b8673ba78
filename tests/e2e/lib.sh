# Shared steps of the end-to-end runs: a private tmux server at 80 x 25 with a shell,
# a calendar home made by qvconfig, and screen reads through capture-pane.
# Usage: source lib.sh RA3 QVCONFIG QVHLP
set -u
export LC_ALL=C.UTF-8
RA3=$1
QVCONFIG=$2
QVHLP=$3

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; echo "--- screen ---"; screen; exit 1; }

# The independent checkers over a calendar pair, when ../shared/tools is there; without
# it the check is reported as skipped, or fails when QV_REQUIRE_TOOLS is set.
TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../../shared/tools"
# A run whose checks passed but skipped the checkers ends as skipped (see passed).
CHECKERS_SKIPPED=
check_pair() {
  if [ ! -f "$TOOLS/ndxcheck.py" ]; then
    [ -n "${QV_REQUIRE_TOOLS:-}" ] && fail "the checkers of $TOOLS are required but missing"
    echo "the checkers of $TOOLS are missing: $1 is not checked"
    CHECKERS_SKIPPED=1
    return 0
  fi
  python3 "$TOOLS/dbfcheck.py" --calendar "$1" >/dev/null || fail "dbfcheck finds faults in $1"
  python3 "$TOOLS/ndxcheck.py" --calendar --dbf "$1" "$2" >/dev/null || fail "ndxcheck finds faults in $2"
}

# The end of a run whose checks all passed: skipped (exit 77) when a checker was missing,
# so that ctest names it instead of counting it as passed.
# True when the lock file $1 is what a clean end leaves: this version's header, owing
# nothing (state 0 at bytes 24-27).
lock_clean() {
  [ "$(head -c 8 "$1")" = "$(printf 'QVLOCK3\n')" ] &&
    [ "$(od -An -tu4 -j24 -N4 "$1" | tr -d ' ')" = 0 ]
}

passed() {
  [ -n "$CHECKERS_SKIPPED" ] && skip "every check passed, but the outside checkers were missing"
  echo "PASSED"
  exit 0
}

command -v tmux >/dev/null || skip "tmux is not installed"
command -v faketime >/dev/null || skip "faketime is not installed"
[ -x "$RA3" ] || skip "ra3 is not built"
LIBFAKETIME=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$LIBFAKETIME" ] || skip "libfaketime is not installed"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-e2e.XXXXXX")
# "faketime DATE COMMAND" in the runs preloads the library itself: faketime's own wrapper
# keeps a named semaphore per process id and leaves it behind when a closed terminal
# kills it, so a later run that gets the same id fails to start ("sem_open: File exists").
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nwhen=$1\nshift\nFAKETIME="@$when" LD_PRELOAD="%s" exec "$@"\n' \
  "$LIBFAKETIME" >"$WORK/bin/faketime"
chmod +x "$WORK/bin/faketime"
export PATH="$WORK/bin:$PATH"
SOCK="qve2e-$$"
export HOME="$WORK/home"
export QV="$HOME/.qv"
mkdir -p "$HOME"
# A sanitizer build must not insist on coming first when faketime is preloaded.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0:detect_leaks=0"

cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  # The shell may still be writing its history as the server goes.
  rm -rf "$WORK" 2>/dev/null || { sleep 0.5; rm -rf "$WORK"; }
}
trap cleanup EXIT

t() { tmux -L "$SOCK" "$@"; }

# Start a shell at 80 x ROWS (default 25) in the terminal type the driver is tested with,
# in the locale LOCALE (an environment assignment, default LC_ALL=C.UTF-8).
start_shell() {
  local rows=${1:-25} locale=${2:-LC_ALL=C.UTF-8}
  t -f /dev/null new-session -d -x 80 -y "$rows" \
    "env -i HOME=$HOME QV=$QV PATH=$PATH TERM=tmux-256color $locale ASAN_OPTIONS=$ASAN_OPTIONS PS1='qv$ ' bash --norc --noprofile"
  t set-option -g status off >/dev/null
  wait_for 'qv\$' || fail "the shell did not start"
}

screen() { t capture-pane -p -t 0; }

# The text of LEN cells from screen row ROW, column COL (0-based; characters, not bytes).
cells() {
  local line
  line=$(screen | sed -n "$(($1 + 1))p")
  printf '%s' "${line:$2:$3}"
}

# Wait until the screen shows the pattern (grep -E); false after about 10 s.
wait_for() {
  for _ in $(seq 1 100); do
    if screen | grep -qE -- "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Wait until the pattern is gone from the screen.
wait_gone() {
  for _ in $(seq 1 100); do
    if ! screen | grep -qE -- "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Wait until the output of the command CMD (such as screen) is TEXT; false after about 5 s.
wait_equal() {
  for _ in $(seq 1 50); do
    [ "$($1)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# The output of CMD once two looks a tenth of a second apart agree: the screen after
# the program has drawn all it had to draw (at most about 5 s).
settled() {
  local last now
  last=$($1)
  for _ in $(seq 1 50); do
    sleep 0.1
    now=$($1)
    [ "$now" = "$last" ] && break
    last=$now
  done
  printf '%s\n' "$last"
}

keys() { t send-keys -t 0 "$@"; }
type_text() { t send-keys -t 0 -l "$1"; }

# Run a command line in the shell.
shell_run() { type_text "$1"; keys Enter; }

configure() {
  "$QVCONFIG" --defaults >"$WORK/qvconfig.out" 2>&1 || { cat "$WORK/qvconfig.out"; fail "qvconfig failed"; }
}

# ra3 started in the shell with the clock at 10:00 on day $1 (YYYY-MM-DD), until its
# month screen shows $2; then menu 2 in force.
start_ra3_menu2() {
  shell_run "faketime '$1 10:00:00' $RA3; echo EXIT=\$?"
  wait_for "$2" || fail "the month screen did not appear"
  keys Space
  wait_for '1SCHEDL' || fail "Space did not switch to menu 2"
}

# SCHEDL from menu 2 on the cursor day, with the month screen showing DATE (as the
# dialog's title names it): 9:00 to 10:00 with the purpose TEXT.
schedule_nine_to_ten() {
  keys F1
  wait_for "Schedule an event for  $1" || fail "SCHEDL did not open its dialog"
  # 9:00 AM: five steps of half an hour from 6:30; then until 10:00 AM.
  keys Right Right Right Right Right
  wait_for '9:00 AM' || fail "the picker did not reach 9:00 AM"
  keys Enter
  wait_for 'ENDING TIME' || fail "the beginning time was not accepted"
  type_text "10:00"
  keys Enter
  wait_for 'PURPOSE OF EVENT' || fail "the ending time was not accepted"
  type_text "$2"
  keys Enter
  wait_gone 'PURPOSE OF EVENT' || fail "the dialog did not close"
}

# From menu 1 on December 25, 1989: SCHEDL in menu 2 books 9:00 to 10:00 AM "Dentist";
# menu 2 stays.
schedule_dentist() {
  keys Space
  wait_for '1SCHEDL' || fail "Space did not switch to menu 2"
  schedule_nine_to_ten "December 25, 1989" Dentist
}

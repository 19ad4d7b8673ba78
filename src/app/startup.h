// The program's entry steps: configuration, opening the calendar, the loop, and the
// shutdown that closes the calendar files and puts the starting directory back.
#pragma once

// The configuration step. Returns -1 when start-up may go on, else the exit status:
// a missing qv.cfg runs the configuration program (looked for in self_dir first, then
// on the search path) and gives 1.
int startup_config(int argc, char **argv, const char *self_dir);

// Claims the calendar's lock file (lock_file_name in the current directory) before the
// terminal is taken. Returns -1 when start-up may go on, else the exit status: 2 when
// another process holds the calendar (said on stderr, the files untouched).
int calendar_lock();

// Opens the calendar files of data_file_name / index_file_name in the current
// directory, after recovering what an unfinished session left; messages on screen row
// 24 for a recovery or a failure, or when neither exists (how to create the calendar).
// Both stay closed unless both open.
void calendar_files_open();
// The row-24 message that says why the calendar files are not open ("" when they are).
const char *calendar_files_problem();
// Commits and closes them and gives the lock back (idempotent). False when pending
// records could not be written.
bool calendar_files_close();

// Between two commands the calendar is parked: with every change committed, the write
// lock goes back so that qv may commit while the screen is open (nothing is written).
void calendar_park();
// Before a key is acted on: the write lock taken back, waiting up to wait_ms for another
// process's change to end. 0 when nothing changed meanwhile; 1 when another process
// committed and the files were opened anew (the tables must be loaded again); -1 when
// the lock could not be had in time (still parked; with say, row 24 says who has it and
// the key must not be acted on).
constexpr int CALENDAR_KEY_WAIT_MS = 10000; // a qv import may take a few seconds
int calendar_unpark(int wait_ms = CALENDAR_KEY_WAIT_MS, bool say = true);
// While parked: true when another process has committed since (one read, no lock).
bool calendar_changed_elsewhere();

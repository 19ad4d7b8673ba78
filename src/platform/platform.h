// Operating-system services for the calendar: today's date, environment, current
// directory, running a program and waiting, and the signals that end the loop.
// The file operations the record store uses are in platform/fileops.h.
#pragma once

#include <csignal>
#include <string>
#include <vector>

struct plat_date {
    int year;  // full year
    int month; // 1..12
    int day;   // 1..31
};

// Today's date from the system clock (local time). Tests replace the hook.
plat_date plat_today();
extern plat_date (*plat_today_hook)();

// Environment value, or empty with *found false when unset.
std::string plat_getenv(const char *name, bool *found = nullptr);

// Current directory as an absolute path; empty when it cannot be read.
std::string plat_getcwd();
// Change the current directory; false when it fails.
bool plat_chdir(const std::string &dir);

// Directory that holds the running program (from /proc/self/exe); empty if unknown.
std::string plat_self_dir();
// Full path of an executable found on PATH (or the name itself when it holds a '/'
// and is executable); empty when there is none.
std::string plat_find_program(const std::string &name);

// Runs argv[0] (looked up on PATH unless it holds a '/') with the argument vector,
// never through a shell, and waits for it. Returns its exit status, or -1 when it
// could not be started. Hooks run around the child so the terminal can be handed over.
int plat_run(const std::vector<std::string> &argv);
extern void (*plat_run_before)();
extern void (*plat_run_after)();

// SIGINT is Ctrl-Break; SIGHUP and SIGTERM ask the loop to end so the calendar files
// are closed properly.
extern volatile std::sig_atomic_t plat_break_flag;
extern volatile std::sig_atomic_t plat_quit_flag;
void plat_install_signals();

// The running program's process id.
long plat_pid();

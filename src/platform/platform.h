// Operating-system services for the calendar: today's date, environment, current
// directory, running a program and waiting, and the signals that end the loop.
// The file operations the record store uses are in platform/fileops.h, the printer
// stream in platform/printer.h.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/types.h>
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

// The moment a local wall-clock time stands for (the local zone's rules, daylight saving
// found by the system), or -1 when it cannot be told. minutes counts from midnight.
std::time_t plat_local_time(int year, int month, int day, int minutes);

// The answer every program gives to --help or -h (usage written to standard output) and
// to --version ("PROGRAM (Quorvel Schedule Manager) VERSION"): true when arg was one of
// them and has been answered.
bool plat_answer_help(const char *arg, const char *program, void (*usage)(std::FILE *to));
// Change the current directory; false when it fails.
bool plat_chdir(const std::string &dir);

// Directory that holds the running program (from /proc/self/exe); empty if unknown.
std::string plat_self_dir();
// Full path of an executable found on PATH (or the name itself when it holds a '/'
// and is executable); empty when there is none.
std::string plat_find_program(const std::string &name);

// Where a started child's standard streams go: a descriptor >= 0 replaces the
// calendar's own, -1 keeps it.
struct plat_child_io {
    int in = -1;
    int out = -1;
    int err = -1;
    bool own_group = false; // a process group of its own: Ctrl-C at the terminal misses it
};

// plat_run's and plat_wait's result for a child ended by signal N: plat_killed_base + N,
// above every exit status (0..255).
constexpr int plat_killed_base = 256;

// Starts argv[0] (looked up like plat_find_program) with the argument vector, never
// through a shell, with default signal handlers and no signal blocked, and does not
// wait. The child's pid, or -1 when the program is missing or could not be started.
pid_t plat_spawn(const std::vector<std::string> &argv, const plat_child_io &io = {});
// Waits for a child of plat_spawn: its exit status, plat_killed_base + signal when a
// signal ended it, or -1 when it cannot be waited for.
int plat_wait(pid_t pid);

// plat_wait_for's result for a child that had not ended when the wait was over.
constexpr int plat_still_running = -2;
// Waits at most ms milliseconds (0: only looks) for a child of plat_spawn: plat_wait's
// result, or plat_still_running.
int plat_wait_for(pid_t pid, int ms);

// Runs argv[0] like plat_spawn and waits for it; the result is plat_wait's, or -1 when
// the program is missing or could not be started. Meanwhile the calendar ignores
// SIGINT and SIGQUIT (a Ctrl-C typed in the child is the child's alone) and gets its
// previous handlers back afterwards. Hooks run around the child so the terminal can
// be handed over.
int plat_run(const std::vector<std::string> &argv);
extern void (*plat_run_before)();
extern void (*plat_run_after)();

// SIGINT is Ctrl-Break; SIGHUP and SIGTERM, and SIGQUIT, SIGALRM and SIGUSR1 sent from
// outside, ask the loop to end so the calendar files are closed properly. SIGPIPE is ignored: a
// write into a pipe whose reader has gone fails with EPIPE, which the writer reports.
extern volatile std::sig_atomic_t plat_break_flag;
extern volatile std::sig_atomic_t plat_quit_flag;
void plat_install_signals();

// Ends the program abnormally: "Abnormal program termination", status 3. The hook
// runs first (the program closes its files and gives the terminal back there).
[[noreturn]] void abnormal_end();
extern void (*abnormal_end_hook)();

// The running program's process id.
long plat_pid();
// Sleeps ms milliseconds (a signal may end it early).
void plat_sleep_ms(int ms);
// Milliseconds of a steady clock, for waits and intervals.
std::int64_t plat_now_ms();

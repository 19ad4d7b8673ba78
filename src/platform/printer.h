// The printer stream the reports are written to. A job runs from its first write (or
// prn_to_file) to prn_end_job. Printer output goes down a pipe into the print command
// named by QVPRINTER (split on blanks, run without a shell; "lp" when unset), started
// at the job's first printer write; when that command cannot be started it is appended
// to "qv.prn" in the current directory instead. Output can be switched to a file and
// back. Bytes are written as given: callers convert their text to UTF-8 first.
// Writing into a print command that has stopped reading relies on SIGPIPE being
// ignored (plat_install_signals), so that it fails with EPIPE.
#pragma once

#include <cstddef>
#include <string>

// prn_end_job results.
constexpr int PRN_OK = 0;
constexpr int PRN_WRITE_ERROR = 1;   // a write to the pipe, qv.prn or the file failed
constexpr int PRN_COMMAND_ERROR = 2; // the print command exited non-zero or was killed

// Where printer output goes when the print command cannot be started.
constexpr const char *prn_fallback_file = "qv.prn";
// Why prn_to_file refuses one of the calendar's own files.
constexpr const char *prn_own_file_reason = "the calendar keeps that file";
// The longest prn_error text: it fits the screen's message row.
constexpr std::size_t prn_error_max = 78;

// Writes n bytes to the current output; false when they did not all arrive (the
// failure is kept for prn_end_job, and later writes to that output are refused).
bool prn_write(const char *data, std::size_t n);
// prn_write of a NUL-terminated text.
bool prn_puts(const char *text);

// Makes the file at path the output, created or emptied (as a report file is
// rewritten, not added to); a file in use before is closed at once. False with the
// reason in *why, and the output unchanged, when it cannot be opened or is one of the
// calendar's own files of the current directory (cal_reaches_own_file), which is then
// left as it was.
bool prn_to_file(const std::string &path, std::string *why);
// Makes the printer the output again; a file in use is closed at once.
void prn_to_printer();

// How long prn_end_job waits for the print command (ms) before it leaves the command
// running: a stuck spooler must not hold the calendar.
extern int prn_wait_ms;

// Ends the job: closes the file and the pipe, waits for the print command (at most
// prn_wait_ms) and makes the printer the output again. PRN_OK when every write arrived
// and the command succeeded or is still running, else the first failure; calling it
// again returns the same.
int prn_end_job();
// Reaps the print commands left running that have ended since, so that none stays a
// zombie; the command loop calls it at every turn, and each job at its start.
void prn_reap();

// True when the current or last job's printer output went to qv.prn.
bool prn_using_fallback();
// True when the last job's print command had not ended when the job did.
bool prn_left_running();
// What a job that did not fail has to say on row 24: where the report went instead of
// the print command and why, or that the command is still running; "" otherwise.
const char *prn_note();
// A short text on the current or last job's failure ("" when none), kept until the
// next job starts.
const char *prn_error();

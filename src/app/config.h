// Start-up values: the command line, the home directory, the configuration words (kept
// in platform/settings.h, where the commands read them) and the calendar file names.
// Paths may be Linux-length; the calendar name keeps its 8 characters.
#pragma once

#include "platform/calendar_files.h"
#include "platform/settings.h"

extern char home_dir[CFG_PATH];
extern char data_file_name[CAL_NAME_MAX + 5];
extern char index_file_name[CAL_NAME_MAX + 5];
extern char lock_file_name[CAL_NAME_MAX + 5]; // held while the calendar is open
extern char uid_file_name[CAL_NAME_MAX + 5];  // the records' identities

// Parse the text of qv.cfg into the three configuration words.
void cfg_parse(const char *text);

// Start-up: calendar name from the command line and the configuration; the result of
// each step is a message for the user (empty when all is well).
constexpr int CFG_OK = 0;
constexpr int CFG_MISSING = 1; // no qv.cfg: run the configuration program
constexpr int CFG_BAD = 2;     // a value that cannot be used; message in cfg_message
extern char cfg_message[256];
int cfg_set_calendar(const char *name); // nullptr for the default calendar
// Reads qv.cfg from the home directory: $QV, else the default of cal_default_home
// (else the current directory, with neither HOME nor XDG_DATA_HOME set).
int cfg_load();
// Full path of the configuration file cfg_load reads.
extern char cfg_file_name[CFG_PATH + 8];

// The command line: --help/-h and --version print their text and give 0; any other
// argument that begins with '-' is refused with the usage on standard error and 2.
// Otherwise -1, with *name the first other argument (nullptr when there is none; any
// further one is ignored).
constexpr int CFG_EXIT_USAGE = 2;
int cfg_command_line(int argc, char **argv, const char **name);

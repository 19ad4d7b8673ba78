// Start-up values: the home directory, the configuration words and the calendar file
// names. Paths may be Linux-length; the calendar name keeps its 8 characters.
#pragma once

#include <climits>

constexpr int CFG_PATH = PATH_MAX;
constexpr int CAL_NAME_MAX = 8;

extern char home_dir[CFG_PATH];
extern char editor_dir[CFG_PATH];
extern char ext_dir[CFG_PATH];
extern char editor_prog[CFG_PATH];
extern char data_file_name[CAL_NAME_MAX + 5];
extern char index_file_name[CAL_NAME_MAX + 5];
extern char lock_file_name[CAL_NAME_MAX + 5]; // held while the calendar is open

// Keep the first white-space-delimited word, whole, and drop one trailing backslash
// or slash; in place.
void path_strip_backslash(char *s);

// Parse the text of qv.cfg into the three configuration words.
void cfg_parse(const char *text);

// Start-up: calendar name from the command line and the configuration; the result of
// each step is a message for the user (empty when all is well).
constexpr int CFG_OK = 0;
constexpr int CFG_MISSING = 1; // no qv.cfg: run the configuration program
constexpr int CFG_BAD = 2;     // a value that cannot be used; message in cfg_message
extern char cfg_message[256];
int cfg_set_calendar(const char *name); // nullptr for the default calendar
int cfg_load();
// Full path of the configuration file cfg_load reads.
extern char cfg_file_name[CFG_PATH + 8];

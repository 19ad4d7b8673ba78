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

// Keep the first white-space-delimited word (at most 79 characters), drop one
// trailing backslash or slash; in place.
void path_strip_backslash(char *s);

// Parse the text of qv.cfg into the three configuration words.
void cfg_parse(const char *text);

// The configuration values the commands read: the editor's directory and program and
// the directory of the extension files. Start-up sets them from qv.cfg (app/config.h);
// EXTEND runs the editor with them.
#pragma once

#include <climits>

// Room for one path; Linux paths do not fit the DOS widths.
constexpr int CFG_PATH = PATH_MAX;

extern char editor_dir[CFG_PATH];
extern char ext_dir[CFG_PATH];
extern char editor_prog[CFG_PATH];

// Parses the text of qv.cfg into the three words (each cut to a path; a missing word
// left empty) and trims them with path_strip_backslash.
void settings_parse(const char *text);
// Reads the file qv.cfg at path and parses it. False when it cannot be read.
bool settings_load(const char *path);

// Keep the first white-space-delimited word, whole, and drop one trailing backslash
// or slash; in place. Trims the configuration words and extension file names.
void path_strip_backslash(char *s);

// Makes the directory and the missing ones above it, as mkdir -p does. True when the
// path is a directory afterwards; errno tells why not.
bool plat_make_dirs(const char *path);

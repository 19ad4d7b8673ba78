// EXTEND: an event's extension file in the configured editor.
#pragma once

#include "screen/command.h"

void cmd_extend();
extern const cmd_entry cmd_extend_entry;
// True when a name trimmed with path_strip_backslash (platform/settings.h) names a file
// inside the extension directory and cannot be read as an option: not empty, not "." or
// "..", no '/' and no control character, not beginning with '-' or '+'.
bool ext_name_ok(const char *name);
// True when the editor program (a file name) is one known to take "--" as the end of
// its options: vi and vim and their kin, nano, emacs, ed, mg, micro, mcedit, gedit, kate.
bool ext_editor_takes_end_of_options(const char *prog);

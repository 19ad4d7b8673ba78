// EXTEND: an event's extension file in the configured editor.
#pragma once

#include "screen/command.h"

void cmd_extend();
extern const cmd_entry cmd_extend_entry;
// True when a name trimmed with path_strip_backslash (platform/settings.h) names a file
// inside the extension directory: not empty, not "." or "..", no '/' and no control
// character.
bool ext_name_ok(const char *name);

// EXTEND: an event's extension file in the configured editor.
#pragma once

#include "screen/command.h"

void cmd_extend();
extern const cmd_entry cmd_extend_entry;
// The first word of an extension file name without one trailing backslash or slash;
// in place.
void ext_name_trim(char *name);
// True when the trimmed name names a file inside the extension directory: not empty,
// not "." or "..", no '/' and no control character.
bool ext_name_ok(const char *name);

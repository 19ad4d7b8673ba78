// HELP: the 4000-byte screen image qv.hlp, painted over the whole screen until a key.
#pragma once

#include <cstdio>

#include "screen/command.h"

void help_show();
void screen_image_show(std::FILE *f);
extern const cmd_entry cmd_help_entry;

// HELP: the 4000-byte screen image qv.hlp, painted over the whole screen until a key.
#pragma once

#include <cstdio>

void help_show();
void screen_image_show(std::FILE *f);

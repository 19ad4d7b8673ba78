// TAGS: coloured labels of up to 10 characters on days of the cursor month, shown in
// their day cells while TAGS runs, with a sub-menu of its own (create, cancel, cut,
// paste) over the menu line.
#pragma once

#include "screen/command.h"

void cmd_tags();
extern const cmd_entry cmd_tags_entry;

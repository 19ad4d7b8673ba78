// TAGS: coloured labels of up to 10 characters on days of the cursor month, shown in
// their day cells while TAGS runs, with a sub-menu of its own (create, cancel, cut,
// paste) over the menu line.
#pragma once

#include "screen/command.h"

void cmd_tags();
extern const cmd_entry cmd_tags_entry;

// Screen attribute of a tag's two-digit colour code (background digit, then text
// digit, colours 0-7): the text always bright; a blank code gives 0x08.
int tag_attr(const char *code);

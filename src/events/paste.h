// CUT and PASTE: an event of the day into the paste buffer, and the paste buffer as a
// new event on the cursor day.
#pragma once

#include "screen/command.h"

void cmd_cut();
void cmd_paste();
extern const cmd_entry cmd_cut_entry;
extern const cmd_entry cmd_paste_entry;

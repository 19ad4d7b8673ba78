// The command table the loop dispatches through: a list of the entries the command
// files export, one per function key and menu.
#pragma once

#include "screen/command.h"

extern const cmd_entry *const cmd_table[];
extern const int cmd_table_size;

// The entry for a key in the menu in force (menu 1 or 0), or nullptr.
const cmd_entry *cmd_find(int scan, int menu);

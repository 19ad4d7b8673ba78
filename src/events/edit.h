// EDIT: retypes the purpose of an event of the day.
#pragma once

#include "screen/command.h"

void cmd_edit();
extern const cmd_entry cmd_edit_entry;

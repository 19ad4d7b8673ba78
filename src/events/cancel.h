// CANCEL: removes an event of the day, picked in the list.
#pragma once

#include "screen/command.h"

void cmd_cancel();
extern const cmd_entry cmd_cancel_entry;

// RESCHD: moves an event of the day to another day and new times.
#pragma once

#include "screen/command.h"

void cmd_resched();
extern const cmd_entry cmd_resched_entry;

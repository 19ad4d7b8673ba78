// LIST: the cursor day's events in the entry list browser.
#pragma once

#include "screen/command.h"

void cmd_list();
extern const cmd_entry cmd_list_entry;

// SCAN: one week of the cursor month with its tags and full busy rows.
#pragma once

#include "screen/command.h"

void cmd_scan();
extern const cmd_entry cmd_scan_entry;

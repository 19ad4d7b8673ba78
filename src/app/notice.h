// The keys of the multi-user edition: each shows a notice box about it until a key.
#pragma once

#include "screen/command.h"

void notice_multiuser(const char *text);

extern const cmd_entry cmd_select_entry;
extern const cmd_entry cmd_search_entry;
extern const cmd_entry cmd_meetng_entry;
extern const cmd_entry cmd_rsvp_entry;

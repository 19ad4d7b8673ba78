// The dispatch table of the function-key commands. Each command lives in its own
// file; a command that is not built yet has no entry and its key does nothing.
#include "app/commands.h"

#include "app/help.h"
#include "app/menu.h"
#include "entries/list.h"
#include "events/schedule.h"

namespace {

void cmd_help() {
    help_show();
}
void cmd_schedl() {
    cmd_schedule(false);
}
void cmd_select() {
    notice_multiuser("allows access\n  to other calendars in the system.");
}
void cmd_search() {
    notice_multiuser("searches calendars\n  for available individuals or rooms.");
}
void cmd_meetng() {
    notice_multiuser("manages the\n  coordination and scheduling of meetings.");
}
void cmd_rsvp() {
    notice_multiuser("accepts or rejects\n  a scheduling request by another user.");
}

} // namespace

const cmd_entry cmd_table[] = {
    {0x3B, 1, "HELP", cmd_help},     {0x3C, 1, "LIST", cmd_list},
    {0x42, 1, "SELECT", cmd_select}, {0x43, 1, "SEARCH", cmd_search},
    {0x3B, 0, "SCHEDL", cmd_schedl}, {0x42, 0, "MEETNG", cmd_meetng},
    {0x43, 0, "RSVP", cmd_rsvp},
};
const int cmd_table_size = sizeof cmd_table / sizeof cmd_table[0];

const cmd_entry *cmd_find(int scan, int menu) {
    for (int i = 0; i < cmd_table_size; ++i)
        if (cmd_table[i].scan == scan && cmd_table[i].menu == (menu ? 1 : 0))
            return &cmd_table[i];
    return nullptr;
}

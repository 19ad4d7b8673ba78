// The command table. Each command lives in its own file and exports its entry; adding a
// command is one file and one line here. A key without an entry does nothing.
#include "app/commands.h"

#include "app/help.h"
#include "app/notice.h"
#include "events/cancel.h"
#include "events/edit.h"
#include "events/extend.h"
#include "events/paste.h"
#include "events/resched.h"
#include "events/schedule.h"
#include "views/list.h"

const cmd_entry *const cmd_table[] = {
    &cmd_help_entry,   &cmd_list_entry,   &cmd_select_entry, &cmd_search_entry,  &cmd_schedl_entry,
    &cmd_cancel_entry, &cmd_cut_entry,    &cmd_paste_entry,  &cmd_resched_entry, &cmd_edit_entry,
    &cmd_extend_entry, &cmd_meetng_entry, &cmd_rsvp_entry,
};
const int cmd_table_size = sizeof cmd_table / sizeof cmd_table[0];

const cmd_entry *cmd_find(int scan, int menu) {
    for (int i = 0; i < cmd_table_size; ++i)
        if (cmd_table[i]->scan == scan && cmd_table[i]->menu == (menu ? 1 : 0))
            return cmd_table[i];
    return nullptr;
}

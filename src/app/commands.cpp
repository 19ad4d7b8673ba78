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
#include "tasks/tags.h"
#include "tasks/tasks.h"
#include "views/expand.h"
#include "views/list.h"
#include "views/print.h"
#include "views/scan.h"

const cmd_entry *const cmd_table[] = {
    &cmd_help_entry,    // F1, menu 1
    &cmd_list_entry,    // F2, menu 1
    &cmd_scan_entry,    // F3, menu 1
    &cmd_expand_entry,  // F4, menu 1
    &cmd_tasks_entry,   // F5, menu 1
    &cmd_tags_entry,    // F6, menu 1
    &cmd_print_entry,   // F7, menu 1
    &cmd_select_entry,  // F8, menu 1
    &cmd_search_entry,  // F9, menu 1
    &cmd_schedl_entry,  // F1, menu 2
    &cmd_cancel_entry,  // F2, menu 2
    &cmd_cut_entry,     // F3, menu 2
    &cmd_paste_entry,   // F4, menu 2
    &cmd_resched_entry, // F5, menu 2
    &cmd_edit_entry,    // F6, menu 2
    &cmd_extend_entry,  // F7, menu 2
    &cmd_meetng_entry,  // F8, menu 2
    &cmd_rsvp_entry,    // F9, menu 2
};
const int cmd_table_size = sizeof cmd_table / sizeof cmd_table[0];

const cmd_entry *cmd_find(int scan, int menu) {
    for (int i = 0; i < cmd_table_size; ++i)
        if (cmd_table[i]->scan == scan && cmd_table[i]->menu == (menu ? 1 : 0))
            return cmd_table[i];
    return nullptr;
}

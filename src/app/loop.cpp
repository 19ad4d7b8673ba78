// The command loop: one key at a time, dispatched on its scan code alone.
#include "app/loop.h"

#include "app/commands.h"
#include "app/startup.h"
#include "entries/entries.h"
#include "events/schedule.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "ui/keys.h"
#include "ui/kit.h"

void command_loop() {
    menu_set = 1;
    menu_use(cmd_table, cmd_table_size);
    picker_reset();
    month_open_windows();
    scr_hide_cursor();
    daybar_show();
    // A calendar that could not be read in full is said at once, and again after each
    // key whose redraw met the failure once more, unless the command said something.
    msg_read_failure();
    for (;;) {
        int key = kbd_read();
        if (key == KB_BREAK || plat_quit_flag)
            return;
        msg_clear();
        ent_read_reset();
        prn_reap();
        int scan = kb_scan(key);
        switch (scan) {
        case SC_SPACE:
            menu_set = menu_set ? 0 : 1;
            menu_draw(menu_set);
            break;
        case SC_F10:
            return;
        case SC_HOME:
            cal_today();
            break;
        default:
            if (cursor_key(scan))
                break;
            if (const cmd_entry *c = cmd_find(scan, menu_set)) {
                // A command that writes has nothing it may write to: say why at once,
                // rather than let the user fill in its dialog for nothing.
                if (c->changes && !ent_files_writable()) {
                    kit_bell();
                    msg_show(calendar_files_problem());
                    break;
                }
                cmd_run(c);
                scr_hide_cursor();
            }
            break;
        }
        if (!msg_standing())
            msg_read_failure();
    }
}

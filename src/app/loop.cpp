// The command loop: one key at a time, dispatched on its scan code alone.
#include "app/loop.h"

#include "app/commands.h"
#include "app/startup.h"
#include "calendar/date.h"
#include "entries/entries.h"
#include "events/schedule.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

bool at_loop_wait = false; // the loop waits for a command key (no command is running)
bool refresh_owed = false; // another process's change was taken in: draw the month anew
bool key_refused = false;  // the write lock could not be had for the key that came

// Around every wait for a key, inside commands too: the calendar is parked while the
// user thinks, so that qv may commit meanwhile.
void on_waiting() {
    calendar_park();
}

void on_woke() {
    int r = calendar_unpark();
    if (r > 0)
        refresh_owed = true;
    key_refused = r < 0 && at_loop_wait;
}

// The month and the cursor day as the files hold them now.
void refresh_month() {
    month_rebuild();
    ent_load_day(cal_year, cal_month, cal_day);
    daybar_show();
    scr_hide_cursor();
    refresh_owed = false;
}

// An idle month screen shows another process's change within about a second; while
// that process is still writing, the next second looks again.
void on_idle() {
    constexpr int IDLE_WAIT_MS = 50;
    if (!at_loop_wait || !calendar_changed_elsewhere())
        return;
    int r = calendar_unpark(IDLE_WAIT_MS, false);
    if (r < 0)
        return;
    if (r > 0) {
        refresh_month();
        msg_read_failure();
        kit_present();
    }
    calendar_park();
}

const kbd_hooks loop_hooks = {on_waiting, on_woke, on_idle};

} // namespace

void command_loop() {
    kbd_set_hooks(&loop_hooks);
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
        if (refresh_owed)
            refresh_month();
        at_loop_wait = true;
        int key = kbd_read();
        at_loop_wait = false;
        if (key == KB_BREAK || plat_quit_flag)
            break;
        if (key_refused) {
            key_refused = false;
            continue; // row 24 says who holds the calendar
        }
        msg_clear();
        if (refresh_owed)
            refresh_month(); // the key acts on what the files hold now
        ent_read_reset();
        prn_reap();
        int scan = kb_scan(key);
        switch (scan) {
        case SC_SPACE:
            menu_set = menu_set ? 0 : 1;
            menu_draw(menu_set);
            break;
        case SC_F10:
            kbd_set_hooks(nullptr);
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
    kbd_set_hooks(nullptr);
}

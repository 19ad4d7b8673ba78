// The command loop: one key at a time, dispatched on its scan code alone.
#include "app/commands.h"
#include "app/menu.h"
#include "calendar/month.h"
#include "events/schedule.h"
#include "platform/platform.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <cstring>

void command_loop() {
    menu_set = 1;
    std::strcpy(picker_ampm, "AM");
    month_open_windows();
    scr_hide_cursor();
    daybar_show();
    for (;;) {
        int key = kbd_read();
        if (key == KB_BREAK || plat_quit_flag)
            return;
        int scan = kb_scan(key);
        switch (scan) {
        case 0x39:
            menu_set = menu_set ? 0 : 1;
            menu_draw(menu_set);
            break;
        case 0x44:
            return;
        case 0x47:
            cal_today();
            break;
        case 0x48:
            cal_prev_week();
            break;
        case 0x49:
            cal_prev_month(1);
            break;
        case 0x4B:
            cal_prev_day(1);
            break;
        case 0x4D:
            cal_next_day(1);
            break;
        case 0x50:
            cal_next_week();
            break;
        case 0x51:
            cal_next_month(1);
            break;
        default:
            if (const cmd_entry *c = cmd_find(scan, menu_set)) {
                c->exec();
                scr_hide_cursor();
            }
            break;
        }
    }
}

// Drawing and closing the month screen for tests.
#include "support/month_screen.h"

#include "app/commands.h"
#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "ui/kit.h"

#include <cstdint>

// Puts the month screen up from a reset kit and takes it down again. The window pointers are
// cleared and the date and menu globals set before month_draw and month_load run.
void month_screen_show(int year, int month, int day, int menu, bool open_windows) {
    kit_reset();
    win_month = win_cursor = win_daybar = win_menu = nullptr;
    cal_year = static_cast<std::int16_t>(year);
    cal_month = static_cast<std::int16_t>(month);
    cal_day = static_cast<std::int16_t>(day);
    cal_refresh_date();
    menu_set = menu;
    menu_use(cmd_table, cmd_table_size);
    month_draw();
    month_load();
    if (open_windows)
        month_open_windows();
}

void month_screen_close() {
    month_close_windows();
    wn_close(win_month);
    // Cleared so that no pointer to the closed window remains.
    win_month = nullptr;
}

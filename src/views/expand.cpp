// EXPAND (F4 of menu 1): the months before, of and after the cursor month as three
// boxes; PgDn and PgUp slide them a month, any other key returns. The cursor-date
// globals serve as scratch while the boxes are drawn and are put back on leaving.
#include "views/expand.h"

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/menu.h"
#include "ui/cp437.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int BOX_ROW = 1;
constexpr int BOX_COLS[3] = {0, 26, 52};
constexpr int BOX_WIDTH = 24;
constexpr int BOX_HEIGHT = 16;
constexpr int ATTR_CURSOR_MONTH = 0x17;
constexpr int ATTR_OTHER_MONTH = 0x71;
constexpr int ATTR_TITLE = 0x0E;

constexpr int ATTR_NO_EVENTS = 0x07;
constexpr int ATTR_SOME_EVENTS = 0x0E;
constexpr int ATTR_MANY_EVENTS = 0x0C;
constexpr int MANY_EVENTS = 5;

constexpr const char *frame_top = "┌──┬──┬──┬──┬──┬──┬──┐";
constexpr const char *frame_names = "│SU│MO│TU│WE│TH│FR│SA│";
constexpr const char *frame_rule = "├──┼──┼──┼──┼──┼──┼──┤";
constexpr const char *frame_cells = "│  │  │  │  │  │  │  │";
constexpr const char *frame_bottom = "└──┴──┴──┴──┴──┴──┴──┘";

struct saved_date {
    std::int16_t year, month, day, weekday, first_weekday, month_days;
};

saved_date date_save() {
    return {cal_year, cal_month, cal_day, cal_weekday, cal_first_weekday, cal_month_days};
}

void date_restore(const saved_date &s) {
    cal_year = s.year;
    cal_month = s.month;
    cal_day = s.day;
    cal_weekday = s.weekday;
    cal_first_weekday = s.first_weekday;
    cal_month_days = s.month_days;
}

// cal_month one on or back, the year following across December and January.
void month_forward() {
    if (++cal_month > 12) {
        cal_month = 1;
        ++cal_year;
    }
}
void month_back() {
    if (--cal_month < 1) {
        cal_month = 12;
        --cal_year;
    }
}

void frame_row(wn_window *box, int row, const char *utf8) {
    char text[40];
    wn_puts(box, row, 1, cp437_from_utf8(utf8, text, sizeof text));
}

int day_attr(int events) {
    if (events >= MANY_EVENTS)
        return ATTR_MANY_EVENTS;
    return events > 0 ? ATTR_SOME_EVENTS : ATTR_NO_EVENTS;
}

} // namespace

void month_box(wn_window *box) {
    frame_row(box, 1, frame_top);
    frame_row(box, 2, frame_names);
    for (int row = 3; row <= 13; row += 2) {
        frame_row(box, row, frame_rule);
        frame_row(box, row + 1, frame_cells);
    }
    frame_row(box, 15, frame_bottom);
    char title[40];
    std::snprintf(title, sizeof title, "  %s ,%4d  ", cal_month_name(cal_month), cal_year);
    wn_titlea(box, title, ATTR_TITLE);

    cal_refresh_date();
    cal_day = 1;
    int row = 4;
    int col = 3 * cal_first_weekday - 1;
    for (int d = 1; d <= cal_month_days; ++d) {
        char number[12];
        std::snprintf(number, sizeof number, "%2d", d);
        ent_load_day(cal_year, cal_month, d);
        wn_putsa(box, row, col, number, day_attr(evt_count));
        if (col >= 19) {
            row += 2;
            col = 2;
        } else {
            col += 3;
        }
    }
}

void cmd_expand() {
    const saved_date saved = date_save();
    month_back();
    for (;;) {
        wn_window *boxes[3] = {};
        for (int i = 0; i < 3; ++i) {
            int attr = cal_month == saved.month && cal_year == saved.year ? ATTR_CURSOR_MONTH
                                                                          : ATTR_OTHER_MONTH;
            boxes[i] = wn_new(0, BOX_ROW, BOX_COLS[i], BOX_WIDTH, BOX_HEIGHT, attr, attr);
            if (boxes[i])
                month_box(boxes[i]);
            if (i < 2)
                month_forward();
        }
        // cal_month now holds the last box's month, two past the first box's.
        int scan = kb_scan(kbd_read());
        for (int i = 2; i >= 0; --i)
            wn_close(boxes[i]);
        if (scan == SC_PGDN) {
            month_back(); // one past the first box's month
        } else if (scan == SC_PGUP) {
            month_back(); // one before the first box's month
            month_back();
            month_back();
        } else {
            break;
        }
    }
    date_restore(saved);
}

const cmd_entry cmd_expand_entry = {
    .scan = SC_F4, .menu = 1, .name = "EXPAND", .exec = cmd_expand, .highlight = true};

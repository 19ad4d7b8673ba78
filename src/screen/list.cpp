// The entry list browser: one scrolling window that shows or picks the cursor day's
// events or the cursor month's tasks, steps to the next or previous day or month, and
// leaves its results in lst_sel and lst_marks. Also the 12-hour time formatter and
// the blank test.
#include "screen/list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "ui/keys.h"
#include "ui/kit.h"

int lst_sel = 255;
char lst_marks[32];
int lst_year = 0;
int lst_month = 0;
char time_from[9];
char time_until[9];

namespace {

constexpr int MARK_PLACES = 30;
constexpr int LIST_ROWS = 20; // entry rows 1..20 under the header row
constexpr int LIST_WIDTH = 76;
constexpr int LIST_HEIGHT = 21;
constexpr int NO_SELECTION = 255;

constexpr int ATTR_HEADER = 0x70;
constexpr int ATTR_ARROW = 0x9F;
constexpr int ATTR_ROW = 0x1F;
constexpr int ATTR_TASK_DUE = 0x1C;  // due on or before the entry cursor day
constexpr int ATTR_TASK_SOON = 0x1E; // due within the seven days after it

// Code page 437: 0x19 down arrow, 0x18 up arrow, 0x11 and 0x10 triangles, 0xCD the
// double horizontal line.
const char key_line[] = "   \x19-Down   \x18-Up   \x11\xCD"
                        "Prev   \xCD\x10"
                        "Next   Ins-Mark   Enter-Select   Esc-Return   ";
static_assert(sizeof key_line - 1 == 76);
const char arrow[] = "\xCD\xCD\x10";
const char arrow_off[] = "   ";

const char header_events[] =
    "      From       Until                    Purpose                     Ext.  ";
const char header_tasks[] =
    "    Date Due                        Task                        Status      ";
static_assert(sizeof header_events - 1 == LIST_WIDTH && sizeof header_tasks - 1 == LIST_WIDTH);

// The cursor date as it was when the browser was entered; task colours compare with it.
struct saved_date {
    int day, weekday, month, year;
};
saved_date entry_date{};

int entry_count() {
    if (evt_count < 0)
        return 0;
    return evt_count;
}

void clear_marks() {
    std::memset(lst_marks, ' ', MARK_PLACES);
    lst_marks[MARK_PLACES] = '\0';
}

// An HHMM field read as a number: leading blanks, then at most four digits (0..9999).
int hhmm_number(const char *s) {
    while (*s == ' ')
        ++s;
    int value = 0;
    for (int n = 0; n < 4 && *s >= '0' && *s <= '9'; ++n, ++s)
        value = value * 10 + (*s - '0');
    return value;
}

int task_attr(int index) {
    if (cal_month != entry_date.month || cal_year != entry_date.year)
        return ATTR_ROW;
    int due = std::atoi(mon_task_day[index]);
    if (due <= entry_date.day)
        return ATTR_TASK_DUE;
    if (due <= entry_date.day + 7)
        return ATTR_TASK_SOON;
    return ATTR_ROW;
}

// Title, header and entries of the cursor day (mode 1) or month (mode 2).
void load_and_draw(wn_window *w, int mode) {
    char title[80];
    if (mode == 1) {
        std::snprintf(title, sizeof title, "  %s, %s %d, %d  ", cal_day_name(cal_weekday),
                      cal_month_name(cal_month), cal_day, cal_year);
        wn_title(w, title);
        wn_putsa(w, 0, 0, header_events, ATTR_HEADER);
        ent_load_day(cal_year, cal_month, cal_day);
    } else {
        std::snprintf(title, sizeof title, "  %s Task List  ", cal_month_name(cal_month));
        wn_title(w, title);
        wn_putsa(w, 0, 0, header_tasks, ATTR_HEADER);
        ent_load_month(2);
        evt_count = mon_task_count;
    }
    lst_year = cal_year;
    lst_month = cal_month;
    clear_marks();
    for (int i = 0; i < LIST_ROWS && i < entry_count(); ++i)
        lst_row(w, mode, i + 1, i);
}

} // namespace

void time_pair(const char *begin, const char *end) {
    int b = hhmm_number(begin);
    int e = hhmm_number(end);
    int bh = b / 100, bm = b % 100;
    int eh = e / 100, em = e % 100;
    const char *bs = bh < 12 ? "AM" : "PM";
    const char *es = (eh < 12 || eh == 24) ? "AM" : "PM";
    if (bh > 12)
        bh -= 12;
    if (eh > 12)
        eh -= 12;
    char text[32];
    std::snprintf(text, sizeof text, "%2d:%02d %s", bh, bm, bs);
    std::snprintf(time_from, sizeof time_from, "%.8s", text);
    std::snprintf(text, sizeof text, "%2d:%02d %s", eh, em, es);
    std::snprintf(time_until, sizeof time_until, "%.8s", text);
}

int is_blank(const char *s) {
    for (; *s; ++s)
        if (*s != ' ')
            return 0;
    return 1;
}

void lst_row(wn_window *w, int mode, int row, int index) {
    char text[128];
    int attr = ATTR_ROW;
    if (mode == 1) {
        if (index < 0 || index >= EVT_MAX)
            return;
        time_pair(evt_begin[index], evt_end[index]);
        std::snprintf(text, sizeof text, "    %.8s   %.8s      %.40s  %c  ", time_from, time_until,
                      evt_text[index], is_blank(evt_ext[index]) ? ' ' : '*');
    } else {
        if (index < 0 || index >= TASK_MAX)
            return;
        char mark = index < MARK_PLACES ? lst_marks[index] : ' ';
        std::snprintf(text, sizeof text, "   %c  %.2s         %.40s   %.14s ", mark,
                      mon_task_day[index], mon_task_text[index], mon_task_status[index]);
        attr = task_attr(index);
    }
    wn_putsa(w, row, 0, text, attr);
}

namespace {

// Where the browser stands in the list on screen: the entry and, when picking, the row
// of the arrow that points at it.
struct list_pos {
    int index = 0;
    int arrow_row = 1;
};

void move_arrow(wn_window *w, int from_row, int to_row) {
    wn_putsa(w, from_row, 0, arrow_off, ATTR_ARROW);
    wn_putsa(w, to_row, 0, arrow, ATTR_ARROW);
}

// Up: the entry before (picking: the arrow moves, the rows scroll at the top).
void list_up(wn_window *w, int mode, int select, list_pos *p) {
    if (p->index <= 0)
        return;
    --p->index;
    if (select && p->arrow_row > 1) {
        --p->arrow_row;
        move_arrow(w, p->arrow_row + 1, p->arrow_row);
        return;
    }
    wn_insrow(w, 1);
    lst_row(w, mode, 1, p->index);
    if (select)
        move_arrow(w, p->arrow_row + 1, p->arrow_row);
}

// Down: the entry after when picking; when only showing, the rows scroll while entries
// lie below the last row.
void list_down(wn_window *w, int mode, int select, list_pos *p) {
    const int count = entry_count();
    if (!select) {
        if (p->index + LIST_ROWS >= count)
            return;
        ++p->index;
        wn_delrow(w, 1);
        lst_row(w, mode, LIST_ROWS, p->index + LIST_ROWS - 1);
        return;
    }
    if (p->index + 1 >= count)
        return;
    ++p->index;
    if (p->arrow_row == LIST_ROWS) {
        wn_delrow(w, 1);
        lst_row(w, mode, LIST_ROWS, p->index);
    } else {
        ++p->arrow_row;
    }
    move_arrow(w, p->arrow_row - 1, p->arrow_row);
}

// Ins: marks or unmarks the entry; only when picking, and only real entries within the
// mark places.
void list_mark(wn_window *w, int mode, int select, const list_pos &p) {
    if (!select || p.index >= entry_count() || p.index >= MARK_PLACES)
        return;
    lst_marks[p.index] = lst_marks[p.index] == '*' ? ' ' : '*';
    lst_row(w, mode, p.arrow_row, p.index);
    wn_putsa(w, p.arrow_row, 0, arrow, ATTR_ARROW);
}

// Moves through the entries on screen until a key that leaves this list: Enter (picks,
// in lst_sel), Left/Right (another day or month) or any other key. Its scan code.
int browse_list(wn_window *w, int mode, int select) {
    list_pos p;
    if (select)
        wn_putsa(w, p.arrow_row, 0, arrow, ATTR_ARROW);
    for (;;) {
        const int scan = kb_scan(kbd_read());
        if (scan == SC_UP) {
            list_up(w, mode, select, &p);
        } else if (scan == SC_DOWN) {
            list_down(w, mode, select, &p);
        } else if (scan == SC_INS) {
            list_mark(w, mode, select, p);
        } else if (scan == SC_ENTER) {
            // An empty list has no entry to pick: nothing is marked or selected.
            if (p.index < entry_count()) {
                if (is_blank(lst_marks) && p.index < MARK_PLACES)
                    lst_marks[p.index] = '*';
                lst_sel = p.index;
            }
            return scan;
        } else {
            lst_sel = NO_SELECTION;
            return scan;
        }
    }
}

// Left/Right: the entry cursor to the day (events) or month (tasks) before or after.
void step_list(int mode, int scan) {
    if (mode == 1) {
        if (scan == SC_LEFT)
            cal_prev_day(0);
        else
            cal_next_day(0);
    } else {
        if (scan == SC_LEFT)
            cal_prev_month(0);
        else
            cal_next_month(0);
    }
}

// Puts back the cursor date the browser was entered with.
void restore_entry_date() {
    cal_day = static_cast<std::int16_t>(entry_date.day);
    cal_weekday = static_cast<std::int16_t>(entry_date.weekday);
    cal_month = static_cast<std::int16_t>(entry_date.month);
    cal_year = static_cast<std::int16_t>(entry_date.year);
    // The month's length and first weekday must describe the restored month again, or
    // the next cursor step would use those of the last month shown.
    if (cal_month >= 1 && cal_month <= 12)
        cal_refresh_date();
}

} // namespace

void lst_browse(int mode, int select) {
    lst_sel = NO_SELECTION;
    wn_window *w = wn_new(0, 0, 0, LIST_WIDTH, LIST_HEIGHT, attr_dialog, attr_dialog);
    if (!w)
        return;
    wn_window *keys = wn_new(WN_NOBORDER, 24, 0, 78, 1, attr_normal, attr_normal);
    if (!keys) {
        wn_close(w);
        return;
    }
    if (select) {
        wn_puts(keys, 0, 0, key_line);
    } else {
        char line[80];
        std::snprintf(line, sizeof line, "                  %.36s", key_line);
        wn_puts(keys, 0, 0, line);
    }

    entry_date = {cal_day, cal_weekday, cal_month, cal_year};
    for (;;) {
        load_and_draw(w, mode);
        int scan = browse_list(w, mode, select);
        if (scan != SC_LEFT && scan != SC_RIGHT)
            break;
        step_list(mode, scan);
        wn_clr(w);
    }
    restore_entry_date();
    wn_close(keys);
    wn_close(w);
}

// The month calendar screen: the grid with its day numbers and busy bars, the three
// small windows over it (cursor, day bar, menu line) and the cursor steps that redraw.
#include "screen/month.h"

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "screen/menu.h"
#include "ui/cp437.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Draws the cursor month as a grid of day cells and keeps three small windows over it for the
// cursor day, the day bar and the menu line. month_draw fills cell_row and cell_col, which the
// bars and the cursor window read, so it has to run before them. The step functions change the
// date first, then either move the cursor window or rebuild the screen when the month has changed.
wn_window *win_month = nullptr;
wn_window *win_cursor = nullptr;
wn_window *win_daybar = nullptr;
wn_window *win_menu = nullptr;
// Indexed by day number, so slot 0 is unused. The day number itself is printed one row below and
// eight columns right of the stored position.
std::int16_t cell_row[32];
std::int16_t cell_col[32];

namespace {

constexpr const char *banner = " Quorvel Schedule Manager, Version 3.22, Linux edition ";
constexpr const char *key_numbers =
    "1       2       3       4       5       6       7       8       9      10";

struct grid_text {
    int row, col;
    const char *text; // UTF-8; converted to the screen's code page once (grid_cp437)
};

constexpr const char *row_empty =
    "║          │          │          │          │          │          │          ║";
constexpr const char *row_rule =
    "╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬╢";

// A sixth week holds at most two days: a 31-day month starting on Saturday puts the 30th and 31st
// there. That leaves the right part of the last rows free for the day bar's box and hour ruler.
const grid_text grid[] = {
    {2, 0, "╔══════════╤══════════╤══════════╤══════════╤══════════╤══════════╤══════════╗"},
    {3, 0, "║  SUNDAY  │  MONDAY  │ TUESDAY  │WEDNESDAY │ THURSDAY │  FRIDAY  │ SATURDAY ║"},
    {4, 0, "╠═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╪═╤═╤═╤═╤═╤╣"},
    {5, 0, row_empty},
    {6, 0, row_empty},
    {7, 0, row_rule},
    {8, 0, row_empty},
    {9, 0, row_empty},
    {10, 0, row_rule},
    {11, 0, row_empty},
    {12, 0, row_empty},
    {13, 0, row_rule},
    {14, 0, row_empty},
    {15, 0, row_empty},
    {16, 0, row_rule},
    {17, 0, row_empty},
    {18, 0, row_empty},
    {19, 0, "╟─┼─┼─┼─┼─┬┼─┼─┼─┼─┼─┬"},
    {19, 22, "┼─┴─┴─┴─┴──┼─┴─┴─┴─┴──┴─┴─┴─┴─┴──┴─┴─┴─┴─┴──┴─┴─┴─┴┬┴──╢"},
    {20, 0, "║          │          "},
    {21, 0, "║          │          "},
    {20, 22, "│          │                                       │   ║"},
    {21, 22, "│          │ ╞|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ │   ║"},
    {22, 0, "╚═╧═╧═╧═╧══╧═╧═╧═╧═╧══"},
    {22, 22, "╧══════════╧-6---8---0---N---2---4---6---8---0---M-╧═══╝"},
};

constexpr int GRID_PIECES = sizeof grid / sizeof grid[0];

// The grid's text in code page 437, converted from its UTF-8 source once: every month
// change and rebuild draws it again.
const char *grid_cp437(int i) {
    static char text[GRID_PIECES][SCR_COLS + 1];
    static bool converted = false;
    if (!converted) {
        for (int k = 0; k < GRID_PIECES; ++k)
            cp437_from_utf8(grid[k].text, text[k], sizeof text[k]);
        converted = true;
    }
    return text[i];
}

wn_window *open_small(int row, int col, int width, int attr) {
    wn_window *w = wn_new(WN_NOBORDER, row, col, width, 1, attr, attr);
    if (!w)
        abnormal_end();
    return w;
}

} // namespace

void month_draw() {
    char title[40];
    std::snprintf(title, sizeof title, "%s, %d", cal_month_name(cal_month), cal_year);
    int len = static_cast<int>(std::strlen(title));
    if (!win_month) {
        win_month = wn_new(WN_NOBORDER, 0, 0, 80, 24, attr_normal, attr_normal);
        if (!win_month)
            abnormal_end();
    } else {
        wn_clr(win_month);
    }
    wn_putsa(win_month, 0, 8, banner, 0x4F);
    wn_putsa(win_month, 1, (80 - len) / 2, title, 0x0E);
    for (int i = 0; i < GRID_PIECES; ++i)
        wn_puts(win_month, grid[i].row, grid[i].col, grid_cp437(i));

    int y = 6;
    // cal_first_weekday counts from 1 for Sunday, so x, the column of the two-character day
    // number, runs from 9 (Sunday) to 75 (Saturday).
    int x = 11 * cal_first_weekday - 2;
    for (int d = 1; d <= cal_month_days; ++d) {
        cell_row[d] = static_cast<std::int16_t>(y - 1);
        cell_col[d] = static_cast<std::int16_t>(x - 8);
        wn_locate(win_month, y, x);
        wn_printf(win_month, "%2d", d);
        // Saturday is done, so the next day goes to Sunday's column three rows down. In a month
        // starting on Saturday the 2nd lands on row 9, column 9, giving cell_row 8 and cell_col 1.
        if (x == 75) {
            x = 9;
            y += 3;
        } else {
            x += 11;
        }
    }
}

void month_open_windows() {
    // Adding 1 and 8 undoes the offsets taken off in month_draw, so this window lies exactly over
    // the day's number in the grid.
    win_cursor = open_small(cell_row[cal_day] + 1, cell_col[cal_day] + 8, 2, attr_cursor);
    wn_printf(win_cursor, "%2d", cal_day);
    win_daybar = open_small(20, 35, 37, attr_normal);
    win_menu = open_small(23, 0, 78, attr_normal);
    // The numbers go first: the blanks between them would wipe out labels already drawn by
    // menu_draw.
    wn_printf(win_menu, "%s", key_numbers);
    menu_draw(menu_set);
    daybar_show();
}

void month_close_windows() {
    wn_close(win_menu);
    wn_close(win_daybar);
    wn_close(win_cursor);
    // menu_draw and daybar_show test these pointers and do nothing while they are null.
    win_menu = win_daybar = win_cursor = nullptr;
}

void month_rebuild() {
    month_close_windows();
    // The order matters: month_draw needs the refreshed first weekday and month length, month_load
    // paints bars at the cell positions month_draw sets, and the day bar opened last shows the
    // rows just loaded.
    cal_refresh_date();
    month_draw();
    month_load();
    month_open_windows();
}

namespace {

constexpr int ATTR_BAR_TOP = 0x0A;
constexpr int ATTR_BAR_BOTTOM = 0x02;

// Squeezes day's busy row into its cell: ten hours on the first line, eight below.
void bar_draw(int day) {
    char bar[BAR_CHARS + 1];
    std::memset(bar, ' ', BAR_CHARS);
    bar[BAR_CHARS] = '\0';
    busy_squeeze(day, bar);
    if (!win_month || !wn_valid(win_month))
        return;
    // The lower line takes only eight characters because the last two columns of the ten-column
    // cell hold the day number.
    char top[11], bottom[9];
    std::memcpy(top, bar, 10);
    top[10] = '\0';
    std::memcpy(bottom, bar + 10, 8);
    bottom[8] = '\0';
    wn_putsa(win_month, cell_row[day], cell_col[day], top, ATTR_BAR_TOP);
    wn_putsa(win_month, cell_row[day] + 1, cell_col[day], bottom, ATTR_BAR_BOTTOM);
}

} // namespace

void month_load() {
    ent_load_month(1);
    // strspn equals strlen only when the row is all blanks, so a day is painted if it has a busy
    // mark or an early event.
    for (int d = 1; d <= cal_month_days; ++d)
        if (day_early[d] || std::strspn(day_bar[d], " ") != std::strlen(day_bar[d]))
            bar_draw(d); // days without events keep the grid's blank cell
}

int tag_colour(int background, int text) {
    // Background goes in bits 4-6 and text in bits 0-2; bit 3 makes the text bright and bit 7
    // stays clear. Background 1 with text 4 gives 0x1C.
    return (background & 7) << 4 | (text & 7) | 0x08;
}

int tag_attr(const char *code) {
    int digit[2] = {0, 0};
    // Stops at the terminator, so a short code leaves the missing digit 0. For "81" the digits 8
    // and 1 become 0x09, as tag_colour masks 8 to 0.
    for (int i = 0; i < 2 && code[i] != '\0'; ++i)
        if (code[i] >= '0' && code[i] <= '9')
            digit[i] = code[i] - '0';
    return tag_colour(digit[0], digit[1]);
}

void busy_paint(int day) {
    if (day < 1 || day > 31)
        return;
    // The mark must be in the busy row before bar_draw squeezes that row into the cell.
    busy_mark(day);
    bar_draw(day);
}

void daybar_show() {
    if (!win_daybar)
        return;
    wn_clr(win_daybar);
    // Column 0 is kept for the early-event mark, so the busy row starts at column 1.
    if (day_early[cal_day]) {
        const char mark[2] = {'\x11', '\0'};
        wn_putsa(win_daybar, 0, 0, mark, 0x8A);
    }
    wn_putsa(win_daybar, 0, 1, day_bar[cal_day], attr_bar);
}

void cursor_place() {
    wn_move(win_cursor, cell_row[cal_day] + 1, cell_col[cal_day] + 8);
    wn_clr(win_cursor);
    wn_printf(win_cursor, "%2d", cal_day);
    daybar_show();
}

namespace {

// After a step: the cursor moved, or the whole screen rebuilt when the month changed.
void show_step(bool crossed) {
    if (crossed) {
        month_rebuild();
        daybar_show();
    }
    cursor_place();
}

} // namespace

void cal_next_day(int redraw) {
    // The date changes whatever redraw says; with 0 the screen no longer matches it until the
    // caller redraws or puts the date back, as lst_browse does.
    bool crossed = cal_step_next_day();
    if (redraw)
        show_step(crossed);
}

void cal_prev_day(int redraw) {
    bool crossed = cal_step_prev_day();
    if (redraw)
        show_step(crossed);
}

void cal_next_week() {
    if (cal_step_next_week())
        cursor_place();
}

void cal_prev_week() {
    if (cal_step_prev_week())
        cursor_place();
}

void cal_next_month(int redraw) {
    cal_step_next_month();
    if (redraw) {
        month_rebuild();
        daybar_show();
    }
}

void cal_prev_month(int redraw) {
    cal_step_prev_month();
    if (redraw) {
        month_rebuild();
        daybar_show();
    }
}

void cal_today() {
    // Month 0 makes the cal_refresh_date call inside month_rebuild take today's date, so it must
    // be set first.
    cal_month = 0;
    month_rebuild();
    daybar_show();
}

bool cursor_key(int scan) {
    switch (scan) {
    case SC_UP:
        cal_prev_week();
        return true;
    case SC_PGUP:
        cal_prev_month(1);
        return true;
    case SC_LEFT:
        cal_prev_day(1);
        return true;
    case SC_RIGHT:
        cal_next_day(1);
        return true;
    case SC_DOWN:
        cal_next_week();
        return true;
    case SC_PGDN:
        cal_next_month(1);
        return true;
    default:
        return false;
    }
}

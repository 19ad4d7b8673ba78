// The month calendar screen: its windows, the day-cell positions, drawing, the
// day-bar box and the cursor steps.
#pragma once

#include <cstdint>

struct wn_window;

extern wn_window *win_month;
extern wn_window *win_cursor;
extern wn_window *win_daybar;
extern wn_window *win_menu;

// Screen row and column of the first line / character of day d's cell (1..31).
extern std::int16_t cell_row[32];
extern std::int16_t cell_col[32];

void month_draw();
void month_open_windows();
void month_close_windows();
void month_rebuild();
void daybar_show();
void cursor_place();

void cal_next_day(int redraw);
void cal_prev_day(int redraw);
void cal_next_month(int redraw);
void cal_prev_month(int redraw);
void cal_next_week();
void cal_prev_week();
void cal_today();

// Ends the program abnormally: "Abnormal program termination", status 3. The hook
// runs first (the program closes its files and gives the terminal back there).
[[noreturn]] void abnormal_end();
extern void (*abnormal_end_hook)();

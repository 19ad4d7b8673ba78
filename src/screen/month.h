// The month calendar screen every command runs over: its windows, the day-cell
// positions, drawing with the busy bars, the day-bar box and the cursor steps that
// redraw (the date arithmetic itself is in calendar/date.h).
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
// Loads the month's tables (ent_load_month(1)) and paints every day's busy bar.
void month_load();
// Marks the current entry in day's busy row and paints the day cell's bar.
void busy_paint(int day);
void daybar_show();
void cursor_place();

void cal_next_day(int redraw);
void cal_prev_day(int redraw);
void cal_next_month(int redraw);
void cal_prev_month(int redraw);
void cal_next_week();
void cal_prev_week();
void cal_today();

// The month calendar screen every command runs over: its windows, the day-cell
// positions, drawing with the busy bars, the day-bar box and the cursor steps that
// redraw (the date arithmetic itself is in calendar/date.h).
#pragma once

#include <cstdint>

struct wn_window;

extern wn_window *win_month;  // the grid, rows 0-23, under every other window
extern wn_window *win_cursor; // the cursor day's number, in its cell
extern wn_window *win_daybar; // the cursor day's busy row, under the hour ruler
extern wn_window *win_menu;   // the menu line, row 23

// Screen row and column of the first line / character of day d's cell (1..31).
extern std::int16_t cell_row[32];
extern std::int16_t cell_col[32];

// Draws the cursor month's grid, title and day numbers into win_month (opened the first
// time) and sets cell_row/cell_col; ends the program abnormally when it cannot open.
void month_draw();
// Opens the cursor, day-bar and menu-line windows over the grid; abnormal end on failure.
void month_open_windows();
// Closes those three windows (the grid stays).
void month_close_windows();
// Redraws the whole screen for the cursor date: windows, grid, the month's tables and bars.
void month_rebuild();
// Loads the month's tables (ent_load_month(1)) and paints every day's busy bar.
void month_load();
// Marks the current entry in day's busy row and paints the day cell's bar.
void busy_paint(int day);
// Shows the cursor day's busy row (and the early-event mark) in win_daybar.
void daybar_show();
// Moves win_cursor to the cursor day's cell and refreshes the day-bar box.
void cursor_place();

// Screen attribute of a day tag in colours background and text (0-7): the text always
// bright, never blinking.
int tag_colour(int background, int text);
// Screen attribute of a stored tag colour code, as SCAN and TAGS both show it: the
// first character the background, the second the text. A digit names its colour (8
// and 9 fold onto 0 and 1, as no background is bright); a blank, any other character
// or a missing one counts as 0. So every code TAGS writes ("00" to "77") keeps its
// colours, and codes other tools wrote (" 5", "81") show alike everywhere.
int tag_attr(const char *code);

// Cursor steps. With redraw 0 they only change the date (as the browser steps through
// days); with redraw they move the cursor, or rebuild the screen when the month changes.
void cal_next_day(int redraw);
void cal_prev_day(int redraw);
void cal_next_month(int redraw); // to the 1st
void cal_prev_month(int redraw); // to the last day
// A week on or back within the month, cursor moved; nothing at the month's edge.
void cal_next_week();
void cal_prev_week();
// Back to today's date, the screen rebuilt.
void cal_today();
// The step of a cursor key (Left/Right a day, Up/Down a week, PgUp/PgDn a month), drawn;
// false, and nothing done, for any other scan code.
bool cursor_key(int scan);

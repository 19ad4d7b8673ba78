// The month screen for a date on a fresh kit, drawn as start-up does it, for the tests
// of everything that runs over it. The calendar files in force are used as they are.
#pragma once

// month_draw and month_load for the date with menu_set = menu; with
// open_windows also the cursor, day-bar and menu windows.
void month_screen_show(int year, int month, int day, int menu, bool open_windows);
// Closes the windows of the month screen.
void month_screen_close();

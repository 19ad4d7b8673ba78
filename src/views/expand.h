// EXPAND: three months at a glance, each day coloured by its number of timed events.
#pragma once

#include "screen/command.h"

struct wn_window;

void cmd_expand();
// Draws the frame, title and day numbers of the month in cal_month/cal_year into box;
// leaves cal_day, cal_first_weekday and cal_month_days set for that month.
void month_box(wn_window *box);
extern const cmd_entry cmd_expand_entry;

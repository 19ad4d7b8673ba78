// The cursor date and the values derived from it, the day and month names, and the
// cursor steps that change the date without drawing (screen/month.h draws them).
#pragma once

#include <cstdint>

extern std::int16_t cal_year;
extern std::int16_t cal_month; // 0 makes the next cal_refresh_date take today's date
extern std::int16_t cal_day;
extern std::int16_t cal_first_weekday; // 1 = Sunday .. 7 = Saturday
extern std::int16_t cal_weekday;
extern std::int16_t cal_month_days;

extern const char *const cal_day_names[8];    // [1] = "Sunday"
extern const char *const cal_month_names[13]; // [1] = "January"
// The name of weekday 1..7 / month 1..12; "" outside them.
const char *cal_day_name(int weekday);
const char *cal_month_name(int month);

// Length of month m (1..12) of year y, by the calendar's leap rule (every fourth year).
int cal_days_in(int y, int m);

// Recompute the derived values; with cal_month 0 take today's date first.
void cal_refresh_date();

// To the 1st of the next month / the last day of the previous month.
void cal_step_next_month();
void cal_step_prev_month();
// One day on or back; true when the step crossed into another month.
bool cal_step_next_day();
bool cal_step_prev_day();
// Seven days on or back within the month; false (date unchanged) when that would leave it.
bool cal_step_next_week();
bool cal_step_prev_week();

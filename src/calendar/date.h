// The cursor date and the values derived from it, with the day and month names.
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

// Length of month m (1..12) of year y, by the calendar's leap rule (every fourth year).
int cal_days_in(int y, int m);

// Recompute the derived values; with cal_month 0 take today's date first.
void cal_refresh_date();

// The cursor date and its derived values. The weekday formula counts every fourth
// year as a leap year, which matches the Gregorian calendar from March 1900 to
// December 2099.
#include "calendar/date.h"

#include "platform/platform.h"

// Keeps one cursor date in shared globals, together with the weekday and month length derived from
// it. A full refresh recomputes the derived values from year and month and pulls the day into
// range. Steps within a month adjust only what changes, while a step across a month's end goes
// through the refresh. Code that sets the year or month directly must refresh before stepping,
// since the steps rely on the derived values.
std::int16_t cal_year = 0;
std::int16_t cal_month = 0;
std::int16_t cal_day = 1;
std::int16_t cal_first_weekday = 1;
std::int16_t cal_weekday = 1;
std::int16_t cal_month_days = 31;

const char *const cal_day_names[8] = {"",          "Sunday",   "Monday", "Tuesday",
                                      "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const cal_month_names[13] = {"",        "January",  "February", "March",  "April",
                                         "May",     "June",     "July",     "August", "September",
                                         "October", "November", "December"};

namespace {

constexpr int common_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int leap_days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const int *month_table(int y) {
    return y % 4 == 0 ? leap_days : common_days;
}

} // namespace

const char *cal_day_name(int weekday) {
    return weekday >= 1 && weekday <= 7 ? cal_day_names[weekday] : "";
}

const char *cal_month_name(int month) {
    return month >= 1 && month <= 12 ? cal_month_names[month] : "";
}

int cal_days_in(int y, int m) {
    if (m < 1 || m > 12)
        return 31;
    return month_table(y)[m];
}

void cal_refresh_date() {
    // Month 0 asks for today's date, so the month steps must wrap to 1 or 12 and never leave 0
    // here.
    if (cal_month == 0) {
        plat_date today = plat_today();
        cal_year = static_cast<std::int16_t>(today.year);
        cal_month = static_cast<std::int16_t>(today.month);
        cal_day = static_cast<std::int16_t>(today.day);
    }
    if (cal_month < 1 || cal_month > 12)
        cal_month = 1;
    const int *len = month_table(cal_year);
    std::int32_t y = cal_year;
    std::int32_t n = 0;
    for (int m = 1; m < cal_month; ++m)
        n += len[m];
    // Counts days so that the remainder by 7 gives 1 for Sunday: March 2024 has 60 days before it,
    // n becomes 739311, the remainder is 6, and the 1st is a Friday.
    n += 1 + 365 * y + (y - 1) / 4;
    // The century term is cut to a whole number, 15 for all years from 1900 to 2099.
    n -= static_cast<std::int32_t>(0.75 * (y / 100 + 1));
    int first = n % 7;
    if (first <= 0)
        first += 7; // a remainder of 0 is Saturday; negative years wrap the same way
    cal_first_weekday = static_cast<std::int16_t>(first);
    cal_month_days = static_cast<std::int16_t>(len[cal_month]);
    if (cal_day < 1)
        cal_day = 1;
    // A day carried over from a longer month is cut back, so 31 becomes 30 in April.
    if (cal_day > cal_month_days)
        cal_day = cal_month_days;
    cal_weekday = static_cast<std::int16_t>((cal_first_weekday - 1 + cal_day - 1) % 7 + 1);
}

namespace {

void step_weekday(int by) {
    // Adding 7 keeps the remainder from going negative: one day back from Sunday (1) gives 6 % 7 +
    // 1 = 7, Saturday.
    cal_weekday = static_cast<std::int16_t>((cal_weekday - 1 + by + 7) % 7 + 1);
}

} // namespace

void cal_step_next_month() {
    if (cal_month >= 12) {
        cal_month = 1;
        ++cal_year;
    } else {
        ++cal_month;
    }
    cal_day = 1;
    cal_refresh_date();
}

void cal_step_prev_month() {
    if (cal_month <= 1) {
        cal_month = 12;
        --cal_year;
    } else {
        --cal_month;
    }
    cal_refresh_date();
    // The last day is known only after the refresh, which worked out the weekday for the old day,
    // so it is computed again.
    cal_day = cal_month_days;
    cal_weekday = static_cast<std::int16_t>((cal_first_weekday - 1 + cal_day - 1) % 7 + 1);
}

// True tells the caller that the month changed.
bool cal_step_next_day() {
    if (cal_day >= cal_month_days) {
        cal_step_next_month();
        return true;
    }
    ++cal_day;
    step_weekday(1);
    return false;
}

bool cal_step_prev_day() {
    if (cal_day <= 1) {
        cal_step_prev_month();
        return true;
    }
    --cal_day;
    step_weekday(-1);
    return false;
}

bool cal_step_next_week() {
    // The week steps stay inside the month: in one of 31 days, 24 moves to 31 but 25 is refused
    // with nothing changed. The weekday needs no update after seven days.
    if (cal_day + 7 > cal_month_days)
        return false;
    cal_day = static_cast<std::int16_t>(cal_day + 7);
    return true;
}

bool cal_step_prev_week() {
    if (cal_day - 7 < 1)
        return false;
    cal_day = static_cast<std::int16_t>(cal_day - 7);
    return true;
}

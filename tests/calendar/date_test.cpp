// The cursor date's derived values against known calendars.
#include "calendar/date.h"
#include "platform/platform.h"
#include "support/today.h"

#include <gtest/gtest.h>

namespace {

struct date_case {
    int year, month, day;
    int first_weekday, weekday, month_days;
};

const date_case date_cases[] = {
    {1989, 1, 1, 1, 1, 31}, // a Sunday
    {1900, 2, 1, 4, 4, 29}, // one day early, and a 29th day, before March 1900
    {1900, 3, 1, 5, 5, 31}, // Thursday, as the Gregorian calendar has it
    {1988, 2, 10, 2, 4, 29},  {1989, 2, 28, 4, 3, 28},  {1992, 2, 1, 7, 7, 29},
    {2000, 2, 29, 3, 3, 29},  // first day a Tuesday
    {1999, 12, 31, 4, 6, 31}, // Wednesday the 1st, Friday the 31st
    {1989, 12, 25, 6, 2, 31}, {2026, 12, 22, 3, 3, 31}, {2099, 12, 31, 3, 5, 31},
};

TEST(Date, DerivedValuesMatchTheCalendar) {
    for (const date_case &c : date_cases) {
        cal_year = static_cast<std::int16_t>(c.year);
        cal_month = static_cast<std::int16_t>(c.month);
        cal_day = static_cast<std::int16_t>(c.day);
        cal_refresh_date();
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(cal_first_weekday, c.first_weekday);
        EXPECT_EQ(cal_weekday, c.weekday);
        EXPECT_EQ(cal_month_days, c.month_days);
    }
}

TEST(Date, MonthZeroTakesTodayFromTheClock) {
    today_scope today({2026, 12, 22});
    cal_year = 1800;
    cal_month = 0;
    cal_day = 31;
    cal_refresh_date();
    EXPECT_EQ(cal_year, 2026);
    EXPECT_EQ(cal_month, 12);
    EXPECT_EQ(cal_day, 22);
    EXPECT_EQ(cal_weekday, 3); // a Tuesday
    EXPECT_STREQ(cal_day_names[cal_weekday], "Tuesday");
    EXPECT_STREQ(cal_month_names[cal_month], "December");
}

} // namespace

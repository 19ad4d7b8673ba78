// SCAN on the recording key-script driver over the month screen of November 1989
// (the 1st a Wednesday, 30 days): the week picture, the week steps and their limits,
// the early mark, tag colours, days past the month end and the screen put back.
#include "views/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/command.h"
#include "screen/month.h"
#include "support/calfiles.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "views/recorded.h"

namespace {

// The window's interior starts at screen row 2, column 1: window row r of a week day
// is screen row r + 2.
constexpr int ROW0 = 2;
constexpr int COL0 = 1;

char char_at(const script_driver &s, std::size_t i, int row, int col) {
    return static_cast<char>(s.cell_at(i, row, col) & 0xFF);
}

// len characters from window row `row`, column col (ASCII only).
std::string text_at(const script_driver &s, std::size_t i, int row, int col, int len) {
    std::string t;
    for (int c = 0; c < len; ++c)
        t += char_at(s, i, row, COL0 + col + c);
    return t;
}

// Screen row of weekday w (1 = Sunday) in the scan window.
int day_row(int weekday) {
    return ROW0 + 2 * weekday;
}

class Scan : public ::testing::Test {
  protected:
    cal_files cal;
    std::string before;

    // November 1989 on the month screen with the cursor on day, menu 1 in force.
    void show(int day) {
        month_screen_show(1989, 11, day, 1, true);
        before = screen_rows(0, 24);
    }
    void TearDown() override { kit_reset(); }
};

const char first_week[] =
    R"(╔════════════════════════════════════════════════════════════════════════════╗
║   DAY       DATE       TAGS      M - 6   8   0   N   2   4   6   8   0   M ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Sunday                                                                     ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Monday                                                                     ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Tuesday                                                                    ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Wednesday     1      Meeting                                               ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Thursday      2                   Yes                                      ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Friday        3                       ▐█▌                                  ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║ Saturday      4      Birthday              ▐█▌                             ║
║                                  ╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡ ║
║   DAY       DATE       TAGS      M - 6   8   0   N   2   4   6   8   0   M ║
║                                                                            ║
║                    PgDn = Next Week    PgUp = Previous Week                ║
║                                                                            ║
╚════════════════════════════════════════════════════════════════════════════╝)";

} // namespace

TEST_F(Scan, FirstWeekOfAWednesdayMonthFromTheTablesAlone) {
    ASSERT_NE(cal_add_tag("19891101", "Meeting", "70"), 0);
    ASSERT_NE(cal_add_event("19891102", "0530", "0600", "Early train"), 0);
    ASSERT_NE(cal_add_event("19891103", "0630", "0730", "Breakfast"), 0);
    ASSERT_NE(cal_add_tag("19891104", "Birthday", "14"), 0);
    ASSERT_NE(cal_add_event("19891104", "0900", "1000", "Party"), 0);
    show(2);
    // Everything SCAN shows comes from the month tables: with the files closed the
    // picture is the same.
    cal.close();

    script_driver keys("X");
    cmd_run(&cmd_scan_entry);
    ASSERT_EQ(keys.keys_read(), 1u);
    EXPECT_EQ(rows_of(keys.screen_at(0), 1, 22), first_week);

    // Headers in 0x4F, early mark and bar in attr_bar, tags in their colours: code 70
    // is grey background, bright black; code 14 blue background, bright red.
    for (int row : {ROW0, ROW0 + 16})
        for (int c = 0; c < 76; ++c)
            ASSERT_EQ(attr_at(keys, 0, row, COL0 + c), 0x4F) << "row " << row << " col " << c;
    // A label is its 10 characters, blank-padded.
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(attr_at(keys, 0, day_row(4), COL0 + 22 + c), 0x78) << c;
        EXPECT_EQ(attr_at(keys, 0, day_row(7), COL0 + 22 + c), 0x1C) << c;
    }
    EXPECT_EQ(attr_at(keys, 0, day_row(7), COL0 + 32), 0x07);
    EXPECT_EQ(attr_at(keys, 0, day_row(5), COL0 + 35), attr_bar);
    EXPECT_EQ(attr_at(keys, 0, day_row(6), COL0 + 39), attr_bar);
    EXPECT_EQ(attr_at(keys, 0, day_row(6), COL0 + 74), attr_bar);

    // The active-command highlight leaves only SCAN on the menu line meanwhile.
    EXPECT_EQ(screen_row_of(keys.screen_at(0), 23), std::string(17, ' ') + "SCAN");
    EXPECT_EQ(screen_rows(0, 24), before);
    EXPECT_EQ(cal_day, 2);
    EXPECT_EQ(cal_weekday, 5);
}

// Codes another tool wrote show as TAGS shows them (screen/month.h, tag_attr): " 5"
// bright magenta on black, "81" bright blue on black, never blinking.
TEST_F(Scan, TagCodesOtherToolsWroteShowAsInTags) {
    ASSERT_NE(cal_add_tag("19891101", "Spaced", " 5"), 0);
    ASSERT_NE(cal_add_tag("19891102", "Eighty", "81"), 0);
    show(2);
    script_driver keys("X");
    cmd_run(&cmd_scan_entry);
    EXPECT_EQ(attr_at(keys, 0, day_row(4), COL0 + 22), 0x0D);
    EXPECT_EQ(attr_at(keys, 0, day_row(5), COL0 + 22), 0x09);
}

TEST_F(Scan, WeekStepsStopAtTheMonthsFirstAndLastWeek) {
    show(2);
    // PgUp on the first week, then PgDn five times: the 5th, 12th, 19th and 26th
    // Sundays, the last twice; then PgUp back one week.
    script_driver keys("V N N N N N V E");
    cmd_run(&cmd_scan_entry);
    ASSERT_EQ(keys.keys_read(), 8u);
    auto sunday = [&](std::size_t i) { return screen_row_of(keys.screen_at(i), day_row(1)); };
    EXPECT_EQ(keys.screen_at(1), keys.screen_at(0));
    EXPECT_EQ(sunday(0), "║ Sunday" + std::string(69, ' ') + "║");
    EXPECT_EQ(text_at(keys, 0, day_row(7), 14, 2), " 4");
    const char *const sundays[] = {" 5", "12", "19", "26", "26", "19"};
    for (std::size_t i = 2; i <= 7; ++i)
        EXPECT_EQ(text_at(keys, i, day_row(1), 14, 2), sundays[i - 2]) << "key " << i;
    EXPECT_EQ(keys.screen_at(6), keys.screen_at(5));
    // The last week: Thursday the 30th, then two days of December left empty.
    EXPECT_EQ(text_at(keys, 5, day_row(5), 14, 2), "30");
    EXPECT_EQ(screen_row_of(keys.screen_at(5), day_row(6)),
              "║ Friday" + std::string(69, ' ') + "║");
    EXPECT_EQ(screen_rows(0, 24), before);
    EXPECT_EQ(cal_day, 2);
}

// February 1987 runs from a Sunday to a Saturday: no step leads to a week of another month.
TEST_F(Scan, WeekStepsStopAtAMonthOfWholeWeeks) {
    month_screen_show(1987, 2, 1, 1, true);
    script_driver keys("V N N N N E");
    cmd_run(&cmd_scan_entry);
    ASSERT_EQ(keys.keys_read(), 6u);
    const char *const sundays[] = {" 1", " 1", " 8", "15", "22", "22"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(text_at(keys, i, day_row(1), 14, 2), sundays[i]) << "key " << i;
    EXPECT_EQ(text_at(keys, 5, day_row(7), 14, 2), "28");
}

TEST_F(Scan, SaturdayPastTheMonthEndIsBlankAfterPgDn) {
    ASSERT_NE(cal_add_event("19891125", "0500", "2400", "All day"), 0);
    ASSERT_NE(cal_add_tag("19891125", "Holiday", "47"), 0);
    show(20);
    script_driver keys("N X");
    cmd_run(&cmd_scan_entry);
    ASSERT_EQ(keys.keys_read(), 2u);
    const int row = day_row(7);
    // The 25th: date, tag, early mark and a bar up to the midnight cell.
    EXPECT_EQ(char_at(keys, 0, row, COL0 + 22), 'H');
    EXPECT_EQ(attr_at(keys, 0, row, COL0 + 22), 0x4F);
    EXPECT_EQ(char_at(keys, 0, row, COL0 + 35), 'Y');
    EXPECT_EQ(char_at(keys, 0, row, COL0 + 74), '\xDD'); // 24:00 ends in the left half
    // December 2nd does not belong to the month: columns 14 to 74 hold blanks only.
    for (int c = 14; c <= 74; ++c) {
        ASSERT_EQ(keys.cell_at(1, row, COL0 + c), 0x0720u) << "col " << c;
    }
    EXPECT_EQ(screen_row_of(keys.screen_at(1), row), "║ Saturday" + std::string(67, ' ') + "║");
}

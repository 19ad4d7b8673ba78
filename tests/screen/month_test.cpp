// The month screen drawn on the headless driver, and the cursor steps.
#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/tempdir.h"
#include "support/today.h"
#include "ui/kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The month screen without calendar files: every bar is empty.
void show_month(int year, int month, int day) {
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    month_screen_show(year, month, day, 1, true);
}

// The month screen of December 1989 with empty bars, rows 0 to 23; shared with the
// end-to-end run.
std::string december_1989() {
    // The last character, the newline that ends the file, is cut off because screen_rows puts
    // newlines between rows only.
    std::string text = read_file(fixture("december1989.txt"));
    return text.substr(0, text.size() - 1);
}

TEST(Month, December1989MatchesThePicture) {
    show_month(1989, 12, 25);
    EXPECT_EQ(screen_rows(0, 23), december_1989());
    EXPECT_EQ(screen_row(24), "");
}

// A run of len cells in one row that share an attribute.
struct span {
    int row, col, len, attr;
};

TEST(Month, December1989Attributes) {
    show_month(1989, 12, 25);
    // The cursor covers just the two cells of the number, so the blanks before it in the same day
    // cell keep the grid's 0x07. A dimmed label is 0x47, which is 0x4F without the bright bit
    // 0x08.
    const span spans[] = {
        {0, 8, 55, 0x4F},  // banner
        {1, 33, 14, 0x0E}, // title
        {2, 0, 80, 0x07},  // grid
        {18, 20, 2, 0x70}, // cursor on the 25th (Monday, fifth row)
        {18, 18, 2, 0x07}, // the cell's blanks before the number
        {23, 0, 1, 0x07},  // key number
        {23, 1, 6, 0x4F},  // HELP
        {23, 49, 6, 0x4F}, // PRINT
        {23, 57, 6, 0x47}, // SELECT, dimmed
        {23, 65, 6, 0x47}, // SEARCH, dimmed
        {23, 73, 5, 0x4F}, // EXIT
    };
    for (const span &s : spans) {
        SCOPED_TRACE(testing::Message() << "row " << s.row << " col " << s.col);
        EXPECT_TRUE(attr_span(s.row, s.col, s.len, s.attr));
    }
}

// Each entry takes eight cells, the key number first and the label after it, so label k starts at
// column (k - 1) * 8 + 1. Columns 57 and 65 are therefore labels 8 and 9, dimmed from 0x1F to
// 0x17.
TEST(Month, MenuTwoUsesBlueLabels) {
    show_month(1989, 12, 25);
    menu_draw(0);
    EXPECT_EQ(screen_row(23), "1SCHEDL 2CANCEL 3CUT    4PASTE  5RESCHD 6EDIT   7EXTEND 8MEETNG "
                              "9RSVP  10EXIT");
    EXPECT_TRUE(attr_span(23, 1, 6, 0x1F));
    EXPECT_TRUE(attr_span(23, 57, 6, 0x17));
    EXPECT_TRUE(attr_span(23, 65, 6, 0x17));
}

// Day cells are 11 columns and 3 rows apart, starting at row 5, column 1. December 1, 1989 was a
// Friday, the sixth column: 1 + 5 * 11 = 56. The 31st is a Sunday in the sixth week: row 5 + 5 * 3
// = 20, column 1. Both tables are indexed by the day itself.
TEST(Month, DayCellPositions) {
    show_month(1989, 12, 1);
    EXPECT_EQ(cell_row[1], 5);
    EXPECT_EQ(cell_col[1], 56);
    EXPECT_EQ(cell_row[30], 17);
    EXPECT_EQ(cell_col[30], 67);
    EXPECT_EQ(cell_row[31], 20);
    EXPECT_EQ(cell_col[31], 1);
    // The number stands one row below the top of its cell. rfind with position 0 tests whether the
    // row starts with the text.
    EXPECT_EQ(screen_row(21).rfind("║        31│", 0), 0u);
}

// This February starts on a Sunday and has 28 days, so the numbers end in the fourth week, at row
// 6 + 3 * 3 = 15. The rows of the last two weeks must hold no digit.
TEST(Month, February1987HasFourFullWeeks) {
    show_month(1987, 2, 1);
    EXPECT_EQ(screen_row(6), "║         1│         2│         3│         4│         5│         6│"
                             "         7║");
    EXPECT_EQ(screen_row(15), "║        22│        23│        24│        25│        26│        27│"
                              "        28║");
    for (int r = 17; r <= 21; ++r) {
        std::string row = screen_row(r);
        SCOPED_TRACE(r);
        EXPECT_EQ(row.find_first_of("0123456789"), std::string::npos);
    }
}

// The step is a plain function pointer, which the lambdas in the table convert to because they
// capture nothing.
struct step_case {
    const char *name;
    int year, month, day;
    void (*step)();
    int want_year, want_month, want_day, want_weekday;
};

// A month forward lands on day 1 and a month back on the last day, so March 15 leads to February
// 29 in 1988 and 28 in 1989. Week steps stay inside the month: 24 + 7 = 31 moves, while 25 + 7 =
// 32 and 7 - 7 = 0 leave the day alone.
const step_case step_cases[] = {
    {"Right on the last day", 1989, 12, 31, [] { cal_next_day(1); }, 1990, 1, 1, 2},
    {"Left on day 1", 1990, 1, 1, [] { cal_prev_day(1); }, 1989, 12, 31, 1},
    {"PgDn in December", 1989, 12, 15, [] { cal_next_month(1); }, 1990, 1, 1, 2},
    {"PgUp in January", 1990, 1, 15, [] { cal_prev_month(1); }, 1989, 12, 31, 1},
    {"PgUp on 15 March", 1988, 3, 15, [] { cal_prev_month(1); }, 1988, 2, 29, 2},
    {"PgUp on 15 March, common year", 1989, 3, 15, [] { cal_prev_month(1); }, 1989, 2, 28, 3},
    {"Down on 25 May", 1989, 5, 25, [] { cal_next_week(); }, 1989, 5, 25, 5},
    {"Down on 24 May", 1989, 5, 24, [] { cal_next_week(); }, 1989, 5, 31, 4},
    {"Up on 7 May", 1989, 5, 7, [] { cal_prev_week(); }, 1989, 5, 7, 1},
    {"Up on 8 May", 1989, 5, 8, [] { cal_prev_week(); }, 1989, 5, 1, 2},
    {"Right mid-month", 1989, 5, 13, [] { cal_next_day(1); }, 1989, 5, 14, 1},
};

TEST(Month, CursorSteps) {
    for (const step_case &c : step_cases) {
        SCOPED_TRACE(c.name);
        show_month(c.year, c.month, c.day);
        c.step();
        EXPECT_EQ(cal_year, c.want_year);
        EXPECT_EQ(cal_month, c.want_month);
        EXPECT_EQ(cal_day, c.want_day);
        EXPECT_EQ(cal_weekday, c.want_weekday);
        // The cursor window stands on the new day's number.
        int r = cell_row[cal_day] + 1, col = cell_col[cal_day] + 8;
        EXPECT_EQ(screen_attr(r, col), attr_cursor);
        EXPECT_EQ(screen_attr(r, col + 1), attr_cursor);
        char num[8];
        // The number is right-aligned in two places, so for day 1 the first cell must hold a
        // blank.
        std::snprintf(num, sizeof num, "%2d", cal_day);
        EXPECT_EQ(scr_read_cell(0, r, col) & 0xFF, static_cast<unsigned char>(num[0]));
        EXPECT_EQ(scr_read_cell(0, r, col + 1) & 0xFF, static_cast<unsigned char>(num[1]));
    }
}

// With argument 0 the date still crosses into January 1990, but nothing is drawn, so the screen
// goes on showing December.
TEST(Month, StepsWithoutRedrawLeaveTheScreen) {
    show_month(1989, 12, 31);
    std::string before = screen_rows(0, 24);
    cal_next_day(0);
    EXPECT_EQ(cal_month, 1);
    EXPECT_EQ(cal_year, 1990);
    EXPECT_EQ(screen_rows(0, 24), before);
}

TEST(Month, HomeReturnsToToday) {
    // The date of today is fixed before cal_today asks for it and holds until the end of the
    // block.
    today_scope today({1990, 3, 9});
    show_month(1989, 12, 31);
    cal_today();
    EXPECT_EQ(cal_year, 1990);
    EXPECT_EQ(cal_month, 3);
    EXPECT_EQ(cal_day, 9);
    // The title is centred in 80 columns: (80 - 11) / 2 rounds down to 34.
    EXPECT_EQ(screen_row(1).find("March, 1990"), 34u);
}

TEST(Month, EarlyEventMarkBlinksInTheDayBar) {
    show_month(1989, 12, 25);
    day_early[25] = true;
    daybar_show();
    // The low byte 0x11 is the character, the high byte 0x8A its attribute with the blink bit
    // 0x80. Once the flag is cleared the cell returns to a blank in 0x07, and later tests find the
    // flag unset.
    EXPECT_EQ(scr_read_cell(0, 20, 35), 0x8A11);
    day_early[25] = false;
    daybar_show();
    EXPECT_EQ(scr_read_cell(0, 20, 35), 0x0720);
}

} // namespace

namespace {

// Every two-character code: both characters read by position, a digit its colour (8
// and 9 folded onto 0 and 1), anything else 0; bright text, never blinking. The codes
// TAGS writes, "00" to "77", give background * 16 + text + 8.
TEST(TagAttr, EveryTwoCharacterCode) {
    auto colour = [](int ch) { return ch >= '0' && ch <= '9' ? (ch - '0') & 7 : 0; };
    // The first character starts at 1, since a zero there would end the string at once; the empty
    // code is in the table below. The second may be 0, which makes a code of one character.
    for (int a = 1; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const char code[3] = {static_cast<char>(a), static_cast<char>(b), '\0'};
            // The shift binds tighter than the bitwise or, so "45" gives 0x40 | 0x05 | 0x08 =
            // 0x4D.
            EXPECT_EQ(tag_attr(code), colour(a) << 4 | colour(b) | 0x08)
                << "code " << a << "," << b;
        }
    // These are fixed results, independent of the formula above: "99" folds to 1 and 1, giving
    // 0x19, and in "x3" the letter counts as 0, giving 0x0B.
    const struct {
        const char *code;
        int attr;
    } cases[] = {{"17", 0x1F}, {"45", 0x4D}, {"00", 0x08}, {"07", 0x0F}, {"70", 0x78},
                 {"77", 0x7F}, {" 5", 0x0D}, {"5 ", 0x58}, {"81", 0x09}, {"99", 0x19},
                 {"  ", 0x08}, {"", 0x08},   {"4", 0x48},  {"x3", 0x0B}};
    for (const auto &c : cases)
        EXPECT_EQ(tag_attr(c.code), c.attr) << "'" << c.code << "'";
}

} // namespace

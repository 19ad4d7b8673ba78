// Busy rows and day-cell bars: the worked spans, the early mark, clipping at 24:00 and
// unreadable times, and the bar painted into the month screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/month.h"
#include "ui/kit.h"

namespace {

// The day whose row most tests here mark; days 4 and 6 beside it serve as neighbours that must
// stay blank.
constexpr int DAY = 5;

// Cells written as '.', 'L' (left half), 'R' (right half), 'F' (full).
char symbol(char c) {
    // Without the cast, codes above 127 are negative where plain char is signed, and no block case
    // would match. An unexpected byte becomes '?', so a comparison with a pattern fails visibly.
    switch (static_cast<unsigned char>(c)) {
    case 32:
        return '.';
    case 221:
        return 'L';
    case 222:
        return 'R';
    case 219:
        return 'F';
    default:
        return '?';
    }
}

std::string symbols(const char *cells, int n) {
    std::string s;
    for (int k = 0; k < n; ++k)
        s += symbol(cells[k]);
    return s;
}

// "5R 6F 7L" or "0-34F 35L" into n symbols, blanks elsewhere.
std::string pattern(const char *cells, int n) {
    // For "0-34F 35L", strtol stops at '-', the second call reads 34 and stops at 'F', and cells 0
    // to 34 take that letter; the next round sets cell 35. Numbers index s directly, so they must
    // stay below n. An empty string gives only blanks.
    std::string s(static_cast<std::size_t>(n), '.');
    const char *p = cells;
    while (*p) {
        char *q;
        long from = std::strtol(p, &q, 10);
        long to = from;
        if (*q == '-')
            to = std::strtol(q + 1, &q, 10);
        for (long k = from; k <= to; ++k)
            s[static_cast<std::size_t>(k)] = *q;
        p = q + 1;
        while (*p == ' ')
            ++p;
    }
    return s;
}

// Marks add to what the row already holds, so a test blanks the row, its terminator and the early
// flag before the first span.
void blank_day(int day) {
    std::memset(day_bar[day], ' ', 36);
    day_bar[day][36] = '\0';
    day_early[day] = false;
}

// busy_mark takes its times from the shared ent_cur and only the day as an argument, so both
// fields must be filled first.
void mark(const char *begin, const char *end) {
    std::strcpy(ent_cur.begin, begin);
    std::strcpy(ent_cur.end, end);
    busy_mark(DAY);
}

struct busy_case {
    const char *name;
    // An empty {} leaves both pointers null, which is how a case says that it has one span.
    const char *spans[2][2]; // begin, end; a second span when its begin is set
    const char *cells;
    const char *bar;
    // Expected for begins before the first cell, even when nothing is drawn, as with 5:00-6:00.
    bool early;
};

// Cell k is the half hour centred on 6:30 plus k half hours. Cell 5 runs from 8:45 to 9:15, so
// 9:00-10:00 books its right half, all of cell 6 and the left half of cell 7. Bar character n is
// the hour starting at 6:30 plus n hours: 9:00-9:30 gives 2R and 9:30-10:00 gives 3L. A later span
// replaces the symbol of a cell it shares, so 5R followed by 5L leaves 5L.
const busy_case busy_cases[] = {
    {"9:00-10:00", {{"0900", "1000"}, {}}, "5R 6F 7L", "2R 3L", false},
    {"6:30-7:30", {{"0630", "0730"}, {}}, "0R 1F 2L", "0F", false},
    {"9:00-9:05", {{"0900", "0905"}, {}}, "5R", "2R", false},
    {"8:50-8:55", {{"0850", "0855"}, {}}, "5L", "2L", false},
    {"5:00-6:00 early, nothing drawn", {{"0500", "0600"}, {}}, "", "", true},
    {"6:00-7:00 early", {{"0600", "0700"}, {}}, "0F 1L", "0L", true},
    {"23:00-24:00", {{"2300", "2400"}, {}}, "33R 34F 35L", "16R 17L", false},
    // 9:20 belongs to cell 6; the full cell 6 fills the left half of bar character 3.
    {"9:00-9:10 and 9:20-9:40", {{"0900", "0910"}, {"0920", "0940"}}, "5R 6F", "2R 3L", false},
    {"9:00-9:10 then 8:50-8:55", {{"0900", "0910"}, {"0850", "0855"}}, "5L", "2L", false},
    // A full even cell books both quarter hours around 7:30.
    {"7:15-7:45 full even cell", {{"0715", "0745"}, {}}, "2F", "0R 1L", false},
    {"9:00-9:40 ends in a full even cell", {{"0900", "0940"}, {}}, "5R 6F", "2R 3L", false},
    {"9:30-9:40", {{"0930", "0940"}, {}}, "6R", "3L", false},
    {"a whole day", {{"0000", "2400"}, {}}, "0-34F 35L", "0-16F 17L", true},
    {"past midnight clipped", {{"2300", "2430"}, {}}, "33R 34F 35F", "16R 17F", false},
    {"end 9999 clipped", {{"2330", "9999"}, {}}, "34R 35F", "17F", false},
    {"begin after the last cell", {{"9999", "9999"}, {}}, "", "", false},
    {"begin 24:00", {{"2400", "2400"}, {}}, "35L", "17L", false},
    {"unreadable begin", {{"9x00", "1000"}, {}}, "", "", false},
    {"unreadable end", {{"0900", "TAGS"}, {}}, "", "", false},
};

} // namespace

TEST(Busy, MarksAndSqueezesTheWorkedSpans) {
    for (const busy_case &c : busy_cases) {
        SCOPED_TRACE(c.name);
        blank_day(DAY);
        mark(c.spans[0][0], c.spans[0][1]);
        if (c.spans[1][0])
            mark(c.spans[1][0], c.spans[1][1]);
        EXPECT_EQ(symbols(day_bar[DAY], 36), pattern(c.cells, 36));
        EXPECT_EQ(day_bar[DAY][36], '\0');
        EXPECT_EQ(day_early[DAY], c.early);
        char bar[19];
        std::memset(bar, ' ', 18);
        bar[18] = '\0';
        // The squeeze turns 36 cells into 18 characters in the caller's buffer, which starts blank
        // and must keep its terminator.
        busy_squeeze(DAY, bar);
        EXPECT_EQ(symbols(bar, 18), pattern(c.bar, 18));
        EXPECT_EQ(bar[18], '\0');
    }
}

TEST(Busy, LeavesOtherDaysAlone) {
    blank_day(DAY - 1);
    blank_day(DAY + 1);
    blank_day(DAY);
    // The widest span, clipped at the end of the row, is the one that would show a spill into a
    // neighbouring row.
    mark("0000", "9999");
    EXPECT_EQ(symbols(day_bar[DAY - 1], 36), std::string(36, '.'));
    EXPECT_EQ(symbols(day_bar[DAY + 1], 36), std::string(36, '.'));
    EXPECT_FALSE(day_early[DAY + 1]);
}

TEST(Busy, IgnoresDaysOutsideTheMonthTable) {
    std::strcpy(ent_cur.begin, "0900");
    std::strcpy(ent_cur.end, "1000");
    char bar[19] = "                  ";
    // Days run from 1 to 31; the calls with other numbers must return before they index a table,
    // and the squeeze must leave the caller's bar as it was.
    busy_mark(0);
    busy_mark(32);
    busy_mark(-1);
    busy_squeeze(40, bar);
    busy_paint(99);
    EXPECT_STREQ(bar, "                  ");
}

TEST(Busy, PaintWithoutMonthWindowOnlyMarks) {
    kit_reset();
    win_month = nullptr;
    blank_day(DAY);
    std::strcpy(ent_cur.begin, "0900");
    std::strcpy(ent_cur.end, "1000");
    // With no window the cells are still booked, while the screen stays blank.
    busy_paint(DAY);
    EXPECT_EQ(symbols(day_bar[DAY], 36), pattern("5R 6F 7L", 36));
    for (int r = 0; r < SCR_ROWS; ++r)
        for (int c = 0; c < SCR_COLS; ++c)
            ASSERT_EQ(scr_cells[r][c] & 0xFF, ' ');
}

TEST(Busy, PaintDrawsTheBarIntoTheDayCell) {
    kit_reset();
    win_month = nullptr;
    cal_year = 1989;
    cal_month = 12;
    cal_day = 1;
    cal_refresh_date();
    month_draw();
    ASSERT_NE(win_month, nullptr);
    // Monday 4 December 1989: second week row, Monday column.
    const int day = 4;
    // The screen positions below are counted from this corner, so a moved cell stops the test
    // here.
    ASSERT_EQ(cell_row[day], 8);
    ASSERT_EQ(cell_col[day], 12);
    blank_day(day);
    std::strcpy(ent_cur.begin, "0900");
    std::strcpy(ent_cur.end, "1000");
    // The second paint adds to the first: both spans must show at the end.
    busy_paint(day);
    std::strcpy(ent_cur.begin, "2300");
    std::strcpy(ent_cur.end, "2400");
    busy_paint(day);
    // A screen cell holds the character in its low byte and the attribute above it.
    auto ch = [](int r, int c) { return scr_cells[r][c] & 0xFF; };
    auto at = [](int r, int c) { return scr_cells[r][c] >> 8; };
    std::string top, bottom;
    // The 18 bar characters are split over two rows, ten above and eight below. 2R and 3L land in
    // columns 14 and 15 of the top row; 16R and 17L become places 6 and 7 of the bottom one.
    for (int k = 0; k < 10; ++k) {
        top += symbol(static_cast<char>(ch(8, 12 + k)));
        EXPECT_EQ(at(8, 12 + k), 0x0A) << k;
    }
    for (int k = 0; k < 8; ++k) {
        bottom += symbol(static_cast<char>(ch(9, 12 + k)));
        EXPECT_EQ(at(9, 12 + k), 0x02) << k;
    }
    EXPECT_EQ(top, "..RL......");
    EXPECT_EQ(bottom, "......RL");
    // The day number beside the bar keeps the window's attribute.
    EXPECT_EQ(ch(9, 20), ' ');
    EXPECT_EQ(ch(9, 21), '4');
    EXPECT_EQ(at(9, 21), 0x07);
    // Screen and window pointer are shared by the tests, so neither is left set for the next one.
    kit_reset();
    win_month = nullptr;
}

// The entry list browser on the recording key-script driver: scrolling in both modes,
// marks and Enter, day and month steps, task colours and the LIST screen; time_pair
// and is_blank.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/list.h"
#include "screen/month.h"
#include "support/calfiles.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "views/list.h"

namespace {

// The box-drawing characters take several bytes each in UTF-8, so std::string(n, c) cannot repeat
// them; the whole string is appended n times instead. A count of zero or less gives an empty
// string.
std::string rep(const char *s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// Both prefixes cover the left border in column 0 and the three arrow cells in columns 1 to 3, so
// a row can be tested for the arrow without regard to its text.
const std::string arrow = "║══►";
const std::string no_arrow = "║   ";

// Googletest builds a new fixture object for each test, so the calendar files in it are made
// before SetUp and go away after TearDown. The screen kit and the list globals outlive the object,
// which is why they are reset by hand.
class ListTest : public ::testing::Test {
  protected:
    cal_files files;

    void SetUp() override {
        kit_reset();
        win_month = nullptr;
        lst_sel = -1;
    }
    // TearDown also runs after a failed ASSERT, so windows left open by a broken test do not reach
    // the next one.
    void TearDown() override { kit_reset(); }

    // The three date fields are set before the refresh, which has to see the complete new date and
    // not a mix of old and new parts.
    static void at_date(int y, int m, int d) {
        cal_year = static_cast<std::int16_t>(y);
        cal_month = static_cast<std::int16_t>(m);
        cal_day = static_cast<std::int16_t>(d);
        cal_refresh_date();
    }

    // n events on the date, ten minutes apart from 7:00, named "Entry 00" on.
    static void add_events(const char *date, int n) {
        // Six events fill an hour: i = 13 gives 7 + 2 = 9 and 1 * 10, so 0910 to 0915. The times
        // rise with i, which keeps the order by time equal to the order of the numbers in the
        // names. With n above 102 the hour would pass 23.
        for (int i = 0; i < n; ++i) {
            char begin[24], end[24], text[24];
            std::snprintf(begin, sizeof begin, "%02d%02d", 7 + i / 6, (i % 6) * 10);
            std::snprintf(end, sizeof end, "%02d%02d", 7 + i / 6, (i % 6) * 10 + 5);
            std::snprintf(text, sizeof text, "Entry %02d", i);
            // A failed ASSERT returns from this helper but not from the test that called it, and
            // it compiles only in a function returning void.
            ASSERT_NE(cal_add_event(date, begin, end, text), 0);
        }
    }
};

bool holds(const std::string &row, const char *text) {
    return row.find(text) != std::string::npos;
}

// The comparison is by bytes from the start of the row; a row shorter than the prefix does not
// match.
bool starts(const std::string &row, const std::string &prefix) {
    return row.compare(0, prefix.size(), prefix) == 0;
}

// A cell holds the attribute in its high byte and the character in its low byte.
int attr_at(const script_driver &s, std::size_t i, int r, int c) {
    return static_cast<int>(s.cell_at(i, r, c) >> 8);
}

} // namespace

// Screen i is the one shown after i keys, so screen 0 is the list as opened and screen 41 the one
// Enter is pressed on. The first argument of lst_browse chooses events (1) or tasks (2), the
// second picking with an arrow (1) or plain showing (0).
TEST_F(ListTest, PickingScrollsWithTheArrow) {
    add_events("19880104", 25);
    at_date(1988, 1, 4);
    script_driver keys("20*D 21*U E");
    lst_browse(1, 1);

    // List rows 1..20 are screen rows 2..21.
    EXPECT_TRUE(starts(keys.row_at(0, 2), arrow));
    EXPECT_TRUE(holds(keys.row_at(0, 2), "Entry 00"));
    EXPECT_TRUE(holds(keys.row_at(0, 21), "Entry 19"));
    // Columns 1 and 3 are the two ends of the arrow. 0x9F is the 0x1F of an ordinary row with the
    // blink bit 0x80 added.
    EXPECT_EQ(attr_at(keys, 0, 2, 1), 0x9F);
    EXPECT_EQ(attr_at(keys, 0, 2, 3), 0x9F);
    EXPECT_EQ(keys.row_at(0, 24), "   ↓-Down   ↑-Up   ◄═Prev   ═►Next   Ins-Mark   Enter-Select   "
                                  "Esc-Return");

    // Nineteen Downs move the arrow from screen row 2 to row 21 without scrolling, so the list
    // still starts with entry 0.
    EXPECT_TRUE(starts(keys.row_at(19, 21), arrow));
    EXPECT_TRUE(holds(keys.row_at(19, 21), "Entry 19"));
    EXPECT_TRUE(starts(keys.row_at(19, 2), no_arrow));

    // The 20th Down scrolls by one: entry 20 in row 20 under the arrow.
    EXPECT_TRUE(starts(keys.row_at(20, 21), arrow));
    EXPECT_TRUE(holds(keys.row_at(20, 21), "Entry 20"));
    EXPECT_TRUE(starts(keys.row_at(20, 20), no_arrow));
    EXPECT_TRUE(holds(keys.row_at(20, 20), "Entry 19"));
    EXPECT_TRUE(holds(keys.row_at(20, 2), "Entry 01"));
    EXPECT_TRUE(holds(keys.row_at(20, 1), "From       Until")); // the header stays

    // Back up: the 20th Up scrolls entry 0 in again; the 21st does nothing.
    EXPECT_TRUE(starts(keys.row_at(40, 2), arrow));
    EXPECT_TRUE(holds(keys.row_at(40, 2), "Entry 00"));
    EXPECT_TRUE(starts(keys.row_at(40, 3), no_arrow));
    EXPECT_TRUE(holds(keys.row_at(40, 21), "Entry 19"));
    EXPECT_EQ(keys.screen_at(41), keys.screen_at(40));

    // The picked index counts from 0 in the whole list, not from the top of the visible part.
    EXPECT_EQ(lst_sel, 0);
    EXPECT_EQ(cal_day, 4);
    EXPECT_EQ(screen_rows(0, 24), std::string(24, '\n')); // both windows closed
}

// A day with more events than the old table of 30 held: every one can be reached.
TEST_F(ListTest, PickingReachesEveryEventOfABusyDay) {
    add_events("19880104", 40);
    at_date(1988, 1, 4);
    script_driver keys("40*D E");
    lst_browse(1, 1);
    // With 40 entries the last index is 39, reached by 39 Downs: 19 move the arrow to the bottom
    // row and 20 scroll.
    EXPECT_TRUE(starts(keys.row_at(39, 21), arrow));
    EXPECT_TRUE(holds(keys.row_at(39, 21), "Entry 39"));
    EXPECT_EQ(keys.screen_at(40), keys.screen_at(39)); // the 40th Down does nothing
    EXPECT_EQ(lst_sel, 39);
    EXPECT_EQ(evt_count, 40);
}

// Without an arrow each Down moves the whole list by one. Twenty-five entries in twenty rows leave
// five such steps, after which entry 24 stands in row 20 of the list, screen row 21.
TEST_F(ListTest, ShowingScrollsUntilTheLastEntryIsInRowTwenty) {
    add_events("19880104", 25);
    at_date(1988, 1, 4);
    script_driver keys("6*D U X");
    lst_browse(1, 0);

    EXPECT_TRUE(starts(keys.row_at(0, 2), "║    "));
    EXPECT_FALSE(holds(keys.row_at(0, 2), "►"));
    EXPECT_EQ(keys.row_at(0, 24), rep(" ", 21) + "↓-Down   ↑-Up   ◄═Prev   ═►Next");

    EXPECT_TRUE(holds(keys.row_at(1, 2), "Entry 01"));
    EXPECT_TRUE(holds(keys.row_at(1, 21), "Entry 20"));
    EXPECT_TRUE(holds(keys.row_at(5, 2), "Entry 05"));
    EXPECT_TRUE(holds(keys.row_at(5, 21), "Entry 24"));
    EXPECT_EQ(keys.screen_at(6), keys.screen_at(5)); // the sixth Down does nothing
    EXPECT_TRUE(holds(keys.row_at(7, 2), "Entry 04"));
    EXPECT_TRUE(holds(keys.row_at(7, 21), "Entry 23"));
    // 255 means that nothing was picked, as showing mode ends without a choice.
    EXPECT_EQ(lst_sel, 255);
}

// Marks stay with their entries when the arrow moves on: screen 1 has the star beside the arrow,
// screen 2 the star alone. Enter then returns the third entry as the current one but adds no mark
// to it, since others are marked already.
TEST_F(ListTest, InsMarksTasksAndEnterPicksAThird) {
    cal_add_task("19880105", "Task A", "Open");
    cal_add_task("19880112", "Task B", "Open");
    cal_add_task("19880120", "Task C", "Waiting");
    at_date(1988, 1, 4);
    script_driver keys("<Ins> D <Ins> D E");
    lst_browse(2, 1);

    EXPECT_EQ(lst_sel, 2);
    // lst_marks is a string of 30 places, a star for a marked entry and a blank for the rest.
    EXPECT_EQ(std::string(lst_marks), "**" + std::string(28, ' '));
    EXPECT_TRUE(starts(keys.row_at(1, 2), "║══►*  05         Task A"));
    EXPECT_TRUE(starts(keys.row_at(2, 2), "║   *  05"));
    EXPECT_TRUE(starts(keys.row_at(3, 3), "║══►*  12         Task B"));
    // The task text is padded to 40 columns, here 6 letters and 34 blanks, and three blanks part
    // it from the status.
    EXPECT_TRUE(holds(keys.row_at(4, 4), ("Task C" + std::string(34, ' ') + "   Waiting").c_str()));
    EXPECT_EQ(evt_count, 3); // the task count serves as the entry count
}

// A second Ins takes the mark away again, so the list counts as unmarked when Enter comes and the
// star goes to index 1, where the arrow is.
TEST_F(ListTest, EnterWithNothingMarkedMarksTheCurrentEntry) {
    cal_add_task("19880105", "Task A", "");
    cal_add_task("19880112", "Task B", "");
    at_date(1988, 1, 4);
    // The first entry marked and unmarked, then Enter on the second.
    script_driver keys("<Ins> <Ins> D E");
    lst_browse(2, 1);
    EXPECT_TRUE(starts(keys.row_at(2, 2), "║══►   05")) << keys.row_at(2, 2);
    EXPECT_EQ(lst_sel, 1);
    EXPECT_EQ(std::string(lst_marks), " *" + std::string(28, ' '));
}

// Index 29 is the last one with a place in lst_marks. Ins on index 31 leaves the string as it was,
// yet Enter can still pick that entry, so lst_sel may lie beyond the marks.
TEST_F(ListTest, MarksStopAtThirtyPlaces) {
    for (int i = 0; i < TASK_MAX; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "Task %02d", i);
        ASSERT_NE(cal_add_task("19880125", text, ""), 0);
    }
    at_date(1988, 1, 4);
    script_driver keys("29*D <Ins> 2*D <Ins> E");
    lst_browse(2, 1);
    EXPECT_EQ(lst_sel, 31);
    EXPECT_EQ(std::string(lst_marks), std::string(29, ' ') + "*");
    // 29 + 1 + 2 + 1 keys come before Enter, which makes screen 33 the last one.
    EXPECT_TRUE(holds(keys.row_at(33, 21), "Task 31"));
}

// Moving and marking have no effect without entries, and Enter gives 255 with blank marks instead
// of index 0. The arrow is still drawn in the first row, so the check for blank rows starts at row
// 3.
TEST_F(ListTest, EmptyListPicksNothing) {
    at_date(1988, 1, 4);
    {
        // Each driver lives in its own block, so the first is gone before the second takes over
        // the keys.
        script_driver keys("U D <Ins> E");
        lst_browse(1, 1);
        EXPECT_EQ(lst_sel, 255);
        EXPECT_EQ(is_blank(lst_marks), 1);
        EXPECT_EQ(keys.keys_read(), 4u);
        EXPECT_TRUE(holds(keys.row_at(0, 0), "  Monday, January 4, 1988  "));
        EXPECT_TRUE(starts(keys.row_at(0, 2), arrow));
        for (int r = 3; r <= 21; ++r)
            EXPECT_EQ(keys.row_at(3, r), "║" + std::string(76, ' ') + "║") << r;
    }
    {
        script_driver keys("X");
        lst_browse(2, 0);
        EXPECT_EQ(lst_sel, 255);
    }
}

// R and L step by a day in the event list and read the events of the new day; the arrow is in the
// first row after a step. Weekdays count from 1 for Sunday, which January 31, 1988 was.
TEST_F(ListTest, DayStepsCrossTheMonthEndAndTheDateIsRestored) {
    cal_add_event("19880131", "0900", "1000", "Last of January");
    cal_add_event("19880201", "0900", "1000", "February first");
    at_date(1988, 1, 31);
    script_driver keys("R L X");
    lst_browse(1, 1);
    EXPECT_TRUE(holds(keys.row_at(0, 2), "Last of January"));
    EXPECT_TRUE(holds(keys.row_at(1, 0), "  Monday, February 1, 1988  "));
    EXPECT_TRUE(holds(keys.row_at(1, 2), "February first"));
    EXPECT_TRUE(starts(keys.row_at(1, 2), arrow));
    EXPECT_TRUE(holds(keys.row_at(2, 0), "  Sunday, January 31, 1988  "));
    EXPECT_TRUE(holds(keys.row_at(2, 2), "Last of January"));
    EXPECT_EQ(lst_sel, 255);
    EXPECT_EQ(cal_year, 1988);
    EXPECT_EQ(cal_month, 1);
    EXPECT_EQ(cal_day, 31);
    EXPECT_EQ(cal_weekday, 1);
}

// The browser is left while it shows March 1, so the values derived from the month must return as
// well: 29 days, and 2 for the Monday on which February 1988 began. With March's values left
// behind, later date steps would go wrong.
TEST_F(ListTest, LeavingRestoresTheMonthLengthToo) {
    at_date(1988, 2, 29);
    script_driver keys("R X");
    lst_browse(1, 0);
    EXPECT_TRUE(holds(keys.row_at(1, 0), "  Tuesday, March 1, 1988  "));
    EXPECT_EQ(cal_month, 2);
    EXPECT_EQ(cal_day, 29);
    EXPECT_EQ(cal_weekday, 2);
    EXPECT_EQ(cal_month_days, 29);
    EXPECT_EQ(cal_first_weekday, 2);
}

// In the task list R and L step by a month. The task is due in January 1989, so it shows up only
// if the step from December also raises the year; two steps back then lead to November 1988, which
// is empty.
TEST_F(ListTest, MonthStepsInTheTaskList) {
    cal_add_task("19890103", "New year task", "");
    at_date(1988, 12, 15);
    script_driver keys("R L L X");
    lst_browse(2, 0);
    EXPECT_TRUE(holds(keys.row_at(0, 0), "  December Task List  "));
    EXPECT_TRUE(holds(keys.row_at(1, 0), "  January Task List  "));
    EXPECT_TRUE(holds(keys.row_at(1, 2), "New year task"));
    EXPECT_TRUE(holds(keys.row_at(3, 0), "  November Task List  "));
    EXPECT_EQ(keys.row_at(3, 2), "║" + std::string(76, ' ') + "║");
    EXPECT_EQ(cal_year, 1988);
    EXPECT_EQ(cal_month, 12);
    EXPECT_EQ(cal_day, 15);
}

// The starting date is January 10. A task due earlier or that day is 0x1C, one up to seven days
// ahead (the 17th) 0x1E, and one eight days ahead (the 18th) 0x1F. February 10 shares its day
// number with the starting date and still gets 0x1F.
TEST_F(ListTest, TaskRowsAreColouredByDueDay) {
    cal_add_task("19880103", "Overdue", "");
    cal_add_task("19880110", "Due today", "");
    cal_add_task("19880117", "Due in a week", "");
    cal_add_task("19880118", "Later", "");
    cal_add_task("19880210", "February", "");
    cal_add_task("19880211", "February too", "");
    at_date(1988, 1, 10);
    script_driver keys("R X");
    lst_browse(2, 0);
    const int expected[] = {0x1C, 0x1C, 0x1E, 0x1F};
    for (int i = 0; i < 4; ++i)
        for (int c = 1; c <= 75; ++c)
            ASSERT_EQ(attr_at(keys, 0, 2 + i, c), expected[i]) << "task " << i << " col " << c;
    for (int i = 0; i < 2; ++i)
        for (int c = 1; c <= 75; ++c)
            ASSERT_EQ(attr_at(keys, 1, 2 + i, c), 0x1F) << "task " << i << " col " << c;
    EXPECT_EQ(attr_at(keys, 0, 1, 1), 0x70); // header
}

// The later event is added first, so the picture also shows that the list is ordered by begin
// time. The star under Ext. belongs to the event that was given a file name.
TEST_F(ListTest, ListShowsTheDaysEvents) {
    cal_add_event("19880104", "1300", "1430", "Budget review", "BUDGET.TXT");
    cal_add_event("19880104", "0900", "0930", "Stand-up");
    at_date(1988, 1, 4);
    script_driver keys("X");
    cmd_list();

    std::vector<std::string> expected = {
        "╔" + rep("═", 24) + "  Monday, January 4, 1988  " + rep("═", 25) + "╗",
        "║      From       Until                    Purpose                     Ext.  ║",
        "║     9:00 AM    9:30 AM      Stand-up" + std::string(32, ' ') + "     " + "  ║",
        "║     1:00 PM    2:30 PM      Budget review" + std::string(27, ' ') + "  *  " + "  ║",
    };
    for (int r = 4; r <= 21; ++r)
        expected.push_back("║" + std::string(76, ' ') + "║");
    expected.push_back("╚" + rep("═", 76) + "╝");
    expected.push_back("");
    expected.push_back(rep(" ", 21) + "↓-Down   ↑-Up   ◄═Prev   ═►Next");
    std::string want;
    // A newline goes between rows and not after the last, the same form screen_at returns.
    for (std::size_t r = 0; r < expected.size(); ++r)
        want += (r ? "\n" : "") + expected[r];
    EXPECT_EQ(keys.screen_at(0), want);
    // The colour of an event row ends at column 74, one cell earlier than that of a task row;
    // column 75 keeps the 0x70 of the window.
    for (int c = 1; c <= 74; ++c)
        ASSERT_EQ(attr_at(keys, 0, 3, c), 0x1F) << c;
    EXPECT_EQ(attr_at(keys, 0, 3, 75), 0x70);
    EXPECT_EQ(screen_rows(0, 24), std::string(24, '\n'));
    EXPECT_EQ(lst_sel, 255);
}

// The event exists, but with the table handle null the browser must show an empty list and set
// evt_count to 0. The handle is put back before the checks, so it is in place again for whatever
// runs next.
TEST_F(ListTest, ListOnClosedFilesShowsAnEmptyList) {
    cal_add_event("19880104", "0900", "1000", "Not reachable");
    dbf_file *dbf = ent_dbf;
    ent_dbf = nullptr;
    at_date(1988, 1, 4);
    script_driver keys("E");
    lst_browse(1, 1);
    ent_dbf = dbf;
    EXPECT_EQ(lst_sel, 255);
    EXPECT_EQ(evt_count, 0);
    // Row 3 is read because row 2 carries the arrow.
    EXPECT_EQ(keys.row_at(0, 3), "║" + std::string(76, ' ') + "║");
}

namespace {

struct time_case {
    const char *begin, *end, *from, *until;
};

// Hours from 13 on lose 12, so 1730 becomes 5:30 PM; 12 stays 12 and turns PM, 24 becomes 12 AM,
// and hour 0 stays 0. The hour is padded to two places. For 9999 the same rule gives 99 - 12 = 87,
// and the minutes are copied unchecked.
const time_case time_cases[] = {
    {"0900", "1730", " 9:00 AM", " 5:30 PM"}, {"1200", "2400", "12:00 PM", "12:00 AM"},
    {"0030", "0100", " 0:30 AM", " 1:00 AM"}, {"1300", "1430", " 1:00 PM", " 2:30 PM"},
    {"1159", "1200", "11:59 AM", "12:00 PM"}, {"2330", "2359", "11:30 PM", "11:59 PM"},
    {"TASK", "9999", " 0:00 AM", "87:99 PM"}, // not times: still eight characters
};

} // namespace

// One call fills both time_from and time_until, so the two are compared after each pair. The trace
// names the pair when a comparison fails.
TEST(TimePair, FormatsTwelveHourTimes) {
    for (const time_case &c : time_cases) {
        SCOPED_TRACE(std::string(c.begin) + "-" + c.end);
        time_pair(c.begin, c.end);
        EXPECT_STREQ(time_from, c.from);
        EXPECT_STREQ(time_until, c.until);
    }
}

// An empty string counts as blank; a single other character at any place is enough to make it not
// blank.
TEST(IsBlank, OnlyBlanksCount) {
    EXPECT_EQ(is_blank(""), 1);
    EXPECT_EQ(is_blank("   "), 1);
    EXPECT_EQ(is_blank("  * "), 0);
    EXPECT_EQ(is_blank("x"), 0);
}

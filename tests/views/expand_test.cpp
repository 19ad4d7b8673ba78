// EXPAND on the recording key-script driver: the three boxes around January 1988 and
// their colours, sliding with PgDn/PgUp, a Saturday-first month in six week rows, the
// day colours by event count, the cursor date put back and the highlight.
#include "views/expand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/command.h"
#include "support/calfiles.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "views/recorded.h"

namespace {

// Screen position of a box's window row and column: box b (0..2) has its interior at
// screen row 2, column 1 + 26 b.
int box_row(int r) {
    return 2 + r;
}
int box_col(int b, int c) {
    return 1 + 26 * b + c;
}

// The two characters of day d in box b whose month begins on weekday first (1 = Sunday).
struct day_place {
    int row, col;
};
day_place place_of(int first, int d) {
    int p = first - 1 + d - 1;
    return {box_row(4 + 2 * (p / 7)), 2 + 3 * (p % 7)};
}

// The box titles on screen row 1.
std::string titles(const std::string &screen) {
    return screen_row_of(screen, 1);
}

const char around_january_1988[] =
    R"(╔═══  December ,1987  ═══╗╔═══  January ,1988  ════╗╔═══  February ,1988  ═══╗
║                        ║║                        ║║                        ║
║ ┌──┬──┬──┬──┬──┬──┬──┐ ║║ ┌──┬──┬──┬──┬──┬──┬──┐ ║║ ┌──┬──┬──┬──┬──┬──┬──┐ ║
║ │SU│MO│TU│WE│TH│FR│SA│ ║║ │SU│MO│TU│WE│TH│FR│SA│ ║║ │SU│MO│TU│WE│TH│FR│SA│ ║
║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║
║ │  │  │ 1│ 2│ 3│ 4│ 5│ ║║ │  │  │  │  │  │ 1│ 2│ ║║ │  │ 1│ 2│ 3│ 4│ 5│ 6│ ║
║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║
║ │ 6│ 7│ 8│ 9│10│11│12│ ║║ │ 3│ 4│ 5│ 6│ 7│ 8│ 9│ ║║ │ 7│ 8│ 9│10│11│12│13│ ║
║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║
║ │13│14│15│16│17│18│19│ ║║ │10│11│12│13│14│15│16│ ║║ │14│15│16│17│18│19│20│ ║
║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║
║ │20│21│22│23│24│25│26│ ║║ │17│18│19│20│21│22│23│ ║║ │21│22│23│24│25│26│27│ ║
║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║
║ │27│28│29│30│31│  │  │ ║║ │24│25│26│27│28│29│30│ ║║ │28│29│  │  │  │  │  │ ║
║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║║ ├──┼──┼──┼──┼──┼──┼──┤ ║
║ │  │  │  │  │  │  │  │ ║║ │31│  │  │  │  │  │  │ ║║ │  │  │  │  │  │  │  │ ║
║ └──┴──┴──┴──┴──┴──┴──┘ ║║ └──┴──┴──┴──┴──┴──┴──┘ ║║ └──┴──┴──┴──┴──┴──┴──┘ ║
╚════════════════════════╝╚════════════════════════╝╚════════════════════════╝)";

class Expand : public ::testing::Test {
  protected:
    cal_files cal;
    std::string before;

    void show(int year, int month, int day) {
        month_screen_show(year, month, day, 1, true);
        before = screen_rows(0, 24);
    }
    void TearDown() override { kit_reset(); }
};

void add_events(const char *date, int n) {
    for (int i = 0; i < n; ++i) {
        char begin[24], end[24];
        std::snprintf(begin, sizeof begin, "%02d00", 8 + i);
        std::snprintf(end, sizeof end, "%02d30", 8 + i);
        ASSERT_NE(cal_add_event(date, begin, end, "Event"), 0);
    }
}

} // namespace

TEST_F(Expand, JanuaryBetweenDecemberAndFebruary) {
    show(1988, 1, 20);
    script_driver keys("V X");
    cmd_run(&cmd_expand_entry);
    ASSERT_EQ(keys.keys_read(), 2u);
    EXPECT_EQ(rows_of(keys.screen_at(0), 1, 18), around_january_1988);

    // The cursor month's box white on blue, the others blue on white, frame and
    // border alike; titles yellow.
    const int expect[3] = {0x71, 0x17, 0x71};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(attr_at(keys, 0, 1, 26 * b), expect[b]);                 // border corner
        EXPECT_EQ(attr_at(keys, 0, box_row(0), box_col(b, 5)), expect[b]); // interior
        EXPECT_EQ(attr_at(keys, 0, box_row(3), box_col(b, 1)), expect[b]); // frame
        EXPECT_EQ(attr_at(keys, 0, 1, 26 * b + 6), 0x0E);                  // title
    }
    // Days without events white on black, in every box.
    EXPECT_EQ(attr_at(keys, 0, box_row(4), box_col(1, 17)), 0x07); // January 1st
    EXPECT_EQ(attr_at(keys, 0, box_row(4), box_col(0, 8)), 0x07);  // December 1st

    // PgUp: November 1987 to January 1988, January still the white-on-blue box.
    EXPECT_EQ(titles(keys.screen_at(1)), "╔═══  November ,1987  ═══╗╔═══  December ,1987  ═══╗"
                                         "╔═══  January ,1988  ════╗");
    EXPECT_EQ(attr_at(keys, 1, 1, 52), 0x17);
    EXPECT_EQ(attr_at(keys, 1, 1, 26), 0x71);
    EXPECT_EQ(attr_at(keys, 1, 1, 0), 0x71);
}

TEST_F(Expand, SaturdayFirstMonthUsesSixWeekRows) {
    // October 1988 begins on a Saturday and has 31 days.
    show(1988, 10, 12);
    script_driver keys("X");
    cmd_run(&cmd_expand_entry);
    const std::string screen = keys.screen_at(0);
    EXPECT_EQ(rows_of(screen, 6, 6),
              "║ │  │  │  │  │ 1│ 2│ 3│ ║║ │  │  │  │  │  │  │ 1│ ║║ │  │  │ 1│ 2│ 3│ 4│ 5│ ║");
    EXPECT_EQ(rows_of(screen, 16, 16),
              "║ │  │  │  │  │  │  │  │ ║║ │30│31│  │  │  │  │  │ ║║ │  │  │  │  │  │  │  │ ║");
    day_place last = place_of(7, 31);
    EXPECT_EQ(last.row, box_row(14));
    EXPECT_EQ(last.col, 5);
}

TEST_F(Expand, DayColoursCountTimedEventsOnly) {
    add_events("19880104", 4);
    add_events("19880105", 5);
    add_events("19880107", 4);
    std::int32_t gone = cal_add_event("19880107", "1500", "1600", "Cancelled");
    ASSERT_NE(gone, 0);
    cal_mark_deleted(gone);
    ASSERT_NE(cal_add_tag("19880106", "Holiday", "14"), 0);
    ASSERT_NE(cal_add_task("19880106", "Taxes", "Open"), 0);
    add_events("19880108", 1);
    add_events("19871231", 5);
    show(1988, 1, 20);
    script_driver keys("X");
    cmd_run(&cmd_expand_entry);

    // January 1988 begins on a Friday (6), in the middle box.
    struct want {
        int day, attr;
    } wants[] = {{3, 0x07}, {4, 0x0E}, {5, 0x0C}, {6, 0x07}, {7, 0x0E}, {8, 0x0E}, {9, 0x07}};
    for (const want &w : wants) {
        day_place p = place_of(6, w.day);
        SCOPED_TRACE(w.day);
        EXPECT_EQ(attr_at(keys, 0, p.row, box_col(1, p.col)), w.attr);
        EXPECT_EQ(attr_at(keys, 0, p.row, box_col(1, p.col + 1)), w.attr);
    }
    day_place dec31 = place_of(3, 31);
    EXPECT_EQ(attr_at(keys, 0, dec31.row, box_col(0, dec31.col)), 0x0C);
}

TEST_F(Expand, CursorDateAndScreenPutBackOnLeaving) {
    show(1988, 1, 20);
    const std::int16_t weekday = cal_weekday;
    ASSERT_EQ(weekday, 4); // a Wednesday
    script_driver keys("N N V V V X");
    cmd_run(&cmd_expand_entry);
    ASSERT_EQ(keys.keys_read(), 6u);
    EXPECT_EQ(titles(keys.screen_at(1)), "╔═══  January ,1988  ════╗╔═══  February ,1988  ═══╗"
                                         "╔════  March ,1988  ═════╗");
    EXPECT_EQ(titles(keys.screen_at(2)), "╔═══  February ,1988  ═══╗╔════  March ,1988  ═════╗"
                                         "╔════  April ,1988  ═════╗");
    EXPECT_EQ(keys.screen_at(4), keys.screen_at(0));
    EXPECT_EQ(attr_at(keys, 5, 1, 52), 0x17); // one further back: January on the right
    EXPECT_EQ(attr_at(keys, 2, 1, 0), 0x71);  // January out of sight, no box is the cursor's
    EXPECT_EQ(attr_at(keys, 2, 1, 26), 0x71);
    EXPECT_EQ(attr_at(keys, 2, 1, 52), 0x71);

    // The highlight leaves only EXPAND on the menu line while the boxes are shown.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(screen_row_of(keys.screen_at(i), 23), std::string(25, ' ') + "EXPAND") << i;

    EXPECT_EQ(cal_year, 1988);
    EXPECT_EQ(cal_month, 1);
    EXPECT_EQ(cal_day, 20);
    EXPECT_EQ(cal_weekday, weekday);
    EXPECT_EQ(cal_first_weekday, 6);
    EXPECT_EQ(cal_month_days, 31);
    EXPECT_EQ(screen_rows(0, 24), before);
}

TEST_F(Expand, DecemberWrapsIntoTheNextYear) {
    show(1989, 12, 31);
    script_driver keys("N X");
    cmd_run(&cmd_expand_entry);
    EXPECT_EQ(titles(keys.screen_at(0)), "╔═══  November ,1989  ═══╗╔═══  December ,1989  ═══╗"
                                         "╔═══  January ,1990  ════╗");
    EXPECT_EQ(titles(keys.screen_at(1)), "╔═══  December ,1989  ═══╗╔═══  January ,1990  ════╗"
                                         "╔═══  February ,1990  ═══╗");
    EXPECT_EQ(attr_at(keys, 1, 1, 0), 0x17);
    EXPECT_EQ(cal_year, 1989);
    EXPECT_EQ(cal_month, 12);
    EXPECT_EQ(cal_day, 31);
    EXPECT_EQ(cal_weekday, 1);
}

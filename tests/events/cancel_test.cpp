// CANCEL on the headless driver: the deletion mark with the key kept, the list and the
// busy bars without the event, Esc in the list, and a removal or commit that fails.
#include "events/cancel.h"

#include "harness.h"

namespace {

using namespace harness;

class Cancel : public EventTest {};

TEST_F(Cancel, SecondOfThreeIsMarkedAndLeavesListAndBars) {
    // 11:00-12:00 fills busy cells 9..11 and bar characters 4 and 5.
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    ASSERT_EQ(cal_add_event("19891225", "1100", "1200", "Lunch"), 2);
    ASSERT_EQ(cal_add_event("19891225", "1400", "1500", "Walk"), 3);
    show();
    EXPECT_EQ(daybar_box().substr(9, 3), HOUR_FROM_HALF_PAST);
    EXPECT_EQ(cell_bar(25).substr(4, 2), HOUR_IN_BAR);

    run(cmd_cancel, "D E");
    EXPECT_EQ(script->bells, 0);
    EXPECT_EQ(screen_row(24), "");
    EXPECT_EQ(daybar_box().substr(9, 3), "   ");
    EXPECT_EQ(cell_bar(25).substr(4, 2), "  ");
    EXPECT_EQ(daybar_box().substr(5, 3), HOUR_FROM_HALF_PAST); // 9:00 stays
    expect_screen(before, 0, 16);                              // the rows above the 25th's cell
    EXPECT_EQ(screen_row(23), before[23]);                     // the menu line is whole again

    cal.reopen();
    bool deleted = false;
    EXPECT_EQ(cal_record(2, &deleted), event_bytes("19891225", "1100", "1200", "Lunch"));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(key_recno("198912251100"), 2); // the index keeps its key
    for (std::int32_t r : {1, 3}) {
        cal_record(r, &deleted);
        EXPECT_FALSE(deleted) << "record " << r;
    }
    std::vector<std::string> rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("Dentist"), std::string::npos);
    EXPECT_NE(rows[1].find("Walk"), std::string::npos);
}

TEST_F(Cancel, EscapeInTheListChangesNothing) {
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    ASSERT_EQ(cal_add_event("19891225", "1100", "1200", "Lunch"), 2);
    show();
    run(cmd_cancel, "D X");
    expect_screen(before);
    cal.reopen();
    for (std::int32_t r : {1, 2}) {
        bool deleted = true;
        cal_record(r, &deleted);
        EXPECT_FALSE(deleted) << "record " << r;
    }
    EXPECT_EQ(listed().size(), 2u);
}

// A removal the store refuses, or a commit that fails (here at the journal that must
// reach the disk first), is said on row 24 with the bell; the change is undone, so the
// event stays in the bars, the list and the file.
TEST_F(Cancel, FailuresAreReported) {
    struct {
        const char *name;
        void (*arm)();
        const char *code;
    } cases[] = {
        {"removal", fail_next_read, "(error 703)"},
        {"commit", fail_next_write, "(error 3402)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_calendar();
        spaced_events();
        show();
        run_failing(cmd_cancel, "E", c.arm);
        EXPECT_EQ(script->bells, 1);
        expect_message("The change was not saved", c.code);
        EXPECT_EQ(daybar_box().substr(5, 3), HOUR_FROM_HALF_PAST);
        EXPECT_EQ(cell_bar(25).substr(2, 2), HOUR_IN_BAR);
        cal.reopen_locked();
        bool deleted = true;
        cal_record(1, &deleted);
        EXPECT_FALSE(deleted);
        EXPECT_EQ(listed().size(), 2u);
    }
}

} // namespace

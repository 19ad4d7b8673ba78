// CANCEL on a recording key script: the deletion mark with the key kept, the list and
// the busy bars without the event, Esc in the list. Store failures: failures_test.cpp.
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

} // namespace

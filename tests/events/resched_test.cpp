// RESCHD on a recording key script: the date prompt, the move with the old beginning
// and the new ending time, Esc at either step, a pick from another day, a month step on
// the way. Store failures: failures_test.cpp.
#include "events/resched.h"

#include "harness.h"

namespace {

using namespace harness;

const char *const PROMPT = "              Select New Date for Event and Press [Return]";
// At ENDING TIME from 6:30: the first five Rights reach 9:00 and ring, each not later
// than a 9:00 beginning; the next three give 9:30, 10:00 and 10:30.
const char *const END_1030 = "RRRRR RRR";
// 9:00-10:30 in a day cell's bar from its third character: right half, full, blank.
const std::string HOURS_9_TO_1030_IN_BAR = "\xDE\xDB ";

class Resched : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist", "DENTIST.TXT"), 1);
    }
    static bool deleted(std::int32_t recno) {
        bool d = false;
        cal_record(recno, &d);
        return d;
    }
};

TEST_F(Resched, TwoDaysOnWithANewEndingTime) {
    show();
    run(cmd_resched, std::string("E RR E E ") + END_1030 + " E");
    // The prompt, after its bell, while the cursor walks.
    EXPECT_EQ(row_at(1, 24), PROMPT);
    EXPECT_EQ(script->bells, 1 + 5);
    EXPECT_EQ(cal_day, 27);
    EXPECT_EQ(screen_row(24), "");
    EXPECT_EQ(screen_row(23), before[23]);
    EXPECT_EQ(cell_bar(25).substr(2, 2), "  ");
    EXPECT_EQ(cell_bar(27).substr(2, 3), HOURS_9_TO_1030_IN_BAR);
    EXPECT_EQ(daybar_box().substr(5, 5), "\xDE\xDB\xDB\xDD ");

    cal.reopen();
    EXPECT_TRUE(deleted(1));
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist", "DENTIST.TXT"));
    EXPECT_EQ(cal_record(2), event_bytes("19891227", "0900", "1030", "Dentist", "DENTIST.TXT"));
    EXPECT_FALSE(deleted(2));
    EXPECT_EQ(key_recno("198912270900"), 2);
}

TEST_F(Resched, PromptLineIsBrightWhiteOnBlack) {
    show();
    bool bright = false;
    run(cmd_resched, "E X", [&](std::size_t i) {
        if (i == 1)
            bright = attr_span(24, 0, 78, 0x0F);
    });
    EXPECT_EQ(row_at(1, 24), PROMPT);
    EXPECT_TRUE(bright);
    EXPECT_EQ(screen_row(24), "");
}

// Esc at the date prompt or in the time dialog leaves the event as it was; the cursor
// stays on the day it was moved to.
TEST_F(Resched, EscapeLeavesTheEvent) {
    struct {
        const char *keys;
        int day;
    } cases[] = {{"E R X", 26}, {"E N X", 1}, {"E E X", 25}, {"E RR E RR X", 27}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        show();
        run(cmd_resched, c.keys);
        EXPECT_EQ(cal_day, c.day);
        EXPECT_EQ(screen_row(23), before[23]);
        cal.reopen();
        EXPECT_EQ(record_count(), 1);
        EXPECT_FALSE(deleted(1));
    }
}

TEST_F(Resched, EventPickedOnAnotherDay) {
    ASSERT_EQ(cal_add_event("19891226", "1400", "1500", "Walk"), 2);
    show();
    // The list steps to the 26th and picks Walk; the prompt starts on the 25th, so one
    // Right is the 26th again. From 6:30 the end needs sixteen Rights to pass 14:00.
    run(cmd_resched, "R E R E E " + std::string(16, 'R') + " E");
    cal.reopen();
    EXPECT_FALSE(deleted(1));
    EXPECT_TRUE(deleted(2));
    EXPECT_EQ(cal_record(3), event_bytes("19891226", "1400", "1430", "Walk"));
}

// The month loads of the cursor steps read other records; the moved event keeps its own
// purpose and extension file name.
TEST_F(Resched, MonthStepKeepsTheMovedEvent) {
    ASSERT_EQ(cal_add_event("19900102", "0800", "0900", "Other", "OTHER.TXT"), 2);
    show();
    run(cmd_resched, std::string("E N R E E ") + END_1030 + " E");
    EXPECT_EQ(cal_month, 1);
    EXPECT_EQ(screen_row(23), before[23]);
    cal.reopen();
    EXPECT_TRUE(deleted(1));
    EXPECT_EQ(cal_record(3), event_bytes("19900102", "0900", "1030", "Dentist", "DENTIST.TXT"));
}

} // namespace

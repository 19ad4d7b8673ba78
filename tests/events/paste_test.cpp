// CUT and PASTE on a recording key script: copies on other days with the extension file
// name kept, SCHEDL's event pasted on three days, a day tag pasted as a tag, the empty
// paste buffer. Store failures: failures_test.cpp.
#include "events/paste.h"

#include "events/schedule.h"
#include "harness.h"

namespace {

using namespace harness;

class Paste : public EventTest {};

TEST_F(Paste, CutMovePasteTwiceMakesTwoCopies) {
    ASSERT_EQ(cal_add_event("19891225", "0800", "0830", "Breakfast"), 1);
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist", "DENTIST.TXT"), 2);
    show();
    run(cmd_cut, "D E");
    EXPECT_STREQ(paste_buf.begin, "0900");
    EXPECT_STREQ(paste_buf.ext_file, "DENTIST.TXT   ");
    expect_screen(before); // nothing is redrawn
    cal_next_day(1);
    run(cmd_paste, "");
    run(cmd_paste, "");
    EXPECT_EQ(script->bells, 0);
    EXPECT_EQ(daybar_box().substr(5, 3), HOUR_FROM_HALF_PAST);
    EXPECT_EQ(cell_bar(26).substr(2, 2), HOUR_IN_BAR);
    EXPECT_EQ(screen_row(23), before[23]);

    cal.reopen();
    EXPECT_EQ(record_count(), 4);
    EXPECT_EQ(cal_record(2), event_bytes("19891225", "0900", "1000", "Dentist", "DENTIST.TXT"));
    for (std::int32_t r : {3, 4})
        EXPECT_EQ(cal_record(r), event_bytes("19891226", "0900", "1000", "Dentist", "DENTIST.TXT"))
            << "record " << r;
    EXPECT_EQ(key_recno("198912260900"), 3);
    std::vector<std::string> rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_NE(rows[0].find("Dentist"), std::string::npos);
    EXPECT_NE(rows[0].find("Dentist   "), std::string::npos);
    EXPECT_NE(rows[0].find("  *  "), std::string::npos); // it names an extension file
}

TEST_F(Paste, ScheduledEventPastedOnThreeOtherDays) {
    show();
    run(cmd_schedl_entry.exec, "E R E 'Lunch' E");
    for (int i = 0; i < 3; ++i) {
        cal_next_day(1);
        run(cmd_paste, "");
    }
    cal.reopen();
    ASSERT_EQ(record_count(), 4);
    const char *dates[] = {"19891225", "19891226", "19891227", "19891228"};
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(cal_record(r), event_bytes(dates[r - 1], "0630", "0700", "Lunch"))
            << "record " << r;
}

TEST_F(Paste, CutTagPastesAsATag) {
    show();
    paste_buffer tag = {"TAGS", "TAGS", "Holiday", "", "17"};
    paste_buf = tag;
    run(cmd_paste, "");
    expect_screen(before); // a tag has no bar
    cal.reopen();
    EXPECT_EQ(cal_record(1).substr(0, 8 + 4 + 4 + 7), "19891225TAGSTAGSHoliday");
    EXPECT_EQ(cal_record(1).substr(70), "17");
}

TEST_F(Paste, EmptyBufferWritesNothing) {
    show();
    run(cmd_paste, "");
    EXPECT_EQ(script->bells, 1);
    expect_screen(before);
    cal.reopen();
    EXPECT_EQ(record_count(), 0);
}

} // namespace

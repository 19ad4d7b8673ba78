// EDIT on a recording key script: the dialog with the times and the purpose field, Enter
// and Esc both storing the field's text, an event picked on another day. Store
// failures: failures_test.cpp.
#include "events/edit.h"

#include "harness.h"
#include "platform/platform.h"

namespace {

using namespace harness;

// The dialog's inside starts at screen row 9, column 8; the field at its row 1, column 22.
constexpr int FIELD_ROW = 10;
constexpr int FIELD_COL = 30;

class Edit : public EventTest {};

TEST_F(Edit, EnterOrEscStoresTheField) {
    struct {
        const char *keys;
        const char *text;
    } cases[] = {
        {"E 'Dinner' E", "Dinner"},
        {"E 'Tea' X", "Teach"}, // typed over the first three letters; Esc keeps the field
        {"E X", "Lunch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        fresh_calendar();
        ASSERT_EQ(cal_add_event("19891225", "1200", "1300", "Lunch"), 1);
        show();
        std::string field;
        int field_attr = 0;
        run(cmd_edit, c.keys, [&](std::size_t i) {
            if (i != 1)
                return;
            for (int col = FIELD_COL; col < FIELD_COL + 6; ++col)
                field += static_cast<char>(scr_cells[FIELD_ROW][col] & 0xFF);
            field_attr = scr_cells[FIELD_ROW][FIELD_COL] >> 8;
        });
        EXPECT_NE(row_at(1, FIELD_ROW).find(" 12:00 PM -  1:00 PM  Lunch"), std::string::npos)
            << row_at(1, FIELD_ROW);
        EXPECT_EQ(field, "Lunch\xFF");
        EXPECT_EQ(field_attr, 0x0F);
        expect_screen(before);
        cal.reopen();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "1200", "1300", c.text));
        EXPECT_EQ(record_count(), 1);
    }
}

// A hangup while the purpose is retyped (the terminal driver then gives Esc) keeps the
// record as it was.
TEST_F(Edit, HangupWhileTypingKeepsTheRecord) {
    ASSERT_EQ(cal_add_event("19891225", "1200", "1300", "Lunch"), 1);
    show();
    run(cmd_edit, "E 'Tea' X", [](std::size_t i) {
        if (i == 4)
            plat_quit_flag = 1;
    });
    plat_quit_flag = 0;
    expect_screen(before);
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "1200", "1300", "Lunch"));
}

// Control keys into the purpose: refused with the bell and never stored; Ctrl-U empties
// the field, as a shell's line editor does.
TEST_F(Edit, ControlKeysAreNotStored) {
    const struct {
        char ctrl; // the letter held with Ctrl
        const char *text;
        int bells;
    } cases[] = {
        {'A', "XYnch", 1}, {'B', "XYnch", 1}, {'K', "XYnch", 1},
        {'W', "XYnch", 1}, {'Z', "XYnch", 1}, {'U', "Y", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ctrl);
        fresh_calendar();
        ASSERT_EQ(cal_add_event("19891225", "1200", "1300", "Lunch"), 1);
        show();
        run(cmd_edit, std::string("E 'X' <^") + c.ctrl + "> 'Y' E");
        EXPECT_EQ(script->bells, c.bells);
        cal.reopen();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "1200", "1300", c.text));
    }
}

// The rewrite keeps the record under its own key: the date is the day the list showed.
TEST_F(Edit, EventPickedOnAnotherDayKeepsItsDate) {
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    ASSERT_EQ(cal_add_event("19891226", "0800", "0900", "Walk"), 2);
    show();
    run(cmd_edit, "R E 'Jog!' E");
    EXPECT_EQ(cal_day, 25);
    cal.reopen();
    EXPECT_EQ(cal_record(2), event_bytes("19891226", "0800", "0900", "Jog!"));
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist"));
}

} // namespace

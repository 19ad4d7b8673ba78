// The event commands that change the calendar, with a store read, write or allocation
// failing as they save: the bell, row 24 says what was not saved with the store's code,
// and the change is undone. A commit fails at the journal, which must reach the disk
// first. CANCEL's event stays in the bars, the list and the file; EDIT's record keeps
// its text; PASTE draws nothing for a record the store refused and no key names it;
// RESCHD removes the old record only once the new one is written, so the event stays
// on its day alone.
#include <functional>

#include "events/cancel.h"
#include "events/edit.h"
#include "events/paste.h"
#include "events/resched.h"
#include "harness.h"

namespace {

using namespace harness;

class Failures : public EventTest {};

bool deleted(std::int32_t recno) {
    bool d = true;
    cal_record(recno, &d);
    return d;
}

TEST_F(Failures, AreReportedAndTheStoredEventsStay) {
    // Forty keys of the 26th put the 27th's key in another index block than the 25th's.
    auto dentist_and_fillers = [] {
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist", "DENTIST.TXT"), 1);
        for (int i = 0; i < 40; ++i)
            ASSERT_NE(cal_add_event("19891226", "0700", "0730", "Filler"), 0);
    };
    // No index block loaded yet: the key insertion must read one.
    auto lunch_in_the_buffer = [this] {
        cal.reopen_locked();
        paste_buf = paste_buffer{"0900", "1000", "Lunch", "", ""};
    };
    auto cancel_undone = [this] {
        EXPECT_EQ(daybar_box().substr(5, 3), HOUR_FROM_HALF_PAST);
        EXPECT_EQ(cell_bar(25).substr(2, 2), HOUR_IN_BAR);
        cal.reopen_locked();
        EXPECT_FALSE(deleted(1));
        EXPECT_EQ(listed().size(), 2u);
    };
    auto edit_undone = [this] {
        cal.reopen_locked();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist"));
    };
    auto paste_not_drawn = [this] {
        expect_screen(before, 0, 23);
        EXPECT_EQ(std::string(day_bar[25]), std::string(BUSY_CELLS, ' '));
        cal.reopen();
        EXPECT_EQ(key_recno("198912250900"), 0);
        EXPECT_TRUE(listed().empty());
    };
    auto resched_undone = [this] {
        EXPECT_EQ(cell_bar(25).substr(2, 2), HOUR_IN_BAR); // still there
        EXPECT_EQ(cell_bar(27).substr(2, 3), "   ");
        cal.reopen_locked();
        EXPECT_FALSE(deleted(1));
        EXPECT_EQ(key_recno("198912270900"), 0);
    };
    const std::string resched_keys = "E RR E E RRRRR RRR E"; // to the 27th, 9:00-10:30
    const struct {
        const char *what;
        std::function<void()> records; // before the month is shown
        std::function<void()> before_run;
        void (*cmd)();
        std::string keys;
        void (*arm)();
        int bells;
        const char *message;
        const char *code;
        std::function<void()> kept;
    } cases[] = {
        {"CANCEL, the removal",
         spaced_events,
         {},
         cmd_cancel,
         "E",
         fail_next_read,
         1,
         "The change was not saved",
         "(error 703)",
         cancel_undone},
        {"CANCEL, the commit",
         spaced_events,
         {},
         cmd_cancel,
         "E",
         fail_next_write,
         1,
         "The change was not saved",
         "(error 3402)",
         cancel_undone},
        {"EDIT, the rewrite",
         spaced_events,
         {},
         cmd_edit,
         "E 'Surgeon' E",
         fail_next_read,
         1,
         "The event was not saved",
         "(error 703)",
         edit_undone},
        {"EDIT, the commit",
         spaced_events,
         {},
         cmd_edit,
         "E 'Surgeon' E",
         fail_next_write,
         1,
         "The event was not saved",
         "(error 3402)",
         edit_undone},
        {"PASTE, the index path",
         {},
         lunch_in_the_buffer,
         cmd_paste,
         "",
         [] { faulty_fail_alloc(1); },
         1,
         "The event was not saved",
         "(error 2703)",
         paste_not_drawn},
        {"PASTE, the commit",
         {},
         lunch_in_the_buffer,
         cmd_paste,
         "",
         fail_next_write,
         1,
         "The event was not saved",
         "(error 3402)",
         paste_not_drawn},
        // Five Rights ring at ENDING TIME before the end lies past 9:00.
        {"RESCHD, the new record",
         dentist_and_fillers,
         {},
         cmd_resched,
         resched_keys,
         fail_next_read,
         1 + 5 + 1,
         "The event was not saved",
         "",
         resched_undone},
        // The removal's write is held with the new record's until the commit.
        {"RESCHD, the commit",
         dentist_and_fillers,
         {},
         cmd_resched,
         resched_keys,
         fail_next_write,
         1 + 5 + 1,
         "The event was not saved",
         "(error 3402)",
         resched_undone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_calendar();
        if (c.records)
            c.records();
        show();
        if (c.before_run)
            c.before_run();
        run_failing(c.cmd, c.keys, c.arm);
        EXPECT_EQ(script->bells, c.bells);
        expect_message(c.message, c.code);
        if (c.kept)
            c.kept();
    }
}

} // namespace

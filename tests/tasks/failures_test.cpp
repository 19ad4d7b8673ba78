// TASKS and TAGS with a store write failing: the bell and row 24 say what was not saved,
// and what the screen and the month's tables show is what the files hold.
#include <functional>
#include <string>
#include <vector>

#include "screen/list.h"
#include "tasks/tags.h"
#include "tasks/tasks.h"
#include "tasks/tasks_support.h"

namespace {

class Failures : public command_test {
  protected:
    void SetUp() override { paste_buf = paste_buffer{}; }
};

// The new record's append has to write the fillers out, and that write fails: the record
// is neither shown nor in the tables nor on disk.
TEST_F(Failures, AppendThatFailsShowsNothing) {
    const struct {
        const char *what;
        void (*cmd)();
        int day; // the cursor day
        const char *keys;
        std::size_t said_before_end; // keys read after the message showed
        const char *said;
        std::function<void(std::size_t)> nothing_shows; // given the key the message showed at
    } cases[] = {
        {"a task", cmd_tasks, 25, "<F1> '9' E 'Lost' E E <F3> X <F10>", 3, "The task was not saved",
         [this](std::size_t) {
             EXPECT_EQ(mon_task_count, 0);
             EXPECT_FALSE(seen(2, "Lost"));
         }},
        {"a tag", cmd_tags, 4, "<F1> 'Lost' E E <F10>", 1, "The tag was not saved",
         [this](std::size_t at) {
             EXPECT_EQ(cell_attr(at, 4), 0x07u);
             EXPECT_TRUE(is_blank(mon_tag_label[4]));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        show(1989, 12, c.day);
        int fillers = fill_append_buffer();
        run_failing_write(c.cmd, c.keys);
        const std::size_t at = keys->keys.size() - c.said_before_end;
        EXPECT_EQ(keys->bells, 1);
        EXPECT_TRUE(said_at(at, c.said)) << row_at(at, 24);
        c.nothing_shows(at);
        EXPECT_EQ(stored("198912"), std::vector<std::string>{});
        EXPECT_EQ(record_count(), fillers);
    }
}

// The commit fails: said as well, and the tables and the screen show what the store holds,
// which is what the files hold once they are closed.
TEST_F(Failures, CommitThatFailsShowsWhatTheStoreHolds) {
    const struct {
        const char *what;
        void (*cmd)();
        void (*records)();
        int day;
        const char *keys;
        const char *said;
        std::function<void()> shown_is_stored;
    } cases[] = {
        {"a new task", cmd_tasks, [] {}, 25, "<F1> '9' E 'Report' E E <F10>",
         "The task was not saved",
         [this] {
             std::vector<std::string> shown = task_table();
             cal.reopen();
             ent_load_month(2);
             EXPECT_EQ(task_table(), shown);
         }},
        {"a cancelled tag", cmd_tags, [] { cal_add_tag("19891204", "Holiday", "17"); }, 4,
         "<F2> <F10>", "The change was not saved",
         [this] {
             const std::size_t last = keys->keys.size() - 1;
             bool shown = cell_attr(last, 4) == 0x1F;
             bool in_table = !is_blank(mon_tag_label[4]);
             EXPECT_EQ(shown, in_table);
             EXPECT_EQ(stored("198912").size(), in_table ? 1u : 0u);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.records();
        cal.reopen();
        show(1989, 12, c.day);
        run_failing_write(c.cmd, c.keys);
        const std::size_t last = keys->keys.size() - 1;
        EXPECT_EQ(keys->bells, 1);
        EXPECT_TRUE(said_at(last, c.said)) << row_at(last, 24);
        c.shown_is_stored();
    }
}

} // namespace

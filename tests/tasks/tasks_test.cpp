// TASKS on the recording key-script driver over the month screen, with a temporary
// calendar pair: the sub-menu, CREATE with its due-day rules, CANCEL by marks, COPY to
// the next month, MODIFY, the full month, the records on disk, the printed report
// through a stand-in print command, and MODIFY under store failures (the others:
// failures_test.cpp).
#include "tasks/tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "screen/list.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/month_screen.h"
#include "support/sandbox.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "tasks/tasks_support.h"
#include "ui/kit.h"

namespace {

constexpr int WIN_TOP = 7; // the task window's border row; its field row is screen row 10

class Tasks : public command_test {
  protected:
    void SetUp() override { show(1989, 12, 25); }

    void run(const std::string &script) { command_test::run(cmd_tasks, script); }
};

TEST_F(Tasks, SubMenuLiesOverTheMenuLineUntilF10) {
    run("<F10>");
    EXPECT_EQ(row_at(0, 23),
              "1CREATE 2CANCEL 3LIST   4COPY           6MODIFY 7PRINT                  10EXIT");
    const struct {
        int col, len;
    } labels[] = {{1, 6}, {9, 6}, {17, 6}, {25, 6}, {41, 6}, {49, 6}, {74, 4}};
    for (auto l : labels)
        for (int c = l.col; c < l.col + l.len; ++c)
            EXPECT_EQ(keys->cell_at(0, 23, c) >> 8, 0x2Fu) << "column " << c;
    EXPECT_EQ(keys->cell_at(0, 23, 0) >> 8, 0x07u);
    expect_screen_unchanged();
}

TEST_F(Tasks, F5LeavesAsF10Does) {
    run("<F8> 'x' <F5>");
    expect_screen_unchanged();
    EXPECT_EQ(keys->bells, 0);
}

TEST_F(Tasks, CreateStoresTheTaskAndListShowsIt) {
    run("<F1> '09' E 'Report' E 'open' E <F3> X <F10>");
    // The task window while the task is typed: its header and the due day.
    EXPECT_EQ(row_at(3, WIN_TOP + 1),
              "║    Date Due                        Task                        Status      ║");
    EXPECT_EQ(keys->cell_at(3, WIN_TOP + 1, 5) >> 8, 0x70u);
    EXPECT_EQ(keys->cell_at(4, WIN_TOP + 3, 1 + 7) & 0xFF, '0');
    EXPECT_EQ(keys->cell_at(4, WIN_TOP + 3, 1 + 8) & 0xFF, '9');
    EXPECT_EQ(keys->cell_at(4, WIN_TOP + 3, 1 + 7) >> 8, 0x0Fu);
    EXPECT_EQ(keys->cell_at(4, WIN_TOP + 3, 1 + 18) >> 8, 0x0Fu);
    EXPECT_EQ(keys->cell_at(4, WIN_TOP + 3, 1 + 18) & 0xFF, 0xFFu);  // the fill character
    EXPECT_EQ(keys->cell_at(11, WIN_TOP + 3, 1 + 60) & 0xFF, 0xFFu); // the status field
    // LIST shows it in the task browser; the 9th is before the cursor day: red.
    std::size_t list_key = keys->keys.size() - 2;
    EXPECT_NE(row_at(list_key, 2).find("09         Report"), std::string::npos);
    EXPECT_NE(row_at(list_key, 2).find("open"), std::string::npos);
    EXPECT_EQ(keys->cell_at(list_key, 2, 5) >> 8, 0x1Cu);
    EXPECT_EQ(keys->bells, 0);
    expect_screen_unchanged();
    EXPECT_EQ(mon_task_count, 1);

    cal.reopen();
    ASSERT_EQ(record_count(), 1);
    bool deleted = true;
    EXPECT_EQ(cal_record(1, &deleted), task_bytes("19891209", "Report", "open"));
    EXPECT_FALSE(deleted);
    std::int32_t recno = 0;
    EXPECT_EQ(ndx_find(ent_ndx, reinterpret_cast<const std::uint8_t *>("19891209TASK"), 12, &recno),
              DB_OK);
    EXPECT_EQ(recno, 1);
}

// The due day as typed: one digit is padded; a day the month lacks, 0, an empty field
// or a sign is refused with the bell and the field asked again (here with 15).
TEST_F(Tasks, DueDayIsPaddedOrAskedAgain) {
    const struct {
        int year, month;
        const char *typed;
        const char *date; // nullptr: refused, then 15 is typed
    } cases[] = {
        {1989, 12, "'9'", "19891209"},  {1989, 12, "'09'", "19891209"},
        {1989, 12, "'31'", "19891231"}, {1989, 12, "' 7'", "19891207"},
        {1989, 12, "''", nullptr},      {1989, 12, "'0'", nullptr},
        {1989, 12, "'00'", nullptr},    {1989, 12, "'32'", nullptr},
        {1989, 12, "'-5'", nullptr},    {1989, 12, "'99'", nullptr},
        {1990, 2, "'29'", nullptr},     {1992, 2, "'29'", "19920229"},
        {1990, 4, "'31'", nullptr},     {1990, 4, "'30'", "19900430"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + std::to_string(c.month));
        fresh();
        show(c.year, c.month, 1);
        std::string script = std::string("<F1> ") + c.typed + " E ";
        if (!c.date)
            script += "'15' E ";
        run(script + "'Call' E '' E <F10>");
        EXPECT_EQ(keys->bells, c.date ? 0 : 1);
        char want[9];
        std::snprintf(want, sizeof want, "%04d%02d15", c.year, c.month);
        cal.reopen();
        ASSERT_EQ(record_count(), 1);
        EXPECT_EQ(cal_record(1), task_bytes(c.date ? c.date : want, "Call", ""));
        TearDown();
    }
}

// A closed terminal hands out Esc and F10 only: with no day given, CREATE ends
// without a task instead of asking for the day for ever.
TEST_F(Tasks, QuitRequestWithoutADayWritesNothing) {
    plat_quit_flag = 1;
    run("<F1> X <F10>");
    EXPECT_EQ(record_count(), 0);
    expect_screen_unchanged();
}

TEST_F(Tasks, EscEndsEachFieldAndTheTaskIsWritten) {
    run("<F1> '5' X 'Half typed' X X <F10>");
    EXPECT_EQ(stored("198912"), std::vector<std::string>{task_bytes("19891205", "Half typed", "")});
}

// Control keys in each field of a task (the day's digits, the text, the status): the
// bell, and no control byte in the record; Ctrl-U empties the field it is typed in.
TEST_F(Tasks, ControlKeysAreNotStored) {
    const struct {
        const char *script;
        const char *date, *text, *status;
        int bells;
    } cases[] = {
        {"<F1> '0' <^A> '9' E 'Re' <^B> 'port' E 'op' <^K> 'en' E <F10>", "19891209", "Report",
         "open", 3},
        {"<F1> '1' <^W> '2' E 'a' <^Z> 'b' E 'c' <^A> E <F10>", "19891212", "ab", "c", 3},
        {"<F1> '3' <^U> '14' E 'Draft' <^U> 'Call' E 'wait' <^U> 'done' E <F10>", "19891214",
         "Call", "done", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        fresh();
        show(1989, 12, 25);
        run(c.script);
        EXPECT_EQ(keys->bells, c.bells);
        EXPECT_EQ(stored("198912"), std::vector<std::string>{task_bytes(c.date, c.text, c.status)});
        TearDown();
    }
}

// The status field shows 15 positions; the record keeps 14 characters.
TEST_F(Tasks, StatusKeepsFourteenCharacters) {
    run("<F1> '20' E 'Long status' E 'abcdefghijklmno' E <F10>");
    EXPECT_EQ(stored("198912"),
              std::vector<std::string>{task_bytes("19891220", "Long status", "abcdefghijklmn")});
}

// CANCEL removes what is marked, whichever key left the browser.
TEST_F(Tasks, CancelRemovesTheMarkedTasks) {
    const struct {
        const char *browser;
        std::vector<std::string> left;
    } cases[] = {
        {"<Ins> D <Ins> X", {"20 C"}}, {"<Ins> D <Ins> E", {"20 C"}},
        {"D E", {"05 A", "20 C"}},     {"X", {"05 A", "10 B", "20 C"}},
        {"D D E", {"05 A", "10 B"}},   {"<Ins> <Ins> X", {"05 A", "10 B", "20 C"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.browser);
        fresh();
        cal_add_task("19891205", "A", "");
        cal_add_task("19891210", "B", "");
        cal_add_task("19891220", "C", "");
        show(1989, 12, 25);
        run(std::string("<F2> ") + c.browser + " <F10>");
        std::vector<std::string> left;
        for (int i = 0; i < mon_task_count; ++i)
            left.push_back(std::string(mon_task_day[i]) + " " + padded(mon_task_text[i], 1));
        EXPECT_EQ(left, c.left);
        cal.reopen();
        ent_load_month(2);
        EXPECT_EQ(mon_task_count, static_cast<int>(c.left.size()));
        EXPECT_EQ(record_count(), 3); // removing only marks
        TearDown();
    }
}

// COPY: the marked tasks again in the next month on the same day, or on its last day
// when it is shorter; the originals stay.
TEST_F(Tasks, CopyGoesToTheNextMonth) {
    const struct {
        int year, month;
        const char *due, *copy;
    } cases[] = {
        {1989, 12, "19891209", "19900109"}, {1989, 12, "19891231", "19900131"},
        {1990, 1, "19900131", "19900228"},  {1990, 1, "19900129", "19900228"},
        {1992, 1, "19920130", "19920229"},  {1992, 1, "19920129", "19920229"},
        {1990, 3, "19900331", "19900430"},  {1990, 5, "19900515", "19900615"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.due);
        fresh();
        cal_add_task(c.due, "Report", "open");
        show(c.year, c.month, 1);
        run("<F4> E <F10>");
        EXPECT_EQ(keys->bells, 0);
        cal.reopen();
        char month[7], next[7];
        std::snprintf(month, sizeof month, "%.6s", c.due);
        std::snprintf(next, sizeof next, "%.6s", c.copy);
        EXPECT_EQ(live_records(month),
                  std::vector<std::string>{task_bytes(c.due, "Report", "open")});
        EXPECT_EQ(live_records(next),
                  std::vector<std::string>{task_bytes(c.copy, "Report", "open")});
        TearDown();
    }
}

TEST_F(Tasks, CopyTakesEveryMarkedTaskAndNothingWithoutMarks) {
    cal_add_task("19891203", "One", "");
    cal_add_task("19891209", "Two", "");
    cal_add_task("19891231", "Three", "x");
    run("<F4> <Ins> D D <Ins> X <F4> X <F10>");
    EXPECT_EQ(stored("199001"), (std::vector<std::string>{task_bytes("19900103", "One", ""),
                                                          task_bytes("19900131", "Three", "x")}));
    EXPECT_EQ(record_count(), 5);
}

// Copies go to the month after the list they were marked in, also when the browser
// was stepped to another month.
TEST_F(Tasks, CopyFromAnotherMonthOfTheBrowser) {
    cal_add_task("19900112", "January task", "");
    run("<F4> R E <F10>"); // the browser shows January 1990
    EXPECT_EQ(stored("199002"),
              std::vector<std::string>{task_bytes("19900212", "January task", "")});
    EXPECT_EQ(live_records("199001").size(), 1u);
}

TEST_F(Tasks, ModifyMovesTheTaskToItsNewDay) {
    cal_add_task("19891209", "Report", "open");
    run("<F6> E '12' E E E <F3> X <F10>");
    // The fields started with the task as stored.
    EXPECT_EQ(keys->cell_at(2, WIN_TOP + 3, 1 + 7) & 0xFF, '0');
    EXPECT_EQ(keys->cell_at(2, WIN_TOP + 3, 1 + 8) & 0xFF, '9');
    EXPECT_EQ(keys->cell_at(5, WIN_TOP + 3, 1 + 18) & 0xFF, 'R');
    EXPECT_EQ(keys->cell_at(6, WIN_TOP + 3, 1 + 60) & 0xFF, 'o');
    EXPECT_EQ(keys->bells, 0);
    ASSERT_EQ(mon_task_count, 1);
    EXPECT_STREQ(mon_task_day[0], "12");
    std::size_t list_key = keys->keys.size() - 2;
    EXPECT_NE(row_at(list_key, 2).find("12         Report"), std::string::npos);
    EXPECT_EQ(row_at(list_key, 3).find("Report"), std::string::npos);
    EXPECT_EQ(every_record(),
              (std::vector<std::string>{"*" + task_bytes("19891209", "Report", "open"),
                                        " " + task_bytes("19891212", "Report", "open")}));
}

TEST_F(Tasks, ModifyChangesTextAndStatus) {
    cal_add_task("19891209", "Report", "open");
    run("<F6> E E 'Final' E 'done ' E <F10>");
    EXPECT_EQ(stored("198912"), std::vector<std::string>{task_bytes("19891209", "Finalt", "done")});
}

TEST_F(Tasks, ModifyLeftWithEscChangesNothing) {
    cal_add_task("19891209", "Report", "open");
    run("<F6> X <F6> R L X <F10>");
    expect_screen_unchanged();
    EXPECT_FALSE(seen(WIN_TOP + 1, "Date Due                        Task"));
    cal.reopen();
    EXPECT_EQ(record_count(), 1);
}

// A day the task's month lacks is refused as in CREATE; the month is the list's.
TEST_F(Tasks, ModifyRefusesADayTheListsMonthLacks) {
    cal_add_task("19900210", "February", "");
    run("<F6> R R E '30' E '28' E E E <F10>");
    EXPECT_EQ(keys->bells, 1);
    EXPECT_EQ(stored("199002"), std::vector<std::string>{task_bytes("19900228", "February", "")});
}

// A refused day says which days the month has, and MODIFY gives the task its own day
// back in the field: Enter then keeps it.
TEST_F(Tasks, RefusedDaySaysWhyAndModifyKeepsTheTasksDay) {
    cal_add_task("19900210", "February", "");
    run("<F6> R R E '30' E E E E <F10>");
    EXPECT_EQ(keys->bells, 1);
    const std::size_t after_refusal = 7; // the key read once the day was refused
    EXPECT_EQ(row_at(after_refusal, 24), "The due day must be a day of February 1990: 1 to 28");
    EXPECT_EQ(keys->cell_at(after_refusal, WIN_TOP + 3, 1 + 7) & 0xFF, '1');
    EXPECT_EQ(keys->cell_at(after_refusal, WIN_TOP + 3, 1 + 8) & 0xFF, '0');
    EXPECT_EQ(row_at(after_refusal + 1, 24), "") << "the refusal stayed past the day field";
    EXPECT_EQ(stored("199002"), std::vector<std::string>{task_bytes("19900210", "February", "")});
}

// 32 tasks fill a month: CREATE and COPY into it are refused with the bell and a
// message, and write nothing; the 32nd task can still be picked and cancelled.
TEST_F(Tasks, FullMonthRefusesMoreTasks) {
    for (int i = 0; i < TASK_MAX; ++i) {
        char date[9];
        std::snprintf(date, sizeof date, "199001%02d", i < 31 ? i + 1 : 31);
        ASSERT_NE(cal_add_task(date, ("Task " + std::to_string(i)).c_str(), ""), 0);
    }
    cal_add_task("19891224", "December", "");
    show(1990, 1, 10);
    run("<F1> <F10>");
    EXPECT_EQ(keys->bells, 1);
    EXPECT_EQ(row_at(1, 24), "The task list of January 1990 is full: a month holds 32 tasks");
    EXPECT_EQ(record_count(), 33);

    show(1989, 12, 10);
    run("<F4> E <F10>");
    EXPECT_EQ(keys->bells, 1);
    EXPECT_EQ(row_at(2, 24), "The task list of January 1990 is full: a month holds 32 tasks");
    EXPECT_EQ(record_count(), 33);

    // The last task lies past the browser's 30 mark places; Enter still picks it.
    show(1990, 1, 10);
    run("<F2> 31*D E <F1> '2' E 'New' E E <F10>");
    EXPECT_EQ(keys->bells, 0);
    std::vector<std::string> tasks = stored("199001");
    ASSERT_EQ(tasks.size(), 32u);
    EXPECT_EQ(record_count(), 34);
    bool deleted = false;
    cal_record(32, &deleted);
    EXPECT_TRUE(deleted);
}

TEST_F(Tasks, CopyFillsANextMonthUpToThirtyTwo) {
    for (int i = 0; i < TASK_MAX - 2; ++i)
        ASSERT_NE(cal_add_task("19900105", "Filler", ""), 0);
    cal_add_task("19891201", "A", "");
    cal_add_task("19891202", "B", "");
    cal_add_task("19891203", "C", "");
    show(1989, 12, 10);
    run("<F4> <Ins> D <Ins> D <Ins> E <F4> <Ins> D <Ins> E <F10>");
    EXPECT_EQ(keys->bells, 1); // three would make 33; two fit
    EXPECT_EQ(stored("199001").size(), 32u);
}

TEST_F(Tasks, ReportHasTitleHeaderAndOneLinePerTask) {
    cal_add_task("19891205", "Report", "open");
    cal_add_task("19891209",
                 "Caf\x82 \x81"
                 "ber",
                 "");
    cal_add_task("19891231", "Year end", "late");
    ent_load_month(2);
    char out[TASK_REPORT_MAX];
    std::size_t n = tasks_report(out, sizeof out);
    const std::string want =
        "                           December, 1989 Task List\n\n\r"
        "       Date Due                        Task                        Status      \n\n\r"
        "          05       " +
        padded("Report", 40) + "       " + padded("open", 14) +
        "\n\n\r"
        "          09       Café über" +
        std::string(31, ' ') + "       " + padded("", 14) +
        "\n\n\r"
        "          31       " +
        padded("Year end", 40) + "       " + padded("late", 14) + "\n\n\r";
    EXPECT_EQ(std::string(out, n), want);
    EXPECT_EQ(n, std::strlen(out));
}

// PRINT sends the report to the command named by QVPRINTER, byte for byte.
TEST_F(Tasks, PrintSendsTheReportToThePrintCommand) {
    cal_add_task("19891205", "Report", "open");
    cal_add_task("19891231", "Year end", "");
    temp_dir dir;
    write_program(dir.file("print"), "cat > \"$1\"");
    scoped_env printer("QVPRINTER", (dir.file("print") + " " + dir.file("out")).c_str());
    run("<F7> <F10>");
    EXPECT_EQ(keys->bells, 0);
    ent_load_month(2);
    char want[TASK_REPORT_MAX];
    std::size_t n = tasks_report(want, sizeof want);
    EXPECT_EQ(read_file(dir.file("out")), std::string(want, n));
    EXPECT_NE(read_file(dir.file("out")).find("Year end"), std::string::npos);
    expect_screen_unchanged();
}

TEST_F(Tasks, PrintFailureIsSaidOnRow24) {
    temp_dir dir;
    write_program(dir.file("print"), "cat >/dev/null; echo 'printer is out of paper' >&2; exit 1");
    scoped_env printer("QVPRINTER", dir.file("print").c_str());
    run("<F7> <F10>");
    EXPECT_EQ(keys->bells, 1);
    EXPECT_EQ(row_at(1, 24), "Task list not printed: printer is out of paper");
}

// A print command that cannot be started: the report is added to qv.prn in the home
// directory (the current directory while the calendar runs), and row 24 says so.
TEST_F(Tasks, PrintFallsBackToQvPrn) {
    cal_add_task("19891205", "Report", "open");
    temp_dir home;
    scoped_cwd cwd(home.path);
    scoped_env printer("QVPRINTER", (home.file("no-such-printer")).c_str());
    write_file(home.file("qv.prn"), "earlier\n");
    run("<F7> <F10>");
    EXPECT_EQ(keys->bells, 0);
    EXPECT_EQ(row_at(1, 24),
              "Print command no-such-printer not found: report in " + home.file("qv.prn"));
    char want[TASK_REPORT_MAX];
    std::size_t n = tasks_report(want, sizeof want);
    EXPECT_EQ(read_file(home.file("qv.prn")), "earlier\n" + std::string(want, n));
}

// Whatever file operation fails while MODIFY replaces a task, the task is never lost:
// the new record is written before the old one is marked.
TEST_F(Tasks, ModifyNeverLosesTheTaskWhenTheStoreFails) {
    enum kind { WRITE, READ, SEEK, ALLOC };
    int failures_seen = 0;
    for (kind k : {WRITE, READ, SEEK, ALLOC}) {
        for (int nth = 1; nth <= 12; ++nth) {
            SCOPED_TRACE("kind " + std::to_string(k) + " call " + std::to_string(nth));
            fresh();
            cal_add_task("19891209", "Report", "open");
            cal.reopen_locked(); // with the journal, as ra3 runs
            show(1989, 12, 25);
            {
                faulty_fs_scope faults;
                if (k == WRITE)
                    faulty_fail_write(nth);
                else if (k == READ)
                    faulty_fail_read(nth);
                else if (k == SEEK)
                    faulty_fail_seek(nth);
                else
                    faulty_fail_alloc(nth);
                run("<F6> E '12' E E E <F10>");
            }
            bool said = said_at(keys->keys.size() - 1, "The task was not saved");
            failures_seen += said ? 1 : 0;
            cal.reopen_locked(); // as the next start finds the files
            std::vector<std::string> left = live_records("198912");
            const std::string moved = task_bytes("19891212", "Report", "open");
            const std::string kept = task_bytes("19891209", "Report", "open");
            bool found = false;
            for (const std::string &r : left)
                found = found || r == moved || r == kept;
            EXPECT_TRUE(found);
            // Without a word the change was made in full or not at all.
            if (!said) {
                EXPECT_EQ(left.size(), 1u);
            }
            TearDown();
        }
    }
    EXPECT_GT(failures_seen, 0);
}

} // namespace

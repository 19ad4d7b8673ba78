// PRINT on the recording key-script driver, its reports sent through the real printer
// stream into a stand-in print command (a script that copies what it reads to a file)
// and compared byte for byte with the expected reports in tests/fixtures/print; the
// file output, the qv.prn fallback and every failure said on row 24.
#include "views/print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "screen/month.h"
#include "support/calfiles.h"
#include "support/month_screen.h"
#include "support/sandbox.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "support/tempdir.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "views/recorded.h"

namespace {

namespace fs = std::filesystem;

std::string report(const char *name) {
    return read_file(fixture(std::string("print/") + name));
}

const std::string print_menu = "1DAY    2WEEK   3MONTH  4SCREEN 5GRAPH  6EJECT" +
                               std::string(10, ' ') + "8PRINTR 9FILE  10EXIT";

// The calendar's home is the current directory while PRINT runs, as in ra3; the
// stand-in print command appends a line to runs.txt each time it starts.
class Print : public ::testing::Test {
  protected:
    temp_dir home;
    scoped_cwd here{home.path};
    scoped_env qvprinter{"QVPRINTER"};
    cal_files cal;
    std::string printed = home.file("printed.txt");
    std::string runs = home.file("runs.txt");

    void SetUp() override {
        plat_install_signals();
        write_program(home.file("prn"), "echo run >> " + runs + "\ncat > \"$1\"");
        qvprinter.set(home.file("prn") + " " + printed);
        std::snprintf(prt_header, sizeof prt_header, "%40s", "");
    }
    void TearDown() override {
        prn_end_job();
        kit_reset();
    }

    static void christmas_day() {
        ASSERT_NE(cal_add_event("19891225", "1800", "2400", "Family dinner"), 0);
        ASSERT_NE(cal_add_event("19891225", "0900", "1000", "Dentist"), 0);
        std::int32_t gone = cal_add_event("19891225", "0700", "0800", "Cancelled");
        ASSERT_NE(gone, 0);
        cal_mark_deleted(gone);
        ASSERT_NE(cal_add_event("19891225", "1230", "1330", "Lunch with Ann"), 0);
        ASSERT_NE(cal_add_tag("19891225", "Christmas", "14"), 0);
        ASSERT_NE(cal_add_task("19891225", "Thank-you letters", "Open"), 0);
    }

    // n events from 7:00, half an hour apart, 20 minutes long, "Item 00" on.
    static void items(const char *date, int n) {
        for (int i = 0; i < n; ++i) {
            int m = 7 * 60 + 30 * i;
            char begin[24], end[24], text[24];
            std::snprintf(begin, sizeof begin, "%02d%02d", m / 60, m % 60);
            std::snprintf(end, sizeof end, "%02d%02d", (m + 20) / 60, (m + 20) % 60);
            std::snprintf(text, sizeof text, "Item %02d", i);
            ASSERT_NE(cal_add_event(date, begin, end, text), 0);
        }
    }
};

// What a report writes, caught before the printer stream.
std::string caught;
bool catch_write(const char *data, std::size_t n) {
    caught.append(data, n);
    return true;
}

} // namespace

TEST_F(Print, DayReportOfTheCursorDay) {
    christmas_day();
    month_screen_show(1989, 12, 25, 1, true);
    const std::string before = screen_rows(0, 24);
    script_driver keys("<F1> <F10>");
    cmd_print();
    ASSERT_EQ(keys.keys_read(), 2u);
    EXPECT_EQ(read_file(printed), report("day.txt"));
    EXPECT_EQ(read_file(runs), "run\n");

    // The print menu stands over the menu line, its labels yellow on brown.
    EXPECT_EQ(keys.row_at(0, 23), print_menu);
    for (int key : {1, 2, 3, 4, 5, 6, 8, 9}) {
        EXPECT_EQ(keys.cell_at(0, 23, 8 * (key - 1)) >> 8, 0x07u) << key;
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(keys.cell_at(0, 23, 8 * (key - 1) + 1 + c) >> 8, 0x6Fu) << key;
    }
    EXPECT_EQ(keys.cell_at(0, 23, 73) >> 8, 0x6Fu);
    EXPECT_EQ(screen_rows(0, 24), before);
    EXPECT_EQ(cal_day, 25);
}

TEST_F(Print, DayWithoutEventsPrintsNothing) {
    christmas_day();
    ASSERT_NE(cal_add_tag("19891226", "Boxing Day", "47"), 0);
    month_screen_show(1989, 12, 26, 1, true);
    script_driver keys("<F1> <F10>");
    cmd_print();
    EXPECT_FALSE(fs::exists(printed));
    EXPECT_FALSE(fs::exists(runs)); // the print command was never started
    EXPECT_EQ(screen_row(24), "");
}

TEST_F(Print, PageBreakWhenTheDayDoesNotFitTheLinesLeft) {
    struct {
        int events;
        bool form_feed;
        int left_after;
    } cases[] = {{8, true, 45}, {7, false, 0}};
    items("19891225", 8);
    items("19891226", 7);
    month_screen_show(1989, 12, 25, 1, false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.events);
        cal_day = static_cast<std::int16_t>(c.events == 8 ? 25 : 26);
        cal_weekday = static_cast<std::int16_t>(c.events == 8 ? 2 : 3);
        caught.clear();
        prt_lines_left = 10;
        prt_output out{catch_write, false};
        prt_day(&out);
        EXPECT_EQ(caught.substr(0, 2), c.form_feed ? "\f\n" : "\nT");
        EXPECT_EQ(prt_lines_left, c.left_after);
        std::size_t lines = 0;
        for (std::size_t at = caught.find("\n\r"); at != std::string::npos;
             at = caught.find("\n\r", at + 2))
            ++lines;
        EXPECT_EQ(lines, static_cast<std::size_t>(1 + c.events));
        EXPECT_FALSE(out.failed);
    }
}

TEST_F(Print, WeekFromTuesdayTheSecondStartsInThePreviousMonth) {
    ASSERT_NE(cal_add_event("19891230", "1000", "1100", "Outside the week"), 0);
    ASSERT_NE(cal_add_event("19891231", "2000", "2400", "New Year's Eve party"), 0);
    ASSERT_NE(cal_add_event("19900102", "1400", "1515", "Budget review"), 0);
    ASSERT_NE(cal_add_event("19900102", "0830", "0900", "Staff meeting"), 0);
    ASSERT_NE(cal_add_event("19900106", "1100", "1200", "Haircut"), 0);
    ASSERT_NE(cal_add_event("19900107", "0900", "1000", "Not this week"), 0);
    month_screen_show(1990, 1, 2, 1, true);
    script_driver keys("<F2> <F10>");
    cmd_print();
    EXPECT_EQ(read_file(printed), report("week.txt"));
    // The cursor stays on Saturday the 6th of January, the print menu in front.
    EXPECT_EQ(keys.row_at(1, 23), print_menu);
    EXPECT_EQ(keys.row_at(1, 1), std::string(33, ' ') + "January, 1990");
    EXPECT_EQ(keys.cell_at(1, cell_row[6] + 1, cell_col[6] + 9), (attr_cursor << 8 | '6') + 0u);
    EXPECT_EQ(cal_year, 1990);
    EXPECT_EQ(cal_month, 1);
    EXPECT_EQ(cal_day, 6);
    EXPECT_EQ(cal_weekday, 7);
}

TEST_F(Print, MonthOfDaysWithAPageBreak) {
    items("19880201", 2);
    items("19880214", 20);
    items("19880229", 26);
    items("19880301", 1);
    month_screen_show(1988, 2, 14, 1, true);
    script_driver keys("<F3> <F10>");
    cmd_print();
    EXPECT_EQ(read_file(printed), report("month.txt"));
    EXPECT_EQ(cal_month, 2);
    EXPECT_EQ(cal_day, 29);
    EXPECT_EQ(prt_lines_left, 56 - 29);
}

TEST_F(Print, ScreenCopyWithTheBarPanelBlanked) {
    ASSERT_NE(cal_add_event("19891225", "0900", "1000", "Dentist"), 0);
    month_screen_show(1989, 12, 25, 1, true);
    script_driver keys("<F4> <F10>");
    cmd_print();
    const std::string copy = read_file(printed);
    EXPECT_EQ(copy, report("screen.txt"));
    // 22 lines of 79 characters after the leading line end.
    ASSERT_EQ(copy.substr(0, 2), "\n\r");
    int lines = 0;
    for (std::size_t at = 2, end; (end = copy.find("\n\r", at)) != std::string::npos;
         at = end + 2, ++lines) {
        std::size_t chars = 0;
        for (std::size_t i = at; i < end; ++i)
            chars += (static_cast<unsigned char>(copy[i]) & 0xC0) != 0x80;
        EXPECT_EQ(chars, 79u) << "line " << lines;
    }
    EXPECT_EQ(lines, 22);
    // The panel was put back: the day bar shows the event again.
    EXPECT_EQ(keys.screen_at(1), keys.screen_at(0));
}

TEST_F(Print, GraphUnderATypedHeadingThatIsOfferedAgain) {
    ASSERT_NE(cal_add_event("19891202", "0600", "0700", "Early run"), 0);
    ASSERT_NE(cal_add_event("19891225", "0900", "1000", "Dentist"), 0);
    ASSERT_NE(cal_add_tag("19891225", "Christmas", "14"), 0);
    ASSERT_NE(cal_add_event("19891231", "2300", "2400", "Midnight"), 0);
    month_screen_show(1989, 12, 25, 1, true);
    {
        script_driver keys("<F5> 'Quarterly plan' E <F10>");
        cmd_print();
        // The header dialog over the month screen (the field's last place lies past the
        // window's edge).
        EXPECT_NE(keys.row_at(1, 9).find("Enter Print Header: " + std::string(39, '_') + "║"),
                  std::string::npos);
    }
    EXPECT_EQ(read_file(printed), report("graph.txt"));
    EXPECT_EQ(cal_day, 31);

    // A second PRINT offers the heading again; Esc ends the field and prints as well.
    fs::remove(printed);
    cal_day = 25;
    month_rebuild();
    script_driver keys("<F5> X <F10>");
    cmd_print();
    EXPECT_NE(
        keys.row_at(1, 9).find("Enter Print Header: Quarterly_plan" + std::string(25, '_') + "║"),
        std::string::npos);
    EXPECT_EQ(read_file(printed), report("graph.txt"));
}

TEST_F(Print, EjectTwicePrintsTwoFormFeeds) {
    month_screen_show(1989, 12, 25, 1, true);
    script_driver keys("<F6> <F6> <F7> <F10>");
    cmd_print();
    EXPECT_EQ(read_file(printed), "\f\f");
}

TEST_F(Print, FileThenDayThenExitLeavesThePrinterEmpty) {
    christmas_day();
    month_screen_show(1989, 12, 25, 1, true);
    script_driver keys("<F9> 'report.txt' E <F1> <F10>");
    cmd_print();
    EXPECT_NE(keys.row_at(1, 9).find("Enter Path: " + std::string(20, '_')), std::string::npos);
    EXPECT_EQ(read_file(home.file("report.txt")), report("day.txt"));
    EXPECT_FALSE(fs::exists(printed));
    EXPECT_FALSE(fs::exists(runs));
    EXPECT_EQ(screen_row(24), "");
}

TEST_F(Print, FileChoicesPathsAndSwitchingBack) {
    christmas_day();
    temp_dir user_home;
    scoped_env home_env("HOME", user_home.path.c_str());
    fs::create_directory(home.file("sub"));
    month_screen_show(1989, 12, 25, 1, true);
    // "~/" is $HOME; a relative path is the home directory's; then PRINTR closes the
    // file and the next report goes to the printer. The second FILE offers the first
    // path again: typing over it and Del on its last character leave "sub/b.txt".
    const std::string first = "<F9> '~/mine.txt' E <F1>";
    const std::size_t second = script_keys(first).size() + 1;
    script_driver keys(first + " <F9> 'sub/b.txt' <Del> E <F6> <F8> <F1> <F10>");
    cmd_print();
    EXPECT_NE(keys.row_at(second, 9).find("Enter Path: ~/mine.txt" + std::string(10, '_')),
              std::string::npos);
    EXPECT_EQ(read_file(user_home.file("mine.txt")), report("day.txt"));
    EXPECT_EQ(read_file(home.file("sub/b.txt")), "\f");
    EXPECT_EQ(read_file(printed), report("day.txt"));
    EXPECT_EQ(keys.bells, 0);
}

TEST_F(Print, PathThatCannotBeOpenedKeepsTheOutput) {
    christmas_day();
    month_screen_show(1989, 12, 25, 1, true);
    struct {
        const char *typed;
        const char *message;
    } cases[] = {
        {"no-dir/r.txt", "Cannot open \"no-dir/r.txt\": No such file or directory"},
        {"", "Cannot open \"\": no file name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        fs::remove(printed);
        script_driver keys(std::string("<F9> '") + c.typed + "' E <F1> <F10>");
        std::size_t after_field = 2 + std::string(c.typed).size();
        cmd_print();
        EXPECT_EQ(keys.bells, 1);
        EXPECT_EQ(keys.row_at(after_field, 24), c.message);
        EXPECT_EQ(keys.row_at(after_field + 1, 24), ""); // gone at the next key
        EXPECT_EQ(read_file(printed), report("day.txt"));
    }
}

// FILE never opens, empties or writes a file the calendar keeps in its home directory,
// by its name or through a link: it says so, and the output stays where it was.
TEST_F(Print, FileRefusesTheCalendarsOwnFiles) {
    christmas_day();
    cal.reopen_locked(); // qv.lck is there, as while ra3 runs
    scoped_cwd in_home(cal.dir.path);
    const char *own[] = {"qv.cfg", "qv.hlp", "qv.prn", "qv.loc.bak", "WORK.cal", "WORK.loc"};
    for (const char *name : own)
        write_file(cal.dir.file(name), std::string("kept ") + name);
    fs::create_directory(cal.dir.file("sub"));
    fs::create_symlink("qv.cal", cal.dir.file("link"));
    fs::create_symlink("../qv.cal", cal.dir.file("sub/up"));
    fs::create_hard_link(cal.dir.file("qv.loc"), cal.dir.file("hard"));
    std::map<std::string, std::string> before;
    for (const auto &e : fs::directory_iterator(cal.dir.path))
        if (e.is_regular_file())
            before[e.path().filename()] = read_file(e.path());
    month_screen_show(1989, 12, 25, 1, true);
    const char *typed_paths[] = {"qv.cal",   "qv.loc",        "qv.lck", "qv.loc.bak", "qv.loc.new",
                                 "qv.cfg",   "qv.hlp",        "qv.prn", "WORK.cal",   "TEAM.uid",
                                 "./qv.cal", "sub/../qv.loc", "link",   "sub/up",     "hard"};
    for (const char *path : typed_paths) {
        SCOPED_TRACE(path);
        fs::remove(printed);
        script_driver keys(std::string("<F9> '") + path + "' E <F1> <F10>");
        cmd_print();
        EXPECT_EQ(keys.bells, 1);
        EXPECT_EQ(keys.row_at(2 + std::strlen(path), 24),
                  std::string("Cannot open \"") + path + "\": the calendar keeps that file");
        EXPECT_EQ(read_file(printed), report("day.txt")); // the printer stayed the output
        for (const auto &[name, bytes] : before)
            EXPECT_EQ(read_file(cal.dir.file(name)), bytes) << name;
        EXPECT_FALSE(fs::exists(cal.dir.file("qv.loc.new")));
        EXPECT_FALSE(fs::exists(cal.dir.file("TEAM.uid")));
    }
    // A file chosen before stays the output when the next FILE is refused.
    script_driver keys("<F9> 'ok.txt' E <F9> 'qv.cal' E <F1> <F10>");
    cmd_print();
    EXPECT_EQ(read_file(cal.dir.file("ok.txt")), report("day.txt"));
    EXPECT_EQ(read_file(cal.dir.file("qv.cal")), before["qv.cal"]);
    cal.reopen();
    EXPECT_EQ(cal_record(1).substr(16, 13), "Family dinner");
}

TEST_F(Print, PrinterFallbackAppendsToQvPrn) {
    christmas_day();
    qvprinter.set(home.file("noprinter"));
    write_file(home.file("qv.prn"), "earlier report\n");
    month_screen_show(1989, 12, 25, 1, true);
    script_driver keys("<F1> <F10>");
    cmd_print();
    EXPECT_EQ(read_file(home.file("qv.prn")), "earlier report\n" + report("day.txt"));
    const std::string said = "Print command noprinter not found: report in " + home.file("qv.prn");
    EXPECT_EQ(keys.row_at(1, 24), said);
    EXPECT_EQ(screen_row(24), said);
    EXPECT_EQ(keys.bells, 0);
}

// qv.prn is never written through a link in its place: the report is not printed, said
// so, and the file the link reaches stays as it was.
TEST_F(Print, FallbackRefusesALinkInQvPrnsPlace) {
    christmas_day();
    qvprinter.set(home.file("no-such-print-command"));
    temp_dir elsewhere;
    write_file(elsewhere.file("target"), "not a report\n");
    month_screen_show(1989, 12, 25, 1, true);
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        fs::remove(home.file("qv.prn"));
        if (hard)
            fs::create_hard_link(elsewhere.file("target"), home.file("qv.prn"));
        else
            fs::create_symlink(elsewhere.file("target"), home.file("qv.prn"));
        script_driver keys("<F1> <F10>");
        cmd_print();
        EXPECT_EQ(screen_row(24), "Not printed: qv.prn: a link, or not a plain file");
        EXPECT_EQ(read_file(elsewhere.file("target")), "not a report\n");
    }
}

TEST_F(Print, WriteErrorsAreSaid) {
    christmas_day();
    month_screen_show(1989, 12, 25, 1, true);
    {
        // A print command that fails: said when PRINT is left and the job ends.
        write_program(home.file("prn"), "cat > \"$1\"\necho 'prn: printer on fire' >&2\nexit 1");
        script_driver keys("<F1> <F10>");
        cmd_print();
        EXPECT_EQ(screen_row(24), "Not printed: prn: printer on fire");
        EXPECT_EQ(keys.bells, 1);
    }
    {
        // A full disk: said after the report, and again when PRINT is left.
        script_driver keys("<F9> '/dev/full' E <F1> <F10>");
        cmd_print();
        const char *said = "Not printed: /dev/full: No space left on device";
        EXPECT_EQ(keys.row_at(12, 24), said);
        EXPECT_EQ(screen_row(24), said);
        EXPECT_EQ(keys.bells, 2);
    }
}

TEST_F(Print, LeftAndRightMoveTheCursorWithTheMenuInFront) {
    ASSERT_NE(cal_add_event("19900101", "1000", "1100", "Parade"), 0);
    month_screen_show(1989, 12, 31, 1, true);
    script_driver keys("R <F1> L R <Break>");
    cmd_print();
    ASSERT_EQ(keys.keys_read(), 5u);
    EXPECT_EQ(keys.row_at(1, 1), std::string(33, ' ') + "January, 1990");
    EXPECT_EQ(keys.row_at(1, 23), print_menu);
    EXPECT_EQ(keys.row_at(3, 23), print_menu);
    EXPECT_EQ(keys.row_at(3, 1), std::string(33, ' ') + "December, 1989");
    EXPECT_NE(read_file(printed).find("Monday, January 1, 1990"), std::string::npos);
    // Ctrl-Break leaves like F10; the cursor stays where the keys moved it.
    EXPECT_EQ(cal_year, 1990);
    EXPECT_EQ(cal_month, 1);
    EXPECT_EQ(cal_day, 1);
    EXPECT_EQ(screen_row(23), "1HELP   2LIST   3SCAN   4EXPAND 5TASKS  6TAGS   7PRINT  8SELECT "
                              "9SEARCH10EXIT");
}

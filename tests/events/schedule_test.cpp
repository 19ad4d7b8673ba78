// SCHEDL and its reschedule mode on a recording key script, over the month screen of
// December 1989 with a temporary calendar pair: the picker steps, typed times, the
// dialog's texts, the records and index keys it leaves on disk, and the paste buffer.
#include "events/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "events/harness.h"
#include "platform/platform.h"
#include "screen/command.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/tools.h"
#include "ui/cp437.h"
#include "ui/driver.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

using harness::event_bytes;
using harness::record_count;

// The dialog's interior starts at screen row 4, column 9.
constexpr int DLG_ROW = 4;
constexpr int DLG_COL = 9;

using cell_rows = const std::uint16_t (*)[SCR_COLS];

// The screen as it was just before a chosen scripted key was read.
struct picture {
    std::uint16_t cells[SCR_ROWS][SCR_COLS];
    std::string rows[SCR_ROWS];
    int bells = -1;
    int csr_row = -1;
    int csr_col = -1;
};

// Characters of len cells from (row, col), as code page 437 bytes.
std::string cells_text(cell_rows cells, int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i)
        s += static_cast<char>(cells[row][col + i] & 0xFF);
    return s;
}

bool attrs_are(cell_rows cells, int row, int col, int len, int attr) {
    for (int i = 0; i < len; ++i)
        if ((cells[row][col + i] >> 8) != attr)
            return false;
    return true;
}

// The dialog's frame and interior (screen rows 3..18, columns 8..69) as UTF-8 rows.
std::string dialog_text(cell_rows cells) {
    std::string s;
    for (int r = 3; r <= 18; ++r) {
        std::uint8_t bytes[62];
        for (int c = 0; c < 62; ++c)
            bytes[c] = static_cast<std::uint8_t>(cells[r][8 + c] & 0xFF);
        char text[62 * 3 + 1];
        std::size_t n = cp437_to_utf8(bytes, 62, text, sizeof text);
        s += (r > 3 ? "\n" : "") + std::string(text, n);
    }
    return s;
}

// Screen column of the picker's marker on row 21, or -1.
int marker_col(cell_rows cells) {
    int found = -1;
    for (int c = 0; c < SCR_COLS; ++c)
        if (cells[21][c] == ((attr_pointer << 8) | 0x18))
            found = c;
    return found;
}

std::string timebox(cell_rows cells) {
    return cells_text(cells, 20, 23, 10);
}

std::string repeat(const char *s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

void set_text(char *dst, std::size_t size, const char *src) {
    std::snprintf(dst, size, "%s", src);
}

class Schedule : public harness::EventTest {
  protected:
    picture snap;
    int quit_index = -1; // the key read as a hangup arrives (the terminal driver then gives Esc)

    // December 25, 1989 on the month screen, menu 2 in force, the calendar empty.
    void SetUp() override {
        EventTest::SetUp();
        snap = picture{};
        show();
    }

    // Runs the command on the scripted keys; snap keeps the screen as it was before key
    // number snap_at (0-based) was read.
    // Runs SCHEDL as the loop does (its menu key highlighted meanwhile), or its
    // reschedule mode as RESCHD calls it.
    bool run(const std::vector<int> &k, bool resched = false, int snap_at = -1) {
        static bool result, rescheduling;
        result = false;
        rescheduling = resched;
        cmd_entry as_run = cmd_schedl_entry;
        as_run.exec = [] { result = cmd_schedule(rescheduling); };
        as_run.highlight = !resched;
        EventTest::run([&] { cmd_run(&as_run); }, k,
                       [&](std::size_t i) {
                           if (static_cast<int>(i) == quit_index)
                               plat_quit_flag = 1;
                       });
        if (snap_at >= 0) {
            const auto at = static_cast<std::size_t>(snap_at);
            std::memcpy(snap.cells, script->cells_at(at), sizeof snap.cells);
            for (int r = 0; r < SCR_ROWS; ++r)
                snap.rows[r] = script->row_at(at, r);
            snap.bells = script->bells_at(at);
            snap.csr_row = script->cursor_row_at(at);
            snap.csr_col = script->cursor_col_at(at);
        }
        return result;
    }
    bool run(const std::string &keys, bool resched = false, int snap_at = -1) {
        return run(script_keys(keys), resched, snap_at);
    }

    // The bells of the last run.
    int bells() const { return script->bells; }

    void expect_screen_unchanged() {
        for (int r = 0; r < SCR_ROWS; ++r)
            EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
    }
};

TEST(TimeParse, TypedTimes) {
    struct {
        const char *text;
        int value;
    } cases[] = {
        {"7:30", 730},      {"730p", 1930},   {"7:30pm", 1930}, {"12:15p", 1215}, {"12:15a", 15},
        {"1p", 1201},       {"9", 9},         {"5", 5},         {"0p", 1200},     {"1300p", 1300},
        {"11:59 PM", 2359}, {"24:00", 2400},  {"9:75", 975},    {"12:00 am", 0},  {"12:59A", 59},
        {"12 am", 12},      {"11:30a", 1130}, {"1:00 am", 100},
    };
    for (const auto &c : cases)
        EXPECT_EQ(time_parse(c.text), c.value) << c.text;
    // Eleven digits stay far above any time instead of overflowing.
    EXPECT_GT(time_parse("99999999999"), 2400);
}

TEST_F(Schedule, DialogShowsTitleHelpAndPicker) {
    EXPECT_FALSE(run("X", false, 0));
    EXPECT_EQ(dialog_text(snap.cells),
              R"(╔══════════Schedule an event for  December 25, 1989══════════╗
║                                                            ║
║          [══►]   Next 30-Minute Increment                  ║
║          [◄══]   Previous 30-Minute Increment              ║
║          [ + ]   Next 5-Minute Increment                   ║
║          [ - ]   Previous 5-Minute Increment               ║
║          [◄─┘]   Select currently displayed time           ║
║           -OR-   Enter time manually from keyboard         ║
║                                                            ║
║                                                            ║
║                                                            ║
║BEGINNING TIME:                                             ║
║                                                            ║
║                                                            ║
║                                                            ║
╚════════════════════════════════════════════════════════════╝)");
    const std::string title = "Schedule an event for  December 25, 1989";
    int title_col = -1;
    for (int c = 8; c <= 69 && title_col < 0; ++c)
        if (cells_text(snap.cells, 3, c, static_cast<int>(title.size())) == title)
            title_col = c;
    ASSERT_GE(title_col, 0);
    EXPECT_TRUE(attrs_are(snap.cells, 3, title_col, static_cast<int>(title.size()), 0x1F));
    EXPECT_EQ(snap.cells[3][8] >> 8, attr_dialog);
    EXPECT_EQ(snap.cells[DLG_ROW][DLG_COL] >> 8, attr_dialog);
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 1, DLG_COL + 10, 5), "[\xCD\xCD\x10]");
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 2, DLG_COL + 10, 5), "[\x11\xCD\xCD]");
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 5, DLG_COL + 10, 5), "[\x11\xC4\xD9]");
    EXPECT_EQ(marker_col(snap.cells), 36);
    EXPECT_EQ(timebox(snap.cells), "  6:30 AM ");
    EXPECT_TRUE(attrs_are(snap.cells, 20, 23, 10, attr_timebox));
    // The cursor waits after "BEGINNING TIME: ".
    EXPECT_EQ(snap.csr_row, DLG_ROW + 10);
    EXPECT_EQ(snap.csr_col, DLG_COL + 16);
}

TEST_F(Schedule, EnterEnterRefusesTheEndingWithBellAndMessage) {
    EXPECT_FALSE(run("EEX", false, 2));
    EXPECT_EQ(snap.bells, 1);
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 8, DLG_COL + 8, 45),
              "Ending time must be later than beginning time");
    EXPECT_TRUE(attrs_are(snap.cells, DLG_ROW + 8, DLG_COL + 8, 45, 0xCF));
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 10, DLG_COL, 24), "BEGINNING TIME:  6:30 AM");
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 11, DLG_COL, 13), "ENDING TIME: ");
    EXPECT_EQ(record_count(), 0);
}

TEST_F(Schedule, RightEnterStoresTheEventAndPaintsTheBar) {
    // Enter (6:30), Right (7:00), Enter, the purpose; snap is taken at the purpose.
    EXPECT_TRUE(run("ERE'Lunch'E", false, 3));
    EXPECT_EQ(snap.bells, 0);
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 8, DLG_COL + 8, 45), blanks(45));
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 11, DLG_COL, 24), "ENDING TIME:     7:00 AM");
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 12, DLG_COL, 18), "PURPOSE OF EVENT: ");
    EXPECT_EQ(snap.csr_row, DLG_ROW + 12);
    EXPECT_EQ(snap.csr_col, DLG_COL + 18);

    EXPECT_STREQ(paste_buf.begin, "0630");
    EXPECT_STREQ(paste_buf.end, "0700");
    EXPECT_STREQ(paste_buf.text, "Lunch");
    EXPECT_STREQ(paste_buf.ext_file, "              ");
    EXPECT_STREQ(paste_buf.color, "  ");

    // Cells 0 and 1 of the busy row, also on screen in the cursor day's box.
    EXPECT_EQ(day_bar[25][0], '\xDE');
    EXPECT_EQ(day_bar[25][1], '\xDD');
    EXPECT_EQ(scr_cells[20][36] & 0xFF, 0xDE);
    EXPECT_EQ(scr_cells[20][37] & 0xFF, 0xDD);
    // The month screen is back above the day's cell, and the menu line without its mask.
    for (int r = 0; r < cell_row[25]; ++r)
        EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
    EXPECT_EQ(screen_row(23), before[23]);

    cal.reopen();
    EXPECT_EQ(record_count(), 1);
    bool deleted = true;
    EXPECT_EQ(cal_record(1, &deleted), event_bytes("19891225", "0630", "0700", "Lunch"));
    EXPECT_FALSE(deleted);
    std::int32_t recno = 0;
    EXPECT_EQ(ndx_find(ent_ndx, reinterpret_cast<const std::uint8_t *>("198912250630"), 12, &recno),
              DB_OK);
    EXPECT_EQ(recno, 1);
}

TEST_F(Schedule, TypedAfternoonTimeIsAcceptedAtOnce) {
    EXPECT_FALSE(run("'7:30pm'EX", false, 7));
    EXPECT_STREQ(ent_cur.begin, "1930");
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 10, DLG_COL, 28), "BEGINNING TIME:  7:30 PM    ");
    EXPECT_EQ(timebox(snap.cells), "  7:30 PM ");
    EXPECT_EQ(marker_col(snap.cells), 36 + 26);
}

TEST_F(Schedule, TypedEarlyTimeLeavesPickerAlone) {
    // 00:05 to 00:06: accepted, drawn in no cell, and marked as early.
    EXPECT_TRUE(run("'5'E'6'E'Early'E", false, 2));
    EXPECT_EQ(timebox(snap.cells), "  6:30 AM ");
    EXPECT_EQ(marker_col(snap.cells), 36);
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0005", "0006", "Early"));
    EXPECT_TRUE(day_early[25]);
    EXPECT_EQ(std::string(day_bar[25]), blanks(36));
}

// After an early beginning the steps at ENDING TIME start before the busy row; the
// marker stays on the row's first cell.
TEST_F(Schedule, MarkerStaysOnTheBusyRowForEarlyTimes) {
    EXPECT_FALSE(run("'5'E R X", false, 3));
    EXPECT_EQ(marker_col(snap.cells), 36);
    EXPECT_STREQ(ent_cur.begin, "0005");
}

// Five-minute steps from a typed time with odd minutes carry into the hour.
TEST_F(Schedule, FiveMinuteStepsKeepTypedMinutesInRange) {
    // Begin 7:58; + 8:03, + 8:08, - 8:03, Enter.
    EXPECT_TRUE(run("'7:58'E + + - E 'x'E", false, 8));
    EXPECT_EQ(timebox(snap.cells), "  8:03 AM ");
    EXPECT_STREQ(ent_cur.begin, "0758");
    EXPECT_STREQ(ent_cur.end, "0803");
}

// A typed time past 24:00 or with minutes past 59 rings the bell and changes nothing,
// at both steps.
TEST_F(Schedule, TypedTimeOutOfRangeIsRefused) {
    const char *typed[] = {"9:75", "25:00", "2401", "12345", "99999999999"};
    for (const char *t : typed) {
        SCOPED_TRACE(t);
        SetUp();
        const std::string quoted = std::string("'") + t + "'";
        const int at = static_cast<int>(script_keys(quoted + "E").size());
        // Refused, then Enter takes 6:30; Right; refused (not taken as Enter), then
        // Enter takes 7:00; the purpose.
        EXPECT_TRUE(run(quoted + "E E R" + quoted + "E E 'x'E", false, at));
        EXPECT_EQ(snap.bells, 1);
        EXPECT_EQ(snap.rows[24],
                  "The beginning time must be 11:59 PM or earlier, minutes 00 to 59");
        EXPECT_EQ(timebox(snap.cells), "  6:30 AM ");
        EXPECT_EQ(marker_col(snap.cells), 36);
        EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 10, DLG_COL + 16, 11), blanks(11));
        EXPECT_EQ(snap.csr_col, DLG_COL + 16);
        EXPECT_EQ(bells(), 2);
        EXPECT_STREQ(ent_cur.begin, "0630");
        EXPECT_STREQ(ent_cur.end, "0700");
        EXPECT_EQ(screen_row(24), "") << "the refusal stayed after the dialog";
        TearDown();
    }
}

// 24:00 ends a day but begins nothing, as no ending could follow it.
TEST_F(Schedule, MidnightIsTheLatestEndingAndNoBeginning) {
    // Refused at BEGINNING TIME, Enter takes 6:30; taken at ENDING TIME; the purpose.
    EXPECT_TRUE(run("'2400'E E '2400'E 'x'E", false, 11));
    EXPECT_EQ(bells(), 1);
    EXPECT_STREQ(ent_cur.begin, "0630");
    EXPECT_STREQ(ent_cur.end, "2400");
    EXPECT_EQ(marker_col(snap.cells), 36 + 35);
    EXPECT_EQ(timebox(snap.cells), " 12:00 PM ");
    SetUp();
    EXPECT_TRUE(run("'2359'E '2400'E 'x'E"));
    EXPECT_STREQ(ent_cur.begin, "2359");
    // Past midnight at ENDING TIME: refused with its reason, then 24:00 is taken.
    SetUp();
    EXPECT_TRUE(run("E '2401'E '2400'E 'x'E", false, 7));
    EXPECT_EQ(snap.rows[24],
              "The ending time must be 24:00 (midnight) or earlier, minutes 00 to 59");
    EXPECT_STREQ(ent_cur.end, "2400");
}

// The picker's steps from 6:30 at BEGINNING TIME; Enter takes the picked time.
TEST_F(Schedule, PickerStepsAndTheirLimits) {
    struct {
        std::string steps;
        const char *begin;
    } cases[] = {
        {"+", "0635"},
        {"+-", "0635"},
        {"+L", "0635"},
        {"-", "0630"},
        {"L", "0630"},
        {"R", "0700"},
        {"RR", "0730"},
        {"R" + repeat("+", 11), "0755"},
        {"R" + repeat("+", 12), "0800"},
        {"RRR-", "0755"},
        {"RRL", "0700"},
        {"RL", "0630"},
        {"RR+++L", "0630"},
        {repeat("R", 34), "2330"},
        {repeat("R", 35), "2330"},
        {repeat("R", 34) + "+", "2330"},
        {repeat("R", 33) + "+++++", "2325"},
        {repeat("R", 33) + "++++++", "2330"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.steps);
        SetUp();
        EXPECT_FALSE(run(c.steps + "EX"));
        EXPECT_STREQ(ent_cur.begin, c.begin);
        TearDown();
    }
}

TEST_F(Schedule, MarkerColumnAndTimeBox) {
    struct {
        std::string steps;
        int col;
        const char *box;
    } cases[] = {
        {"", 36, "  6:30 AM "},
        {"R", 37, "  7:00 AM "},
        {repeat("R", 11), 47, " 12:00 PM "},
        {repeat("R", 13) + "+", 49, "  1:05 PM "},
        {repeat("R", 34), 70, " 11:30 PM "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.steps);
        SetUp();
        std::vector<int> k = script_keys(c.steps + "X");
        EXPECT_FALSE(run(k, false, static_cast<int>(k.size()) - 1));
        EXPECT_EQ(marker_col(snap.cells), c.col);
        EXPECT_EQ(timebox(snap.cells), c.box);
        TearDown();
    }
}

// At ENDING TIME the backward keys stop at the beginning; a key that leaves the time
// not later than it sounds the bell and shows the message again.
TEST_F(Schedule, EndingStepsStayAfterTheBeginning) {
    // Begin 7:00; Right Right (8:00) Left (7:30) Left (7:00: bell) Left (not taken: bell);
    // Right (7:30) Enter.
    EXPECT_TRUE(run("RE RR L L L RE 'x'E"));
    EXPECT_EQ(bells(), 2);
    EXPECT_STREQ(ent_cur.begin, "0700");
    EXPECT_STREQ(ent_cur.end, "0730");
}

TEST_F(Schedule, TypedEndingTimeIsTakenAsEnter) {
    EXPECT_TRUE(run("'9'E'10:15'E'Meeting'E"));
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0009", "1015", "Meeting"));
}

TEST_F(Schedule, EscapeWritesNothingAndRestoresTheScreen) {
    const char *scripts[] = {"X", "RX", "EX", "ERRX", "'8'EX", "EEX"};
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        SetUp();
        EXPECT_FALSE(run(script));
        expect_screen_unchanged();
        EXPECT_EQ(record_count(), 0);
        TearDown();
    }
}

// A hangup or SIGTERM while a field is still being typed ends the command with nothing
// written, not with the event the answers so far would make.
TEST_F(Schedule, HangupBeforeTheLastFieldSavesNothing) {
    const struct {
        const char *script;
        int quit_at; // index of the Esc the hangup gives
        bool resched;
    } cases[] = {{"ERE'Lu'X", 5, false}, {"EX", 1, false}, {"EX", 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        quit_index = c.quit_at;
        EXPECT_FALSE(run(c.script, c.resched));
        quit_index = -1;
        plat_quit_flag = 0;
        EXPECT_EQ(bells(), 0);
        expect_screen_unchanged();
        EXPECT_EQ(record_count(), 0);
    }
    cal.reopen();
    EXPECT_EQ(record_count(), 0);
}

TEST_F(Schedule, PurposeTakesAtMostFortyCharacters) {
    const std::string forty = repeat("abcdefghij", 4);
    EXPECT_TRUE(run("ERE'" + forty + "KLMNO'E"));
    EXPECT_EQ(bells(), 5);
    EXPECT_EQ(std::string(ent_cur.text), forty);
    EXPECT_EQ(std::string(paste_buf.text), forty);
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0630", "0700", forty));
}

// Control keys typed into the purpose ring the bell and leave no byte in the record;
// Ctrl-U erases what was typed.
TEST_F(Schedule, ControlKeysInThePurposeAreNotStored) {
    const struct {
        char ctrl;
        const char *text;
        int bells;
    } cases[] = {{'A', "ab", 1}, {'B', "ab", 1}, {'K', "ab", 1}, {'W', "ab", 1}, {'U', "b", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ctrl);
        SetUp(); // each case adds its event after the last one's
        EXPECT_TRUE(run(std::string("ERE'a' <^") + c.ctrl + "> 'b'E"));
        EXPECT_EQ(bells(), c.bells);
        cal.reopen();
        EXPECT_EQ(cal_record(static_cast<std::int32_t>(&c - cases) + 1),
                  event_bytes("19891225", "0630", "0700", c.text));
    }
}

TEST_F(Schedule, HighlightsItsMenuKeyWhileRunning) {
    EXPECT_FALSE(run("X", false, 0));
    EXPECT_NE(snap.rows[23], before[23]);
    EXPECT_EQ(screen_row(23), before[23]);
}

TEST_F(Schedule, RescheduleKeepsTheEventsTextAndBeginning) {
    set_text(ent_cur.date, sizeof ent_cur.date, "19891201");
    set_text(ent_cur.begin, sizeof ent_cur.begin, "0900");
    set_text(ent_cur.end, sizeof ent_cur.end, "1000");
    set_text(ent_cur.text, sizeof ent_cur.text, "Dentist");
    set_text(ent_cur.ext_file, sizeof ent_cur.ext_file, "DENTIST.TXT");
    set_text(ent_cur.color, sizeof ent_cur.color, "  ");
    set_text(paste_buf.text, sizeof paste_buf.text, "Old text");
    set_text(paste_buf.ext_file, sizeof paste_buf.ext_file, "OLD.TXT");
    // Enter keeps 9:00 although the box shows 6:30. The end must lie past it: Enter at
    // 6:30 and the Rights up to 9:00 each ring the bell; the sixth Right gives 9:30.
    EXPECT_TRUE(run("E E RRRRRR E", true, 1));
    EXPECT_EQ(snap.rows[23], before[23]); // no highlight in this mode
    EXPECT_EQ(timebox(snap.cells), "  6:30 AM ");
    EXPECT_EQ(cells_text(snap.cells, DLG_ROW + 10, DLG_COL + 16, 8), " 9:00 AM");
    EXPECT_EQ(bells(), 6);
    EXPECT_STREQ(ent_cur.date, "19891225");
    EXPECT_STREQ(ent_cur.begin, "0900");
    EXPECT_STREQ(ent_cur.end, "0930");
    EXPECT_STREQ(ent_cur.text, "Dentist");
    EXPECT_STREQ(ent_cur.ext_file, "DENTIST.TXT");
    EXPECT_STREQ(paste_buf.begin, "0900");
    EXPECT_STREQ(paste_buf.end, "0930");
    EXPECT_STREQ(paste_buf.text, "Old text");
    EXPECT_STREQ(paste_buf.ext_file, "OLD.TXT");
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "0930", "Dentist", "DENTIST.TXT"));
}

TEST_F(Schedule, DialogThatCannotOpenEndsTheCommand) {
    // Scheduling: the two highlight masks, the marker and the box come first.
    kit_fail_alloc_at(5);
    EXPECT_FALSE(run(""));
    expect_screen_unchanged();
    // Rescheduling opens no masks.
    kit_fail_alloc_at(3);
    EXPECT_FALSE(run("", true));
    expect_screen_unchanged();
    kit_fail_alloc_at(0);
    EXPECT_EQ(record_count(), 0);
}

TEST_F(Schedule, PickerWindowThatCannotOpenEndsTheProgram) {
    EXPECT_EXIT(
        {
            kit_fail_alloc_at(3);
            cmd_run(&cmd_schedl_entry);
        },
        ::testing::ExitedWithCode(3), "Abnormal program termination");
}

// Without calendar files nothing is written: no bar, a bell and the store's message on
// row 24, and false so that a reschedule keeps the old record.
TEST_F(Schedule, ClosedCalendarWritesNothing) {
    cal.close();
    EXPECT_FALSE(run("ERE'Lunch'E"));
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(std::string(day_bar[25]), blanks(36));
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
    EXPECT_EQ(screen_row(24).rfind("The event was not saved", 0), 0u) << screen_row(24);
    EXPECT_STREQ(paste_buf.text, "Lunch");
}

// A write or sync that fails at any point of SCHEDL's work (splitting the full index
// root, the appended record, the commit's journal, headers and syncs), once or on a disk
// that has run full: the bell, row 24 says that nothing was saved and why, the screen
// shows no event, the files are as they were. With room again the same event is saved.
TEST_F(Schedule, FailedWriteAnywhereSavesNothingAndSaysWhy) {
    for (int i = 0; i < 25; ++i) { // the root leaf full: the new key splits it
        char begin[5];
        std::snprintf(begin, sizeof begin, "%02d00", i);
        ASSERT_GT(cal_add_event("19891201", begin, begin, "Filler"), 0);
    }
    cal.reopen_locked();
    month_screen_show(1989, 12, 25, 0, true);
    for (int r = 0; r < SCR_ROWS; ++r)
        before[r] = screen_row(r);
    const std::string dbf0 = read_file(cal.dbf_path()), ndx0 = read_file(cal.ndx_path());
    // The command holds its writes until the commit, which writes nine times: the redo
    // record with the journal's header, the readers' words, the record's page and the
    // header's, the split's two new blocks, the old root and the index header, the
    // readers' words again. It syncs once, the journal. The full disk refuses the first
    // six (the writes after the new blocks lie inside their files).
    struct fault {
        const char *what;
        void (*arrange)(int k);
        const char *why;
        int calls; // the calls it can fail
    } faults[] = {
        {"write cut short", [](int k) { faulty_short_write(k, 0); }, "the disk is full", 9},
        {"write refused, no space", [](int k) { faulty_fail_write(k, ENOSPC); }, "the disk is full",
         9},
        {"write error", [](int k) { faulty_fail_write(k, EIO); }, "Input/output error", 9},
        {"disk full from here on", [](int k) { faulty_disk_full_at(k); }, "the disk is full", 6},
        {"sync error", [](int k) { faulty_fail_sync(k, EIO); }, "Input/output error", 1},
    };
    for (const fault &f : faults) {
        int failures = 0;
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(f.what) + " at call " + std::to_string(k));
            msg_clear();
            bool saved;
            bool fired;
            {
                faulty_fs_scope scope;
                f.arrange(k);
                saved = run("ERE'Lunch'E");
                fired = faulty_counts().faults > 0;
            }
            if (!fired) {
                EXPECT_TRUE(saved) << "no fault fired, yet nothing was saved";
                break;
            }
            ++failures;
            EXPECT_FALSE(saved);
            EXPECT_EQ(bells(), 1);
            std::string line = screen_row(24);
            EXPECT_EQ(line.rfind(std::string("The event was not saved: ") + f.why + " (error ", 0),
                      0u)
                << line;
            for (int r = 0; r < 24; ++r)
                EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
            EXPECT_EQ(std::string(day_bar[25]), blanks(36));
            EXPECT_EQ(read_file(cal.dbf_path()), dbf0);
            EXPECT_EQ(read_file(cal.ndx_path()), ndx0);
            EXPECT_EQ(record_count(), 25);
        }
        EXPECT_EQ(failures, f.calls) << f.what;
        // The event that was finally saved, then the files put back for the next kind.
        EXPECT_EQ(record_count(), 26);
        cal.reopen();
        EXPECT_EQ(cal_record(26), event_bytes("19891225", "0630", "0700", "Lunch"));
        cal.close();
        write_file(cal.dbf_path(), dbf0);
        write_file(cal.ndx_path(), ndx0);
        cal.reopen_locked();
        month_screen_show(1989, 12, 25, 0, true);
    }
}

TEST_F(Schedule, WrittenFilesPassTheCheckers) {
    const std::string tools = QV_SHARED_TOOLS;
    QV_NEED_TOOL(shared_tools_present(), "the checkers of " + tools);
    const char *scripts[] = {"ERE'Lunch'E", "'9'E'10'E'Call'E", "RRE RE'Walk'E",
                             "ERE'Lunch again'E"};
    for (const char *script : scripts)
        EXPECT_TRUE(run(script));
    cal.close();
    EXPECT_EQ(plat_run({"python3", tools + "/ndxcheck.py", "--calendar", "--dbf", cal.dbf_path(),
                        cal.ndx_path()}),
              0);
    EXPECT_EQ(plat_run({"python3", tools + "/dbfcheck.py", "--calendar", cal.dbf_path()}), 0);
}

} // namespace

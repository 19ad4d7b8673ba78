// The command loop on a recording key script: menus, notices, help and the keys that
// do nothing.
#include "app/config.h"
#include "app/loop.h"
#include "app/startup.h"
#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "setup/setup.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "support/tempdir.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// December 1989 on the month screen, without calendar files, ready for the loop.
void month_screen() {
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    month_screen_show(1989, 12, 25, 1, false);
}

void end_loop() {
    month_screen_close();
}

// Runs the loop over the keys (F10 is added); returns the recording.
void run_loop(script_driver &sd) {
    month_screen();
    command_loop();
    EXPECT_EQ(sd.keys_read(), sd.keys.size());
}

TEST(Loop, SpaceSwitchesMenusAndBack) {
    script_driver sd("<Space> <Space> <F10>");
    run_loop(sd);
    EXPECT_NE(sd.screen_at(1).find("1SCHEDL 2CANCEL"), std::string::npos);
    EXPECT_EQ(sd.cell_at(1, 23, 1) >> 8, 0x1Fu);
    EXPECT_NE(sd.screen_at(2).find("1HELP   2LIST"), std::string::npos);
    EXPECT_EQ(sd.cell_at(2, 23, 1) >> 8, 0x4Fu);
    EXPECT_EQ(sd.cell_at(2, 23, 57) >> 8, 0x47u);
    EXPECT_EQ(menu_set, 1);
    end_loop();
}

TEST(Loop, KeysThatMeanNothingChangeNothing) {
    script_driver sd("<S-F1> 'aQ' <Tab> <Ins> E X <S-F10> <F10>");
    run_loop(sd);
    for (std::size_t i = 1; i < sd.keys.size(); ++i)
        EXPECT_EQ(sd.screen_at(i), sd.screen_at(0)) << "after key " << i - 1;
    EXPECT_EQ(sd.bells, 0);
    end_loop();
}

TEST(Loop, CtrlBreakEndsTheLoopFromEitherMenu) {
    for (const char *keys : {"<Break>", "<Space> <Break>"}) {
        SCOPED_TRACE(keys);
        script_driver sd(keys); // a key read past the Break would end the test run
        run_loop(sd);
        end_loop();
    }
}

TEST(Loop, KeypadDigitWithScanCodeOfRightMovesTheCursor) {
    script_driver sd("<0x4D36> <F10>"); // keypad 6 with NumLock on
    run_loop(sd);
    EXPECT_EQ(cal_day, 26);
    end_loop();
}

struct notice_case {
    bool menu2;
    const char *key;
    const char *first, *second;
};

TEST(Loop, MultiUserNoticesShowTheirTextAndGo) {
    const notice_case cases[] = {
        {false, "<F8>", "allows access", "to other calendars in the system."},
        {false, "<F9>", "searches calendars", "for available individuals or rooms."},
        {true, "<F8>", "manages the", "coordination and scheduling of meetings."},
        {true, "<F9>", "accepts or rejects", "a scheduling request by another user."},
    };
    for (const notice_case &c : cases) {
        SCOPED_TRACE(c.first);
        script_driver sd(std::string(c.menu2 ? "<Space> " : "") + c.key + " <F1> <F10>");
        run_loop(sd);
        std::size_t shown = c.menu2 ? 2 : 1; // the notice waits for the key after it
        std::string screen = sd.screen_at(shown);
        std::string row8 = screen_row_of(screen, 8);
        std::string row9 = screen_row_of(screen, 9);
        EXPECT_NE(row8.find(std::string("║  In Multi-Quorvel this key   ") + c.first),
                  std::string::npos);
        EXPECT_NE(row9.find(std::string("║  ") + c.second), std::string::npos);
        EXPECT_EQ(sd.bells, 1);
        // F1 only closed the notice: the screen is as before and help did not run.
        EXPECT_EQ(sd.screen_at(shown + 1), sd.screen_at(shown - 1));
        end_loop();
    }
}

TEST(Loop, HighlightShowsOnlyTheRunningCommand) {
    month_screen();
    month_open_windows();
    menu_highlight(2);
    EXPECT_EQ(screen_row(23), "         LIST");
    EXPECT_TRUE(attr_span(23, 9, 6, 0x4F));
    menu_highlight(0);
    EXPECT_EQ(screen_row(23).substr(0, 16), "1HELP   2LIST   ");
    menu_highlight(7);
    EXPECT_EQ(screen_row(23), std::string(49, ' ') + "PRINT");
    menu_highlight(0);
    end_loop();
}

// Runs the test body inside a fresh directory (the home directory the loop sees).
struct in_dir {
    temp_dir dir;
    std::string old;
    in_dir() : old(plat_cwd()) { EXPECT_EQ(chdir(dir.path.c_str()), 0); }
    ~in_dir() { EXPECT_EQ(chdir(old.c_str()), 0); }
    static std::string plat_cwd() {
        char buf[4096];
        return getcwd(buf, sizeof buf) ? buf : "";
    }
};

TEST(Loop, HelpImageShowsUntilAKeyAndThenTheScreenIsBack) {
    in_dir home;
    std::string image;
    for (int i = 0; i < 2000; ++i)
        image += std::string(" \x1F", 2);
    image[0] = 'H';
    write_file(home.dir.file("qv.hlp"), image);
    script_driver sd("<F1> <F10> <F10>");
    run_loop(sd);
    EXPECT_EQ(screen_row_of(sd.screen_at(1), 0), "H");
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(sd.cell_at(1, r, c) >> 8, 0x1Fu) << r << "," << c;
    // The F10 that ended the help did not end the program; the screen was put back.
    EXPECT_EQ(sd.screen_at(2), sd.screen_at(0));
    EXPECT_TRUE(sd.same_cells(2, 0));
    end_loop();
}

TEST(Loop, HelpWithoutItsFileChangesNothing) {
    in_dir home;
    script_driver sd("<F1> <F10>");
    run_loop(sd);
    EXPECT_TRUE(sd.same_cells(1, 0));
    end_loop();
}

// What the help image does not cover is blank, over a month screen that is not: two
// cells and a lone byte, then an image longer than the screen (the rest unread).
TEST(Loop, HelpImageOfAnyLength) {
    struct {
        const char *what;
        std::string image;
    } cases[] = {
        {"short", std::string("H\x1E!\x1E", 4) + "X"},
        {"long", std::string(4000, '\x1F') + std::string(96, 'Z')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        in_dir home;
        write_file(home.dir.file("qv.hlp"), c.image);
        script_driver sd("<F1> <F10> <F10>");
        run_loop(sd);
        int shown = 0;
        for (int r = 0; r < 25; ++r)
            for (int col = 0; col < 80; ++col) {
                const std::size_t at = static_cast<std::size_t>(2 * (80 * r + col));
                std::uint32_t want = 0x0720u;
                if (at + 1 < c.image.size() && at + 1 < 4000)
                    want = static_cast<std::uint32_t>(static_cast<unsigned char>(c.image[at + 1])
                                                          << 8 |
                                                      static_cast<unsigned char>(c.image[at]));
                shown += sd.cell_at(1, r, col) == want;
            }
        EXPECT_EQ(shown, 25 * 80);
        // The month screen beneath comes back whole.
        EXPECT_EQ(sd.screen_at(2), sd.screen_at(0));
        end_loop();
    }
}

// A calendar that was never made: row 24 says how to make it, until the next key; a
// command that writes says it again at once, with the bell, instead of opening its dialog.
TEST(Loop, MissingCalendarIsSaidAndWritingCommandsRefuse) {
    in_dir home;
    ASSERT_EQ(cfg_set_calendar("WORK"), CFG_OK);
    month_screen();
    calendar_files_open();
    const std::string said =
        "Calendar WORK does not exist: create it with qvconfig --calendar WORK";
    EXPECT_EQ(std::string(calendar_files_problem()), said);
    script_driver sd("R <Space> <F1> <F10>");
    command_loop();
    EXPECT_EQ(screen_row_of(sd.screen_at(0), 24), said);
    EXPECT_EQ(screen_row_of(sd.screen_at(1), 24), "");
    EXPECT_EQ(screen_row_of(sd.screen_at(3), 24), said);
    EXPECT_EQ(sd.screen_at(3).find("Schedule an event"), std::string::npos);
    EXPECT_EQ(screen_row_of(sd.screen_at(3), 23).substr(0, 7), "1SCHEDL");
    EXPECT_EQ(sd.bells, 1);
    end_loop();
    ASSERT_EQ(cfg_set_calendar(nullptr), CFG_OK);
}

TEST(Loop, DefaultCalendarMissingAndThenMade) {
    in_dir home;
    ASSERT_EQ(cfg_set_calendar(nullptr), CFG_OK);
    month_screen();
    calendar_files_open();
    EXPECT_STREQ(calendar_files_problem(), "Calendar qv does not exist: create it with qvconfig");
    EXPECT_EQ(screen_row(24), "Calendar qv does not exist: create it with qvconfig");
    end_loop();
    ASSERT_EQ(make_empty_calendar(home.dir.path.c_str(), "qv"), SETUP_OK);
    month_screen();
    ASSERT_EQ(calendar_lock(), -1); // as ra3 claims the calendar before opening it
    calendar_files_open();
    EXPECT_STREQ(calendar_files_problem(), "");
    EXPECT_TRUE(ent_files_open());
    EXPECT_TRUE(calendar_files_close());
    end_loop();
}

} // namespace

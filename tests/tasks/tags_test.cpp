// TAGS on the recording key-script driver over the month screen of December 1989, with
// a temporary calendar pair: the tag windows and the sub-menu, CREATE with its colour
// keys, CANCEL, CUT and PASTE, the cursor kept inside the month, the records on disk.
// Store failures: failures_test.cpp.
#include "tasks/tags.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "screen/list.h"
#include "screen/month.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/month_screen.h"
#include "support/sandbox.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "tasks/tasks_support.h"
#include "ui/kit.h"
#include "views/print.h"

namespace {

class Tags : public command_test {
  protected:
    void SetUp() override {
        paste_buf = paste_buffer{};
        show(4);
    }

    // December 1989 with the cursor on day.
    void show(int day) { command_test::show(1989, 12, day); }
    void run(const std::string &script) { command_test::run(cmd_tags, script); }

    // The 10 cells over the first line of day d's cell when key i was read.
    std::string cell_text(std::size_t i, int d) const {
        std::string s;
        for (int c = 0; c < 10; ++c)
            s += static_cast<char>(keys->cell_at(i, cell_row[d], cell_col[d] + c) & 0xFF);
        return s;
    }

    std::vector<std::string> stored() { return command_test::stored("198912"); }
};

TEST_F(Tags, ShowsTheMonthsTagsOverTheirCellsUntilF10) {
    cal_add_event("19891204", "0630", "1630", "Long day");
    cal_add_tag("19891204", "Holiday", "17");
    cal_add_tag("19891220", "Trip", "45");
    cal_add_tag("19891221", "", "17"); // a blank label counts as no tag
    show(4);
    run("<F10>");
    EXPECT_EQ(cell_text(0, 4), "Holiday   ");
    EXPECT_EQ(cell_attr(0, 4), 0x1Fu);
    EXPECT_EQ(cell_text(0, 20), "Trip      ");
    EXPECT_EQ(cell_attr(0, 20), 0x4Du);
    EXPECT_EQ(cell_attr(0, 21), 0x07u);
    EXPECT_EQ(row_at(0, 23),
              "1CREATE 2CANCEL 3CUT    4PASTE                                         "
              "10EXIT");
    for (int col : {1, 9, 17, 25, 73})
        EXPECT_EQ(keys->cell_at(0, 23, col) >> 8, 0x3Fu) << "column " << col;
    // The busy bar under the tag shows again.
    expect_screen_unchanged();
    EXPECT_EQ(scr_cells[cell_row[4]][cell_col[4]] & 0xFF, 0xDBu);
}

// A purpose shorter than a label, scheduled and pasted as a tag in the same run, is
// stored as CREATE stores a label (10 characters, blank-padded): GRAPH then prints its
// lines byte for byte as from a calendar read afresh.
TEST_F(Tags, ShortPastedLabelKeepsTheGraphsColumns) {
    cal_add_event("19891202", "0600", "0700", "Early run");
    cal_add_event("19891225", "0900", "1000", "Dentist");
    cal_add_event("19891231", "2300", "2400", "Midnight");
    show(25);
    paste_buf = paste_buffer{"0900", "1000", "Christmas", "              ", "  "};
    run("<F4> <F10>");
    EXPECT_STREQ(mon_tag_label[25], "Christmas ");
    EXPECT_EQ(stored()[2], tag_bytes("19891225", "Christmas", "  "));

    temp_dir home;
    scoped_env printer("QVPRINTER", (home.file("prn") + " " + home.file("graph.txt")).c_str());
    write_program(home.file("prn"), "cat > \"$1\"");
    std::snprintf(prt_header, sizeof prt_header, "%-40s", "Quarterly plan");
    command_test::run(cmd_print, "<F5> E <F10>");
    EXPECT_EQ(read_file(home.file("graph.txt")), read_file(fixture("print/graph.txt")));
}

// Codes another tool wrote show as SCAN shows them: " 5" and "81".
TEST_F(Tags, TagCodesOtherToolsWroteShowAsInScan) {
    cal_add_tag("19891204", "Spaced", " 5");
    cal_add_tag("19891205", "Eighty", "81");
    show(4);
    run("<F10>");
    EXPECT_EQ(cell_attr(0, 4), 0x0Du);
    EXPECT_EQ(cell_attr(0, 5), 0x09u);
}

TEST_F(Tags, F6LeavesAsF10Does) {
    cal_add_tag("19891204", "Holiday", "17");
    show(4);
    run("<F9> 'x' <F6>");
    EXPECT_EQ(keys->bells, 0);
    expect_screen_unchanged();
}

TEST_F(Tags, CreateOnTheFourthWithEnterAtOnce) {
    // F1, the label, Enter ends it, Enter takes the colours as they start.
    run("<F1> 'Holiday' E E <F10>");
    std::size_t colours = 9; // the screen when the colour keys are read
    EXPECT_EQ(row_at(colours, 23).substr(32, 15), "5TEXT   6BCKGND");
    EXPECT_EQ(keys->cell_at(colours, 23, 33) >> 8, 0x3Fu);
    EXPECT_EQ(keys->cell_at(colours, 23, 41) >> 8, 0x3Fu);
    EXPECT_EQ(cell_text(colours, 4), "Holiday\xFF\xFF\xFF");
    EXPECT_EQ(cell_attr(colours, 4), 0x1Fu);
    // After Enter the colour keys are gone; the tag stays until TAGS ends.
    EXPECT_EQ(row_at(10, 23).find("TEXT"), std::string::npos);
    EXPECT_EQ(cell_attr(10, 4), 0x1Fu);
    expect_screen_unchanged();
    EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891204", "Holiday", "17")});
    ent_load_month(2);
    EXPECT_STREQ(mon_tag_label[4], "Holiday   ");
    EXPECT_STREQ(mon_tag_color[4], "17");
}

// Control keys in the label ring the bell and are never stored; Ctrl-U empties it.
TEST_F(Tags, ControlKeysInTheLabelAreNotStored) {
    run("<F1> 'Ho' <^A> <^W> 'li' <^K> 'day' E E R <F1> 'Old' <^U> 'New' E E <F10>");
    EXPECT_EQ(keys->bells, 3);
    EXPECT_EQ(stored(), (std::vector<std::string>{tag_bytes("19891204", "Holiday", "17"),
                                                  tag_bytes("19891205", "New", "17")}));
}

// F5 steps the text colour down (0 wraps to 7), F6 the background up (7 wraps to 0).
TEST_F(Tags, ColourKeysStepAndWrap) {
    const struct {
        const char *colour_keys;
        const char *code;
        unsigned attr;
    } cases[] = {
        {"", "17", 0x1F},       {"<F6> <F6> <F6> <F5> <F5>", "45", 0x4D},
        {"6*<F6>", "77", 0x7F}, {"7*<F6>", "07", 0x0F},
        {"8*<F6>", "17", 0x1F}, {"7*<F5>", "10", 0x18},
        {"8*<F5>", "17", 0x1F}, {"X <F1> L 'a' <F6>", "27", 0x2F},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colour_keys);
        fresh();
        show(4);
        run(std::string("<F1> 'Trip' E ") + c.colour_keys + " E <F10>");
        std::size_t enter = keys->keys.size() - 2;
        EXPECT_EQ(cell_attr(enter, 4), c.attr);
        EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891204", "Trip", c.code)});
        ent_load_month(2);
        EXPECT_EQ(tag_attr(mon_tag_color[4]), static_cast<int>(c.attr));
        TearDown();
    }
}

TEST_F(Tags, CreateAndPasteOnATaggedDayDoNothing) {
    cal_add_tag("19891204", "Holiday", "17");
    show(4);
    run("<F3> <F1> <F4> <F10>");
    EXPECT_EQ(keys->bells, 0);
    EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891204", "Holiday", "17")});
    EXPECT_EQ(record_count(), 1);
}

TEST_F(Tags, CancelAndCutOnAnUntaggedDayDoNothing) {
    cal_add_tag("19891205", "Trip", "45");
    show(4);
    run("R <F3> L <F2> <F3> <F10>");
    EXPECT_EQ(record_count(), 1);
    EXPECT_STREQ(paste_buf.text, "Trip      ");
    EXPECT_STREQ(paste_buf.color, "45");
}

TEST_F(Tags, CancelThenCreateAgainOnTheSameDay) {
    cal_add_tag("19891204", "Holiday", "17");
    show(4);
    run("<F2> <F1> 'Trip' E <F6> E <F10>");
    // Between CANCEL and CREATE the cell shows the month screen again.
    EXPECT_EQ(cell_attr(1, 4), 0x07u);
    EXPECT_EQ(every_record(),
              (std::vector<std::string>{"*" + tag_bytes("19891204", "Holiday", "17"),
                                        " " + tag_bytes("19891204", "Trip", "27")}));
}

TEST_F(Tags, CreateThenCancelRemovesTheRecordCreateWrote) {
    cal_add_tag("19891203", "Other", "17");
    show(4);
    run("<F1> 'Trip' E E <F2> <F10>");
    expect_screen_unchanged();
    EXPECT_EQ(every_record(),
              (std::vector<std::string>{" " + tag_bytes("19891203", "Other", "17"),
                                        "*" + tag_bytes("19891204", "Trip", "17")}));
}

TEST_F(Tags, CutOnTheFourthRightPaste) {
    cal_add_tag("19891204", "Holiday", "45");
    show(4);
    run("<F3> R <F4> <F10>");
    EXPECT_EQ(cell_text(3, 5), "Holiday   ");
    EXPECT_EQ(cell_attr(3, 5), 0x4Du);
    EXPECT_EQ(cell_text(3, 4), "Holiday   ");
    EXPECT_EQ(stored(), (std::vector<std::string>{tag_bytes("19891204", "Holiday", "45"),
                                                  tag_bytes("19891205", "Holiday", "45")}));
}

// An event in the paste buffer gives a tag of its purpose's first 10 characters in
// 0x08, standing at the right when shorter; an empty buffer pastes nothing.
TEST_F(Tags, PasteOfAnEventOrOfNothing) {
    const struct {
        const char *begin, *text;
        const char *shown; // nullptr: nothing pasted
        const char *label;
    } cases[] = {
        {"0900", "Dentist appointment", "Dentist ap", "Dentist ap"},
        {"0900", "Lunch", "     Lunch", "Lunch     "},
        {"", "", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fresh();
        show(4);
        paste_buf = paste_buffer{};
        std::snprintf(paste_buf.begin, sizeof paste_buf.begin, "%s", c.begin);
        std::snprintf(paste_buf.text, sizeof paste_buf.text, "%s", c.text);
        std::snprintf(paste_buf.color, sizeof paste_buf.color, "%s", *c.begin ? "  " : "");
        run("<F4> <F10>");
        if (!c.shown) {
            EXPECT_EQ(record_count(), 0);
            expect_screen_unchanged();
        } else {
            EXPECT_EQ(cell_text(1, 4), c.shown);
            EXPECT_EQ(cell_attr(1, 4), 0x08u);
            EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891204", c.label, "  ")});
        }
        TearDown();
    }
}

// A tag with an all-blank label is stored, but counts as untagged when the month is
// loaded again: a later TAGS run can tag the day.
TEST_F(Tags, AllBlankLabelIsStoredButCountsAsUntagged) {
    run("<F1> E E <F1> <F10>");
    EXPECT_EQ(cell_attr(3, 4), 0x1Fu);
    EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891204", "", "17")});
    ent_load_month(2);
    EXPECT_STREQ(mon_tag_label[4], "          ");
    show(4);
    run("<F10>");
    EXPECT_EQ(cell_attr(0, 4), 0x07u);
    run("<F1> 'Visit' E E <F10>");
    EXPECT_EQ(live_records("198912").size(), 2u);
    ent_load_month(2);
    EXPECT_STREQ(mon_tag_label[4], "Visit     ");
}

// The cursor keys move within the month TAGS started in; at its edges the bell.
TEST_F(Tags, CursorStaysInsideTheMonth) {
    const struct {
        int from;
        const char *script;
        int to, bells;
    } cases[] = {
        {1, "L", 1, 1},   {31, "R", 31, 1}, {7, "U", 7, 1}, {25, "D", 25, 1},     {8, "U", 1, 0},
        {24, "D", 31, 0}, {4, "R", 5, 0},   {4, "L", 3, 0}, {30, "R R R", 31, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.script);
        show(c.from);
        run(std::string(c.script) + " <F10>");
        EXPECT_EQ(cal_day, c.to);
        EXPECT_EQ(cal_month, 12);
        EXPECT_EQ(keys->bells, c.bells);
        EXPECT_EQ(screen_row(1), before[1]); // the month title: no other month was drawn
        TearDown();
    }
}

// Acting on the day under the cursor after it moved: CREATE tags the day shown there.
TEST_F(Tags, CommandsActOnTheCursorDay) {
    run("D R <F1> 'Moved' E E <F10>");
    EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891212", "Moved", "17")});
}

// A closed terminal hands out Esc and F10 only: choosing colours ends, and the tag is
// written before TAGS leaves.
TEST_F(Tags, QuitRequestWhileChoosingColoursStillWritesTheTag) {
    plat_quit_flag = 1;
    run("<F1> 'Trip' E X <F10>");
    plat_quit_flag = 0; // the files are read as the next start reads them
    EXPECT_EQ(stored(), std::vector<std::string>{tag_bytes("19891204", "Trip", "17")});
}

} // namespace

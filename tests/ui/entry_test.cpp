// Masked field and line entry on a recording key script: scripted keys in, then the
// buffer, the result, the bells and what video memory shows; the cursor and row 24 at
// every key read show what the user saw while typing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/script_driver.h"
#include "ui/driver.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

// Shown on screen in empty field positions. The buffer never holds it: a field that shows two 0xFF
// cells hands back two blanks.
constexpr int FILL = 0xFF;

// Raw code page 437 characters of n cells of video memory.
std::string cells(int row, int col, int n) {
    // The low byte of a cell is its character and the high byte its attribute, so 0x1E41 gives
    // 'A'. Nothing checks the range: col + n must not pass the end of the row.
    std::string s;
    for (int c = col; c < col + n; ++c)
        s += static_cast<char>(scr_cells[row][c] & 0xFF);
    return s;
}

int attr_at(int row, int col) {
    return scr_cells[row][col] >> 8;
}

// One window and one key script at a time. A test reads its results from the driver of the latest
// script, so anything wanted from an earlier script must be checked before the next one is set.
class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        kit_reset();
        // Interior at screen rows 6..10, columns 11..40.
        w = wn_new(0, 5, 10, 30, 5, 0x07, 0x07);
        // A fatal failure here also keeps the test body from running, so the tests use w without a
        // check of their own.
        ASSERT_NE(w, nullptr);
    }
    // Checks the last script, which no later script() call would check. The check must come before
    // the driver is destroyed.
    void TearDown() override {
        expect_all_read();
        keys.reset();
        kit_reset();
    }
    // The keys the next entry reads; those of the last script must all have been read.
    void script(const std::string &k) {
        expect_all_read();
        // Destroys the old driver before building the new one. The assignment alone would build
        // the new driver while the old one lived and run the old destructor last.
        keys.reset();
        keys = std::make_unique<script_driver>(k);
    }
    // Takes ready key codes instead of script text, for keys that need a flag added first, such as
    // KB_PASTED.
    void script(const std::vector<int> &k) {
        expect_all_read();
        keys.reset();
        keys = std::make_unique<script_driver>(k);
    }
    // Passes when there is no script yet, as at a test's first script() call or in a test that
    // reads no key. A failure is recorded without stopping the test.
    void expect_all_read() {
        if (keys) {
            EXPECT_TRUE(keys->all_read()) << "keys left unread";
        }
    }
    // Counts the rings of the current script only, since each script has a driver of its own.
    int bells() const { return keys->bells; }
    // Row 24 as code page 437 characters when key i was read.
    std::string bottom_at(std::size_t i) const {
        // The row as it stood before key i had any effect, so it shows the work of keys 0 to i-1.
        // In the script <F1> 'x4' E, index 1 is the picture that F1 left.
        std::string s;
        for (int c = 0; c < SCR_COLS; ++c)
            s += static_cast<char>(keys->cell_at(i, 24, c) & 0xFF);
        return s;
    }
    // Runs a field at interior row 1, column 2, which is screen row 7, column 13, the prompt
    // first. Returns the key that ended the entry: 13 for Enter, 27 for Esc. The buffer comes back
    // as long as the mask, so it needs one byte more than that for the terminator.
    int field(const char *mask, char *buffer, const std::string &k, const char *prompt = "",
              const char *help = "") {
        script(k);
        return wn_field(w, 1, 2, prompt, mask, FILL, 0x70, buffer, help);
    }
    // K is script text or a vector of key codes and picks the matching script() overload. The echo
    // starts at the window's own cursor, so tests that look at the screen place it first.
    template <typename K> std::string gets(int limit, int mode, const char *set, const K &k) {
        script(k);
        char buffer[64];
        // Filled without a terminator, so that a result left unwritten or unterminated shows as #
        // characters. The limit does not count the terminator and must stay below the size of this
        // buffer.
        std::memset(buffer, '#', sizeof buffer);
        const char *got = wn_gets(w, buffer, limit, mode, set);
        EXPECT_EQ(got, buffer);
        // Building a std::string from a null pointer is undefined, so a null result becomes a text
        // that no case expects.
        return got != nullptr ? std::string(got) : std::string("<null>");
    }
    // The kit owns the window and kit_reset closes it. The pointer keeps its value after a close,
    // which the invalid window test relies on.
    wn_window *w = nullptr;
    std::unique_ptr<script_driver> keys;
};

// One row of the field table. The text in before may be shorter than the mask, but after is
// compared whole, so it must spell out the blanks up to the mask's full length.
struct field_case {
    const char *what;
    const char *mask;
    const char *before; // buffer contents on entry
    const char *k;
    // The key that ended the entry: 13, 27 or one of the KB_ codes.
    int result;
    const char *after;
    int bells;
};

TEST_F(Entry, FieldKeyScripts) {
    // Some traces: in ###, '12' <Home> '-' writes the sign over the 1, giving "-2 ", which closes
    // up to " -2". In AA-AA, after 'abc' the cursor is at position 4; two Lefts go to 3 and then
    // over the dash to 1, so X gives "aX-c ". Del at position 1 of ab-cd pulls c across the dash:
    // "ac-d ". End goes to the last position of the mask, not past the last character typed, so in
    // an empty AAA it takes one more letter and refuses a second.
    const field_case cases[] = {
        {"one digit ends right-aligned", "##", "", "'5' E", 13, " 5", 0},
        {"two digits fill the field", "##", "", "'12' E", 13, "12", 0},
        {"third digit refused", "##", "", "'123' E", 13, "12", 1},
        {"one sign before digits", "##", "", "'-5' E", 13, "-5", 0},
        {"second sign refused", "##", "", "'--5' E", 13, "-5", 1},
        {"sign after a digit refused", "###", "", "'5-' E", 13, "  5", 1},
        {"leading blank leaves the position empty", "##", "", "' 5' E", 13, " 5", 0},
        {"blank after a digit refused", "###", "", "'5 ' E", 13, "  5", 1},
        {"letter in a digit field refused", "##", "", "'x' E", 13, "  ", 1},
        {"point refused in a digit field", "###", "", "'1.' E", 13, "  1", 1},
        {"point right-shifts the digits", "FFF.FF", "", "'12.5' E", 13, " 12.5 ", 0},
        {"point first", "FFF.FF", "", "'.25' E", 13, "   .25", 0},
        {"point after a full integer part", "FFF.FF", "", "'123.45' E", 13, "123.45", 0},
        {"second point refused", "FFF.FF", "", "'1.2.' E", 13, "  1.2 ", 1},
        {"point with no point in the mask refused", "FFF", "", "'1.' E", 13, "1  ", 1},
        {"sign in a point field", "FFF.F", "", "'-1.5' E", 13, " -1.5", 0},
        {"letters upper-cased", "UUUU", "", "'ab1c' E", 13, "ABC ", 1},
        {"letters lower-cased", "lll", "", "'AbC' E", 13, "abc", 0},
        {"printable only", "TTT", "", "'a' <^A> 'b' E", 13, "ab ", 1},
        {"any character but a control one", "AAA", "", "'a' <^A> 'b' E", 13, "ab ", 1},
        {"past the last position refused", "AA", "", "'abc' E", 13, "ab", 1},
        {"literals passed over and kept", "AA-AA", "", "'abcd' E", 13, "ab-cd", 0},
        {"9 is a literal", "A9A", "", "'xy' E", 13, "x9y", 0},
        {"shorter buffer laid over", "AAAA", "ab", "E", 13, "ab  ", 0},
        {"blank in the buffer becomes empty", "AAAA", "a b", "E", 13, "a b ", 0},
        {"typing overwrites", "AAAA", "wxyz", "'ab' E", 13, "abyz", 0},
        {"Esc keeps the typing", "AAAA", "", "'ab' X", 27, "ab  ", 0},
        {"Tab", "AAA", "", "'a' <Tab>", KB_TAB, "a  ", 0},
        {"Shift-Tab", "AAA", "", "'a' <S-Tab>", KB_SHIFT_TAB, "a  ", 0},
        {"Up", "AAA", "abc", "U", KB_UP, "abc", 0},
        {"Down", "AAA", "", "'z' D", KB_DOWN, "z  ", 0},
        {"Home and End", "AAAAA", "", "'abc' <Home> 'x' <End> 'y' E", 13, "xbc y", 0},
        {"End past the last character refused", "AAA", "", "<End> 'ab' E", 13, "  a", 1},
        {"Left then overwrite", "AAAAA", "", "'abc' L 'X' E", 13, "abX  ", 0},
        {"Left at position 0 stays", "AAA", "", "L 'a' E", 13, "a  ", 0},
        {"Left skips literals", "AA-AA", "", "'abc' L L 'X' E", 13, "aX-c ", 0},
        {"Right moves without typing", "AAAA", "abcd", "R R 'X' E", 13, "abXd", 0},
        {"Right stops at the last position", "AAA", "", "R R R R 'z' E", 13, "  z", 0},
        {"Backspace empties the previous position", "AAAAA", "abcde", "<End> <BS> E", 13, "abc e",
         0},
        {"Backspace at position 0", "AAA", "abc", "<BS> E", 13, "abc", 0},
        {"Del closes the gap", "AAAAA", "abcde", "R R <Del> E", 13, "abde ", 0},
        {"Del over literals", "AA-AA", "ab-cd", "R <Del> E", 13, "ac-d ", 0},
        {"Del at the last position", "AAA", "abc", "<End> <Del> E", 13, "ab ", 0},
        {"Ins at 0 pushes the last out", "AAAAA", "abcde", "<Ins> E", 13, " abcd", 0},
        {"Ins then type", "AAAA", "abcd", "R <Ins> 'X' E", 13, "aXbc", 0},
        {"Home clears the numeric flags", "###", "", "'12' <Home> '-' E", 13, " -2", 0},
        {"Left to 0 clears the numeric flags", "###", "", "'1' L '+' E", 13, "  +", 0},
        {"Backspace to 0 clears the numeric flags", "##", "", "'1' <BS> '-3' E", 13, "-3", 0},
        {"flags stay without a return to 0", "###", "", "'12' L '-' E", 13, " 12", 1},
        {"all-digit field closes up right", "###", "", "'1' R '2' E", 13, " 12", 0},
        {"other extended keys ignored", "AA", "", "<F5> N <Break> 'a' E", 13, "a ", 0},
        {"F1 with no help line does nothing", "AA", "", "<F1> 'a' E", 13, "a ", 0},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each case closes the last window and opens a
        // fresh one. Without this, a case would start from the screen its predecessor left.
        kit_reset();
        w = wn_new(0, 5, 10, 30, 5, 0x07, 0x07);
        ASSERT_NE(w, nullptr);
        char buffer[32];
        // The # bytes lie beyond the terminator that strcpy writes, so a result padded without a
        // new terminator would show them.
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, c.before);
        EXPECT_EQ(field(c.mask, buffer, c.k), c.result);
        EXPECT_STREQ(buffer, c.after);
        EXPECT_EQ(bells(), c.bells);
    }
}

// Control keys into every kind of field: Ctrl-U empties it as a shell's line does, any
// other one rings the bell and leaves no byte below 0x20 in the buffer.
TEST_F(Entry, ControlKeysAreNeverStored) {
    // Ctrl-U is missing here because it is accepted and has its own run below.
    const char *controls[] = {"<^A>", "<^B>", "<^Z>", "<^K>", "<^W>", "<^\\>"};
    // Both results come from the same text typed twice. In AA-AAA, 'ab', a refused key and 'ab'
    // give "ab-ab "; with Ctrl-U between them only the second 'ab' is left, and the dash stays:
    // "ab-   ".
    const struct {
        const char *mask;
        const char *text; // typed before and after the control keys
        const char *after_refused;
        const char *after_ctrl_u;
    } kinds[] = {
        {"AAAAAA", "ab", "abab  ", "ab    "}, {"TTTTTT", "ab", "abab  ", "ab    "},
        {"UUUUUU", "ab", "ABAB  ", "AB    "}, {"AA-AAA", "ab", "ab-ab ", "ab-   "},
        {"####", "12", "1212", "  12"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.mask);
        // Quotes the text for the script notation, where quoted characters are typed one by one
        // and the control key stands between the quotes.
        const std::string text = std::string("'") + k.text + "'";
        for (const char *control : controls) {
            SCOPED_TRACE(control);
            char buffer[32] = "";
            field(k.mask, buffer, text + control + text + "E");
            EXPECT_EQ(bells(), 1);
            EXPECT_STREQ(buffer, k.after_refused);
        }
        // Starts with old contents to show that Ctrl-U clears more than was typed. In AAAAAA the
        // first 'ab' makes abzzzz; Ctrl-U must remove the z's too, or the result would be abzzzz
        // again.
        char buffer[32] = "zzzzzz";
        field(k.mask, buffer, text + "<^U>" + text + "E");
        EXPECT_EQ(bells(), 0);
        EXPECT_STREQ(buffer, k.after_ctrl_u);
    }
}

// The three trailing blanks count as empty positions: the screen shows them as fill characters,
// yet the buffer comes back with blanks.
TEST_F(Entry, FieldShowsBufferOverTemplateInItsAttribute) {
    char buffer[11] = "Meeting   ";
    EXPECT_EQ(field("AAAAAAAAAA", buffer, "X", "Purpose: "), 27);
    EXPECT_STREQ(buffer, "Meeting   ");
    // Interior row 1 is screen row 7; column 2 is screen column 13.
    EXPECT_EQ(cells(7, 13, 19), "Purpose: Meeting\xFF\xFF\xFF");
    // The prompt's nine characters take columns 13 to 21 and the ten of the mask columns 22 to 31.
    // Checking 21 and 32 as well catches an attribute that spills over either end.
    EXPECT_EQ(attr_at(7, 13), 0x07); // prompt: the window's attribute
    EXPECT_EQ(attr_at(7, 21), 0x07);
    for (int c = 22; c < 32; ++c)
        EXPECT_EQ(attr_at(7, c), 0x70) << c; // field: the field's attribute
    EXPECT_EQ(attr_at(7, 32), 0x07);
    EXPECT_EQ(bells(), 0);
}

// Right alignment must reach the screen as well as the buffer: the 5 was typed in the first cell
// and ends in the second.
TEST_F(Entry, FieldRedrawsRightAlignedDigits) {
    char buffer[3] = "";
    EXPECT_EQ(field("##", buffer, "'5' E"), 13);
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the 5 would become part of the escape.
    EXPECT_EQ(cells(7, 13, 2), "\xFF"
                               "5");
}

TEST_F(Entry, FieldCursorFollowsTypingAndSkipsLiterals) {
    char buffer[6] = "";
    field("AA-AA", buffer, "'abc' E", "> ");
    // Field starts at screen column 13 + 2: a, b, then the literal is passed over.
    const int cols[] = {15, 16, 18, 19};
    // Index i is the cursor before key i acts: 15 at the start, 16 after a, 18 after b because the
    // dash at 17 is skipped, and 19 after c, when Enter is read.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(keys->cursor_row_at(i), 7) << i;
        EXPECT_EQ(keys->cursor_col_at(i), cols[i]) << i;
    }
}

// The first x is refused, so F5 is read under the error cursor. F5 does nothing in the field but
// still brings the normal shape back for the second x. That one is refused too, and Home clears
// the shape again before the 7.
TEST_F(Entry, RefusedKeyShowsErrorCursorUntilNextKey) {
    char buffer[3] = "";
    field("##", buffer, "'x' <F5> 'x' <Home> '7' E");
    const int shapes[] = {CSR_NORMAL, CSR_ERROR, CSR_NORMAL, CSR_ERROR, CSR_NORMAL, CSR_NORMAL};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(keys->cursor_shape_at(i), shapes[i]) << i;
    EXPECT_EQ(bells(), 2);
    EXPECT_STREQ(buffer, " 7");
}

// Position and sync flag return to what they were before the entry. The shape does not: it was
// CSR_ERROR before, and CSR_NORMAL is expected after, even though the last typed character was
// refused.
TEST_F(Entry, FieldPutsBackSyncCursorAndShape) {
    wn_sync(w, false);
    scr_set_cursor(3, 4);
    scr_cursor_shape(CSR_ERROR);
    char buffer[3] = "";
    field("##", buffer, "'x' X");
    EXPECT_FALSE(wn_synced(w));
    // Values no cursor can have, so outputs left unset fail the checks.
    int row = -1, col = -1;
    scr_get_cursor(&row, &col);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(scr_get_cursor_shape(), CSR_NORMAL);
    // While editing the cursor followed the field.
    EXPECT_EQ(keys->cursor_shape_at(0), CSR_NORMAL);
    EXPECT_EQ(keys->cursor_row_at(0), 7);
    EXPECT_EQ(keys->cursor_col_at(0), 13);

    // The same with sync on, so a field that simply switched it off at the end would fail.
    wn_sync(w, true);
    field("##", buffer, "E");
    EXPECT_TRUE(wn_synced(w));
}

TEST_F(Entry, HelpLineOnBottomRowUntilAKey) {
    // Character 'A' in attribute 0x1E; both halves must come back when the help goes.
    scr_put_cell(0, 0x1E41, 24, 0); // something beneath the help line
    char buffer[3] = "";
    // F1, then the key that takes the help away (it does not reach the field), then 4.
    field("##", buffer, "<F1> 'x4' E", "", "Day of the month");
    EXPECT_STREQ(buffer, " 4");
    // x would ring in a digit field, so no bells shows that it was used up by the help line.
    EXPECT_EQ(bells(), 0);
    EXPECT_EQ(bottom_at(1).substr(0, 17), "Day of the month ");
    EXPECT_EQ(bottom_at(2)[0], 'A');
    EXPECT_EQ(scr_cells[24][0], 0x1E41);
}

// Calls wn_field directly, so it sets its own script first. The first X only takes the help away
// and the second ends the entry with 27.
TEST_F(Entry, HelpLineShownInReverse) {
    char buffer[2] = "";
    script("<F1> X X");
    EXPECT_EQ(wn_field(w, 0, 0, "", "A", FILL, 0x70, buffer, "Help"), 27);
    // The help line as the key that takes it away was read.
    EXPECT_EQ(keys->cell_at(1, 24, 0), 0x7000u | 'H');
}

TEST_F(Entry, HelpLineTooLongIsNotShown) {
    // One character more than the row has columns. With no help up, the Enter after F1 goes
    // straight to the field and ends it.
    const std::string help(81, 'h');
    char buffer[2] = "";
    field("A", buffer, "<F1> E", "", help.c_str());
    EXPECT_EQ(bottom_at(1), std::string(80, ' '));
}

// Only the drawing is clipped: all eight letters are stored, and the last three are never seen.
TEST_F(Entry, FieldWiderThanWindowKeepsWhatIsTypedAndSparesTheBorder) {
    wn_window *narrow = wn_new(0, 15, 0, 5, 1, 0x07, 0x07); // interior row 16, columns 1..5
    ASSERT_NE(narrow, nullptr);
    // Column 6 is the right border: corner column 0, one cell of border, five of interior. Saved
    // before typing for comparison afterwards.
    const int border = scr_cells[16][6];
    script("'abcdefgh' E");
    char buffer[9] = "";
    EXPECT_EQ(wn_field(narrow, 0, 0, "", "AAAAAAAA", FILL, 0x70, buffer, ""), 13);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(cells(16, 1, 5), "abcde");
    EXPECT_EQ(scr_cells[16][6], border);
    EXPECT_EQ(bells(), 0);
}

// No script is set, since both calls must give up before they read a key. The field reports 0,
// which is no ending key, and the line a null pointer.
TEST_F(Entry, InvalidWindowLeavesBufferAlone) {
    wn_close(w);
    char buffer[8] = "keep";
    EXPECT_EQ(wn_field(w, 0, 0, "", "AAA", FILL, 0x70, buffer, ""), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(wn_gets(w, buffer, 7, GETS_ANY, nullptr), nullptr);
    EXPECT_STREQ(buffer, "keep");
}

// One row of the table for wn_gets. Unlike a field, a line is not padded, so after holds just the
// characters kept.
struct gets_case {
    const char *what;
    int mode;
    const char *k;
    const char *after;
    int bells;
};

TEST_F(Entry, GetsKeyScripts) {
    // Handed to every case but used by GETS_SET alone; the other modes accept or refuse without
    // regard to it.
    const char *times = " 0123456789:aApPmM";
    // Each refused key rings once and the line goes on. In GETS_SIGNED, '+12.a' keeps +12 and
    // rings for the point and for the a. Mode 7 is none of the known ones and refuses both keys.
    const gets_case cases[] = {
        {"typed time, x refused", GETS_SET, "'7:3x0p' E", "7:30p", 1},
        {"Esc keeps the typing", GETS_SET, "'9' X", "9", 0},
        {"Enter at once", GETS_SET, "E", "", 0},
        {"Backspace", GETS_SET, "'12' <BS> '3' E", "13", 0},
        {"Del acts as Backspace", GETS_SET, "'12' <Del> E", "1", 0},
        {"Backspace with nothing typed", GETS_SET, "<BS> '5' E", "5", 0},
        {"Ctrl-U erases all", GETS_ANY, "'abc' <^U> 'd' E", "d", 0},
        {"Ctrl-X erases all", GETS_ANY, "'abc' <^X> E", "", 0},
        {"Ctrl-C erases all", GETS_ANY, "'abc' <^C> 'e' E", "e", 0},
        {"other controls refused", GETS_ANY, "'a' <Tab> <^A> 'b' E", "ab", 2},
        {"extended keys ignored", GETS_ANY, "'a' L <F1> 'b' E", "ab", 0},
        {"any printable", GETS_ANY, "'Lunch with Al, 2 PM!' E", "Lunch with Al, 2 PM!", 0},
        {"signed digits", GETS_SIGNED, "'+12.a' E", "+12", 2},
        {"number", GETS_NUMBER, "'-1.5e' E", "-1.5", 1},
        {"letters", GETS_LETTERS, "'ab1 c' E", "abc", 2},
        {"upper-cased letters", GETS_UPPER, "'aB!' E", "AB", 1},
        {"unknown mode takes nothing", 7, "'a1' E", "", 2},
        {"code page 437 letters kept", GETS_ANY, "<0x82> <0xE1> <0xAB> E", "\x82\xE1\xAB", 0},
        {"a character the code page lacks", GETS_ANY, "'a' <0xFD00> 'b' E", "ab", 1},
        {"letters beyond ASCII are not a set's", GETS_SET, "<0x82> '7' E", "7", 1},
    };
    for (const gets_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every Enter moves the window's cursor to the next line. Going back to the corner starts
        // each case at the same place, where otherwise the cases would run down the five rows.
        wn_locate(w, 0, 0);
        EXPECT_EQ(gets(40, c.mode, times, std::string(c.k)), c.after);
        EXPECT_EQ(bells(), c.bells);
    }
}

// Pasted text goes into the field or line being typed, as typed keys would.
TEST_F(Entry, PasteGoesIntoTheFieldBeingTyped) {
    // The keys of a script as a paste brings them.
    auto pasted = [](const char *s) {
        // Parses the script first and then marks each key, since the paste flag is part of the key
        // code.
        std::vector<int> k = script_keys(s);
        for (int &key : k)
            key |= KB_PASTED;
        return k;
    };
    // Takes a by value, so the copy can be lengthened and returned without touching the caller's
    // keys.
    auto cat = [](std::vector<int> a, const std::vector<int> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    EXPECT_EQ(gets(40, GETS_ANY, nullptr,
                   cat(cat(script_keys("'x'"), pasted("'Caf' <0x82>")), script_keys("E"))),
              "xCaf\x82"); // é
    EXPECT_EQ(bells(), 0);
    char buffer[16] = "";
    // Enter is left unmarked: it is a typed key and has to end the field.
    script(cat(pasted("'f' <0x82>"), script_keys("E")));
    EXPECT_EQ(wn_field(w, 1, 2, "", "AAAA", FILL, 0x70, buffer, ""), 13);
    EXPECT_STREQ(buffer, "f\x82  ");
    EXPECT_EQ(bells(), 0);
}

// Twelve digits against a limit of eleven: the last one rings and is neither stored nor echoed, so
// the twelfth cell stays blank.
TEST_F(Entry, GetsStopsAtLimit) {
    EXPECT_EQ(gets(11, GETS_ANY, nullptr, std::string("'123456789012' E")), "12345678901");
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(cells(6, 11, 12), "12345678901 ");
}

TEST_F(Entry, GetsEchoesAtCursorAndEndsLine) {
    // The interior starts at row 6, column 11, so the echo starts at row 8, column 27. The refused
    // x leaves no gap in it.
    wn_locate(w, 2, 16);
    EXPECT_EQ(gets(11, GETS_SET, " 0123456789:aApPmM", std::string("'7:3x0p' E")), "7:30p");
    EXPECT_EQ(cells(8, 27, 7), "7:30p  ");
    EXPECT_EQ(wn_cur_row(w), 3);
    EXPECT_EQ(wn_cur_col(w), 0);
}

// Erasing must blank the cells as well as shorten the buffer. Each part sets the cursor again
// because Enter moved it.
TEST_F(Entry, GetsBackspaceAndCtrlUEraseTheScreen) {
    wn_locate(w, 0, 3);
    EXPECT_EQ(gets(11, GETS_ANY, nullptr, std::string("'abc' <BS> E")), "ab");
    EXPECT_EQ(cells(6, 14, 3), "ab ");
    wn_locate(w, 1, 3);
    EXPECT_EQ(gets(11, GETS_ANY, nullptr, std::string("'xyz' <^U> 'q' E")), "q");
    EXPECT_EQ(cells(7, 14, 3), "q  ");
}

TEST_F(Entry, GetsEchoStopsAtLastColumn) {
    wn_window *narrow = wn_new(0, 15, 0, 5, 2, 0x07, 0x07); // interior row 16, columns 1..5
    ASSERT_NE(narrow, nullptr);
    const int border = scr_cells[16][6];
    wn_locate(narrow, 0, 2);
    script("'abcdef' <BS> 'z' E");
    // Room for the eleven characters of the limit and the terminator.
    char buffer[12];
    ASSERT_EQ(wn_gets(narrow, buffer, 11, GETS_ANY, nullptr), buffer);
    // a, b, c filled columns 2..4; d, e, f were kept but not shown; Backspace took the
    // last shown character and the hidden ones with it, so screen and buffer agree.
    EXPECT_STREQ(buffer, "abz");
    EXPECT_EQ(cells(16, 1, 5), "  abz");
    EXPECT_EQ(scr_cells[16][6], border);
    EXPECT_EQ(bells(), 0);
}

// The same typing without the Backspace: clipping alone loses nothing, and Enter returns the three
// unseen letters with the rest.
TEST_F(Entry, GetsKeepsHiddenCharactersOnEnter) {
    wn_window *narrow = wn_new(0, 15, 0, 5, 2, 0x07, 0x07);
    ASSERT_NE(narrow, nullptr);
    const int border = scr_cells[16][6];
    wn_locate(narrow, 0, 2);
    script("'abcdef' E");
    char buffer[12];
    ASSERT_EQ(wn_gets(narrow, buffer, 11, GETS_ANY, nullptr), buffer);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(cells(16, 1, 5), "  abc");
    EXPECT_EQ(scr_cells[16][6], border);
}

// Three columns show abc and hide def. Ctrl-U has to drop all six, and the new text starts again
// at column 0.
TEST_F(Entry, GetsCtrlUClearsHiddenCharactersToo) {
    wn_window *narrow = wn_new(0, 15, 0, 3, 2, 0x07, 0x07);
    ASSERT_NE(narrow, nullptr);
    script("'abcdef' <^U> 'xy' E");
    char buffer[12];
    ASSERT_EQ(wn_gets(narrow, buffer, 11, GETS_ANY, nullptr), buffer);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(cells(16, 1, 3), "xy ");
}

} // namespace

// Masked field and line entry on the headless driver: scripted keys in, then the buffer,
// the result, the bells and what video memory shows. A recording driver notes the cursor
// shape and row 24 at every key read, to see what the user saw while typing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/driver.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

using keys = std::vector<int>;

// The key codes of typed text.
keys typed(const char *text) {
    keys k;
    for (const char *p = text; *p != '\0'; ++p)
        k.push_back(kb_from_char(static_cast<unsigned char>(*p)));
    return k;
}

keys operator+(keys a, int key) {
    a.push_back(key);
    return a;
}

keys operator+(keys a, const keys &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

keys operator+(int key, keys b) {
    return keys{key} + b;
}

constexpr int CTRL_C = 0x2E03;
constexpr int CTRL_U = 0x1615;
constexpr int CTRL_X = 0x2D18;
constexpr int FILL = 0xFF;

// Raw code page 437 characters of n cells of video memory.
std::string cells(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c)
        s += static_cast<char>(scr_cells[row][c] & 0xFF);
    return s;
}

int attr_at(int row, int col) {
    return scr_cells[row][col] >> 8;
}

// What was on show each time a key was read.
struct seen {
    int shape;
    int row, col;
    std::string bottom; // screen row 24
};
std::vector<seen> seen_at_read;

void recording_present(const std::uint16_t (*)[80], int row, int col, int shape) {
    seen_at_read.push_back({shape, row, col, cells(24, 0, 80)});
}

const kit_driver recording_driver = {recording_present, headless_driver.read_key,
                                     headless_driver.poll_key, headless_driver.bell,
                                     headless_driver.invalidate};

class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        kit_reset();
        headless_reset();
        seen_at_read.clear();
        kit_set_driver(&recording_driver);
        // Interior at screen rows 6..10, columns 11..40.
        w = wn_new(0, 5, 10, 30, 5, 0x07, 0x07);
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(headless_keys_left(), 0) << "keys left unread";
        kit_set_driver(&headless_driver);
        kit_reset();
    }
    void script(const keys &k) { headless_keys(k.data(), static_cast<int>(k.size())); }
    int field(const char *mask, char *buffer, const keys &k, const char *prompt = "",
              const char *help = "") {
        script(k);
        return wn_field(w, 1, 2, prompt, mask, FILL, 0x70, buffer, help);
    }
    std::string gets(int limit, int mode, const char *set, const keys &k) {
        script(k);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        const char *got = wn_gets(w, buffer, limit, mode, set);
        EXPECT_EQ(got, buffer);
        return got != nullptr ? std::string(got) : std::string("<null>");
    }
    wn_window *w = nullptr;
};

struct field_case {
    const char *what;
    const char *mask;
    const char *before; // buffer contents on entry
    keys k;
    int result;
    const char *after;
    int bells;
};

TEST_F(Entry, FieldKeyScripts) {
    const field_case cases[] = {
        {"one digit ends right-aligned", "##", "", typed("5\r"), 13, " 5", 0},
        {"two digits fill the field", "##", "", typed("12\r"), 13, "12", 0},
        {"third digit refused", "##", "", typed("123\r"), 13, "12", 1},
        {"one sign before digits", "##", "", typed("-5\r"), 13, "-5", 0},
        {"second sign refused", "##", "", typed("--5\r"), 13, "-5", 1},
        {"sign after a digit refused", "###", "", typed("5-\r"), 13, "  5", 1},
        {"leading blank leaves the position empty", "##", "", typed(" 5\r"), 13, " 5", 0},
        {"blank after a digit refused", "###", "", typed("5 \r"), 13, "  5", 1},
        {"letter in a digit field refused", "##", "", typed("x\r"), 13, "  ", 1},
        {"point refused in a digit field", "###", "", typed("1.\r"), 13, "  1", 1},
        {"point right-shifts the digits", "FFF.FF", "", typed("12.5\r"), 13, " 12.5 ", 0},
        {"point first", "FFF.FF", "", typed(".25\r"), 13, "   .25", 0},
        {"point after a full integer part", "FFF.FF", "", typed("123.45\r"), 13, "123.45", 0},
        {"second point refused", "FFF.FF", "", typed("1.2.\r"), 13, "  1.2 ", 1},
        {"point with no point in the mask refused", "FFF", "", typed("1.\r"), 13, "1  ", 1},
        {"sign in a point field", "FFF.F", "", typed("-1.5\r"), 13, " -1.5", 0},
        {"letters upper-cased", "UUUU", "", typed("ab1c\r"), 13, "ABC ", 1},
        {"letters lower-cased", "lll", "", typed("AbC\r"), 13, "abc", 0},
        {"printable only", "TTT", "", typed("a") + 0x1E01 + typed("b\r"), 13, "ab ", 1},
        {"any character but a control one", "AAA", "", typed("a") + 0x1E01 + typed("b\r"), 13,
         "ab ", 1},
        {"past the last position refused", "AA", "", typed("abc\r"), 13, "ab", 1},
        {"literals passed over and kept", "AA-AA", "", typed("abcd\r"), 13, "ab-cd", 0},
        {"9 is a literal", "A9A", "", typed("xy\r"), 13, "x9y", 0},
        {"shorter buffer laid over", "AAAA", "ab", typed("\r"), 13, "ab  ", 0},
        {"blank in the buffer becomes empty", "AAAA", "a b", typed("\r"), 13, "a b ", 0},
        {"typing overwrites", "AAAA", "wxyz", typed("ab\r"), 13, "abyz", 0},
        {"Esc keeps the typing", "AAAA", "", typed("ab\x1b"), 27, "ab  ", 0},
        {"Tab", "AAA", "", typed("a") + KB_TAB, KB_TAB, "a  ", 0},
        {"Shift-Tab", "AAA", "", typed("a") + KB_SHIFT_TAB, KB_SHIFT_TAB, "a  ", 0},
        {"Up", "AAA", "abc", keys{KB_UP}, KB_UP, "abc", 0},
        {"Down", "AAA", "", typed("z") + KB_DOWN, KB_DOWN, "z  ", 0},
        {"Home and End", "AAAAA", "", typed("abc") + KB_HOME + typed("x") + KB_END + typed("y\r"),
         13, "xbc y", 0},
        {"End past the last character refused", "AAA", "", KB_END + typed("ab\r"), 13, "  a", 1},
        {"Left then overwrite", "AAAAA", "", typed("abc") + KB_LEFT + typed("X\r"), 13, "abX  ", 0},
        {"Left at position 0 stays", "AAA", "", KB_LEFT + typed("a\r"), 13, "a  ", 0},
        {"Left skips literals", "AA-AA", "", typed("abc") + KB_LEFT + KB_LEFT + typed("X\r"), 13,
         "aX-c ", 0},
        {"Right moves without typing", "AAAA", "abcd", keys{KB_RIGHT, KB_RIGHT} + typed("X\r"), 13,
         "abXd", 0},
        {"Right stops at the last position", "AAA", "",
         keys{KB_RIGHT, KB_RIGHT, KB_RIGHT, KB_RIGHT} + typed("z\r"), 13, "  z", 0},
        {"Backspace empties the previous position", "AAAAA", "abcde",
         keys{KB_END, KB_BACKSPACE, KB_ENTER}, 13, "abc e", 0},
        {"Backspace at position 0", "AAA", "abc", keys{KB_BACKSPACE, KB_ENTER}, 13, "abc", 0},
        {"Del closes the gap", "AAAAA", "abcde", keys{KB_RIGHT, KB_RIGHT, KB_DEL, KB_ENTER}, 13,
         "abde ", 0},
        {"Del over literals", "AA-AA", "ab-cd", keys{KB_RIGHT, KB_DEL, KB_ENTER}, 13, "ac-d ", 0},
        {"Del at the last position", "AAA", "abc", keys{KB_END, KB_DEL, KB_ENTER}, 13, "ab ", 0},
        {"Ins at 0 pushes the last out", "AAAAA", "abcde", keys{KB_INS, KB_ENTER}, 13, " abcd", 0},
        {"Ins then type", "AAAA", "abcd", keys{KB_RIGHT, KB_INS} + typed("X\r"), 13, "aXbc", 0},
        {"Home clears the numeric flags", "###", "", typed("12") + KB_HOME + typed("-\r"), 13,
         " -2", 0},
        {"Left to 0 clears the numeric flags", "###", "", typed("1") + KB_LEFT + typed("+\r"), 13,
         "  +", 0},
        {"Backspace to 0 clears the numeric flags", "##", "",
         typed("1") + KB_BACKSPACE + typed("-3\r"), 13, "-3", 0},
        {"flags stay without a return to 0", "###", "", typed("12") + KB_LEFT + typed("-\r"), 13,
         " 12", 1},
        {"all-digit field closes up right", "###", "", typed("1") + KB_RIGHT + typed("2\r"), 13,
         " 12", 0},
        {"other extended keys ignored", "AA", "", keys{KB_F5, KB_PGDN, 0} + typed("a\r"), 13, "a ",
         0},
        {"F1 with no help line does nothing", "AA", "", KB_F1 + typed("a\r"), 13, "a ", 0},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.what);
        kit_reset();
        headless_reset();
        w = wn_new(0, 5, 10, 30, 5, 0x07, 0x07);
        ASSERT_NE(w, nullptr);
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, c.before);
        EXPECT_EQ(field(c.mask, buffer, c.k), c.result);
        EXPECT_STREQ(buffer, c.after);
        EXPECT_EQ(headless_bells(), c.bells);
        EXPECT_EQ(headless_keys_left(), 0);
    }
}

// Control keys into every kind of field: Ctrl-U empties it as a shell's line does, any
// other one rings the bell and leaves no byte below 0x20 in the buffer.
TEST_F(Entry, ControlKeysAreNeverStored) {
    const keys controls = {0x1E01 /* Ctrl-A */, 0x3002 /* Ctrl-B */, 0x2C1A /* Ctrl-Z */,
                           0x250B /* Ctrl-K */, 0x1117 /* Ctrl-W */, KB_CTRL_BACKSLASH};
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
        for (int control : controls) {
            SCOPED_TRACE(control);
            headless_reset();
            char buffer[32] = "";
            field(k.mask, buffer, typed(k.text) + control + typed(k.text) + KB_ENTER);
            EXPECT_EQ(headless_bells(), 1);
            EXPECT_STREQ(buffer, k.after_refused);
        }
        headless_reset();
        char buffer[32] = "zzzzzz";
        field(k.mask, buffer, typed(k.text) + CTRL_U + typed(k.text) + KB_ENTER);
        EXPECT_EQ(headless_bells(), 0);
        EXPECT_STREQ(buffer, k.after_ctrl_u);
    }
}

TEST_F(Entry, FieldShowsBufferOverTemplateInItsAttribute) {
    char buffer[11] = "Meeting   ";
    EXPECT_EQ(field("AAAAAAAAAA", buffer, keys{KB_ESC}, "Purpose: "), 27);
    EXPECT_STREQ(buffer, "Meeting   ");
    // Interior row 1 is screen row 7; column 2 is screen column 13.
    EXPECT_EQ(cells(7, 13, 19), "Purpose: Meeting\xFF\xFF\xFF");
    EXPECT_EQ(attr_at(7, 13), 0x07); // prompt: the window's attribute
    EXPECT_EQ(attr_at(7, 21), 0x07);
    for (int c = 22; c < 32; ++c)
        EXPECT_EQ(attr_at(7, c), 0x70) << c; // field: the field's attribute
    EXPECT_EQ(attr_at(7, 32), 0x07);
    EXPECT_EQ(headless_bells(), 0);
}

TEST_F(Entry, FieldRedrawsRightAlignedDigits) {
    char buffer[3] = "";
    EXPECT_EQ(field("##", buffer, typed("5\r")), 13);
    EXPECT_EQ(cells(7, 13, 2), "\xFF"
                               "5");
}

TEST_F(Entry, FieldCursorFollowsTypingAndSkipsLiterals) {
    char buffer[6] = "";
    field("AA-AA", buffer, typed("abc\r"), "> ");
    // Field starts at screen column 13 + 2: a, b, then the literal is passed over.
    ASSERT_EQ(seen_at_read.size(), 4u);
    const int cols[] = {15, 16, 18, 19};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen_at_read[i].row, 7) << i;
        EXPECT_EQ(seen_at_read[i].col, cols[i]) << i;
    }
}

TEST_F(Entry, RefusedKeyShowsErrorCursorUntilNextKey) {
    char buffer[3] = "";
    field("##", buffer, typed("x") + KB_F5 + typed("x") + KB_HOME + typed("7\r"));
    ASSERT_EQ(seen_at_read.size(), 6u);
    const int shapes[] = {CSR_NORMAL, CSR_ERROR, CSR_NORMAL, CSR_ERROR, CSR_NORMAL, CSR_NORMAL};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seen_at_read[i].shape, shapes[i]) << i;
    EXPECT_EQ(headless_bells(), 2);
    EXPECT_STREQ(buffer, " 7");
}

TEST_F(Entry, FieldPutsBackSyncCursorAndShape) {
    wn_sync(w, false);
    scr_set_cursor(3, 4);
    scr_cursor_shape(CSR_ERROR);
    char buffer[3] = "";
    field("##", buffer, typed("x\x1b"));
    EXPECT_FALSE(wn_synced(w));
    int row = -1, col = -1;
    scr_get_cursor(&row, &col);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(scr_get_cursor_shape(), CSR_NORMAL);
    // While editing the cursor followed the field.
    ASSERT_FALSE(seen_at_read.empty());
    EXPECT_EQ(seen_at_read[0].shape, CSR_NORMAL);
    EXPECT_EQ(seen_at_read[0].row, 7);
    EXPECT_EQ(seen_at_read[0].col, 13);

    wn_sync(w, true);
    field("##", buffer, typed("\r"));
    EXPECT_TRUE(wn_synced(w));
}

TEST_F(Entry, HelpLineOnBottomRowUntilAKey) {
    scr_put_cell(0, 0x1E41, 24, 0); // something beneath the help line
    char buffer[3] = "";
    // F1, then the key that takes the help away (it does not reach the field), then 4.
    field("##", buffer, keys{KB_F1} + typed("x4\r"), "", "Day of the month");
    EXPECT_STREQ(buffer, " 4");
    EXPECT_EQ(headless_bells(), 0);
    ASSERT_EQ(seen_at_read.size(), 4u);
    EXPECT_EQ(seen_at_read[1].bottom.substr(0, 17), "Day of the month ");
    EXPECT_EQ(seen_at_read[2].bottom[0], 'A');
    EXPECT_EQ(scr_cells[24][0], 0x1E41);
}

TEST_F(Entry, HelpLineShownInReverse) {
    char buffer[2] = "";
    headless_key(KB_F1);
    headless_key(KB_ESC);
    headless_key(KB_ESC);
    // Look at video memory while the help window is open, from the key read it waits on.
    static int attr_seen = -1;
    static const kit_driver peek = {[](const std::uint16_t(*cells)[80], int, int, int) {
                                        if ((cells[24][0] & 0xFF) == 'H')
                                            attr_seen = cells[24][0] >> 8;
                                    },
                                    headless_driver.read_key, headless_driver.poll_key,
                                    headless_driver.bell, headless_driver.invalidate};
    kit_set_driver(&peek);
    EXPECT_EQ(wn_field(w, 0, 0, "", "A", FILL, 0x70, buffer, "Help"), 27);
    EXPECT_EQ(attr_seen, 0x70);
}

TEST_F(Entry, HelpLineTooLongIsNotShown) {
    const std::string help(81, 'h');
    char buffer[2] = "";
    field("A", buffer, keys{KB_F1, KB_ENTER}, "", help.c_str());
    ASSERT_EQ(seen_at_read.size(), 2u);
    EXPECT_EQ(seen_at_read[1].bottom, std::string(80, ' '));
}

TEST_F(Entry, FieldWiderThanWindowKeepsWhatIsTypedAndSparesTheBorder) {
    wn_window *narrow = wn_new(0, 15, 0, 5, 1, 0x07, 0x07); // interior row 16, columns 1..5
    ASSERT_NE(narrow, nullptr);
    const int border = scr_cells[16][6];
    script(typed("abcdefgh\r"));
    char buffer[9] = "";
    EXPECT_EQ(wn_field(narrow, 0, 0, "", "AAAAAAAA", FILL, 0x70, buffer, ""), 13);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(cells(16, 1, 5), "abcde");
    EXPECT_EQ(scr_cells[16][6], border);
    EXPECT_EQ(headless_bells(), 0);
}

TEST_F(Entry, InvalidWindowLeavesBufferAlone) {
    wn_close(w);
    char buffer[8] = "keep";
    EXPECT_EQ(wn_field(w, 0, 0, "", "AAA", FILL, 0x70, buffer, ""), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(wn_gets(w, buffer, 7, GETS_ANY, nullptr), nullptr);
    EXPECT_STREQ(buffer, "keep");
}

struct gets_case {
    const char *what;
    int mode;
    keys k;
    const char *after;
    int bells;
};

TEST_F(Entry, GetsKeyScripts) {
    const char *times = " 0123456789:aApPmM";
    const gets_case cases[] = {
        {"typed time, x refused", GETS_SET, typed("7:3x0p\r"), "7:30p", 1},
        {"Esc keeps the typing", GETS_SET, typed("9\x1b"), "9", 0},
        {"Enter at once", GETS_SET, typed("\r"), "", 0},
        {"Backspace", GETS_SET, typed("12") + KB_BACKSPACE + typed("3\r"), "13", 0},
        {"Del acts as Backspace", GETS_SET, typed("12") + KB_DEL + typed("\r"), "1", 0},
        {"Backspace with nothing typed", GETS_SET, KB_BACKSPACE + typed("5\r"), "5", 0},
        {"Ctrl-U erases all", GETS_ANY, typed("abc") + CTRL_U + typed("d\r"), "d", 0},
        {"Ctrl-X erases all", GETS_ANY, typed("abc") + CTRL_X + typed("\r"), "", 0},
        {"Ctrl-C erases all", GETS_ANY, typed("abc") + CTRL_C + typed("e\r"), "e", 0},
        {"other controls refused", GETS_ANY, typed("a") + KB_TAB + 0x1E01 + typed("b\r"), "ab", 2},
        {"extended keys ignored", GETS_ANY, typed("a") + KB_LEFT + KB_F1 + typed("b\r"), "ab", 0},
        {"any printable", GETS_ANY, typed("Lunch with Al, 2 PM!\r"), "Lunch with Al, 2 PM!", 0},
        {"signed digits", GETS_SIGNED, typed("+12.a\r"), "+12", 2},
        {"number", GETS_NUMBER, typed("-1.5e\r"), "-1.5", 1},
        {"letters", GETS_LETTERS, typed("ab1 c\r"), "abc", 2},
        {"upper-cased letters", GETS_UPPER, typed("aB!\r"), "AB", 1},
        {"unknown mode takes nothing", 7, typed("a1\r"), "", 2},
        {"code page 437 letters kept", GETS_ANY, keys{0x0082, 0x00E1, 0x00AB} + typed("\r"),
         "\x82\xE1\xAB", 0},
        {"a character the code page lacks", GETS_ANY, typed("a") + KB_NOCHAR + typed("b\r"), "ab",
         1},
        {"letters beyond ASCII are not a set's", GETS_SET, keys{0x0082} + typed("7\r"), "7", 1},
    };
    for (const gets_case &c : cases) {
        SCOPED_TRACE(c.what);
        headless_reset();
        wn_locate(w, 0, 0);
        EXPECT_EQ(gets(40, c.mode, times, c.k), c.after);
        EXPECT_EQ(headless_bells(), c.bells);
        EXPECT_EQ(headless_keys_left(), 0);
    }
}

// Pasted text goes into the field or line being typed, as typed keys would.
TEST_F(Entry, PasteGoesIntoTheFieldBeingTyped) {
    keys paste;
    for (int k : typed("Caf") + 0x0082) // é
        paste.push_back(k | KB_PASTED);
    EXPECT_EQ(gets(40, GETS_ANY, nullptr, typed("x") + paste + typed("\r")), "xCaf\x82");
    EXPECT_EQ(headless_bells(), 0);
    char buffer[16] = "";
    EXPECT_EQ(field("AAAA", buffer, keys(paste.begin() + 2, paste.end()) + KB_ENTER), 13);
    EXPECT_STREQ(buffer, "f\x82  ");
    EXPECT_EQ(headless_bells(), 0);
}

TEST_F(Entry, GetsStopsAtLimit) {
    EXPECT_EQ(gets(11, GETS_ANY, nullptr, typed("123456789012\r")), "12345678901");
    EXPECT_EQ(headless_bells(), 1);
    EXPECT_EQ(cells(6, 11, 12), "12345678901 ");
}

TEST_F(Entry, GetsEchoesAtCursorAndEndsLine) {
    wn_locate(w, 2, 16);
    EXPECT_EQ(gets(11, GETS_SET, " 0123456789:aApPmM", typed("7:3x0p\r")), "7:30p");
    EXPECT_EQ(cells(8, 27, 7), "7:30p  ");
    EXPECT_EQ(wn_cur_row(w), 3);
    EXPECT_EQ(wn_cur_col(w), 0);
}

TEST_F(Entry, GetsBackspaceAndCtrlUEraseTheScreen) {
    wn_locate(w, 0, 3);
    EXPECT_EQ(gets(11, GETS_ANY, nullptr, typed("abc") + KB_BACKSPACE + typed("\r")), "ab");
    EXPECT_EQ(cells(6, 14, 3), "ab ");
    wn_locate(w, 1, 3);
    EXPECT_EQ(gets(11, GETS_ANY, nullptr, typed("xyz") + CTRL_U + typed("q\r")), "q");
    EXPECT_EQ(cells(7, 14, 3), "q  ");
}

TEST_F(Entry, GetsEchoStopsAtLastColumn) {
    wn_window *narrow = wn_new(0, 15, 0, 5, 2, 0x07, 0x07); // interior row 16, columns 1..5
    ASSERT_NE(narrow, nullptr);
    const int border = scr_cells[16][6];
    wn_locate(narrow, 0, 2);
    script(typed("abcdef") + KB_BACKSPACE + typed("z") + typed("\r"));
    char buffer[12];
    ASSERT_EQ(wn_gets(narrow, buffer, 11, GETS_ANY, nullptr), buffer);
    // a, b, c filled columns 2..4; d, e, f were kept but not shown; Backspace took the
    // last shown character and the hidden ones with it, so screen and buffer agree.
    EXPECT_STREQ(buffer, "abz");
    EXPECT_EQ(cells(16, 1, 5), "  abz");
    EXPECT_EQ(scr_cells[16][6], border);
    EXPECT_EQ(headless_bells(), 0);
}

TEST_F(Entry, GetsKeepsHiddenCharactersOnEnter) {
    wn_window *narrow = wn_new(0, 15, 0, 5, 2, 0x07, 0x07);
    ASSERT_NE(narrow, nullptr);
    const int border = scr_cells[16][6];
    wn_locate(narrow, 0, 2);
    script(typed("abcdef\r"));
    char buffer[12];
    ASSERT_EQ(wn_gets(narrow, buffer, 11, GETS_ANY, nullptr), buffer);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(cells(16, 1, 5), "  abc");
    EXPECT_EQ(scr_cells[16][6], border);
}

TEST_F(Entry, GetsCtrlUClearsHiddenCharactersToo) {
    wn_window *narrow = wn_new(0, 15, 0, 3, 2, 0x07, 0x07);
    ASSERT_NE(narrow, nullptr);
    script(typed("abcdef") + CTRL_U + typed("xy\r"));
    char buffer[12];
    ASSERT_EQ(wn_gets(narrow, buffer, 11, GETS_ANY, nullptr), buffer);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(cells(16, 1, 3), "xy ");
}

} // namespace

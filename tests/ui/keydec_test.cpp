// The terminal key decoder as a table: the bytes a terminal sends, in chunks that the
// escape delay separates, and the BIOS key codes that come out. In the byte strings
// '^' stands for ESC and '`' for a caret itself (rxvt's Ctrl final byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/keydec.h"
#include "ui/keys.h"

namespace {

using keys = std::vector<int>;

// Rewrites the table notation: "^[7`" becomes ESC [ 7 ^. Other bytes pass unchanged, among them
// NUL and the UTF-8 bytes of the source text.
std::string bytes(const std::string &text) {
    std::string b;
    for (char c : text)
        b += c == '^' ? '\x1b' : c == '`' ? '^' : c;
    return b;
}

// Feeds each chunk, and after each lets the escape delay pass without a byte.
keys decode(const std::vector<std::string> &chunks) {
    // The end of a chunk is what makes a lone ESC a key: {"^", "x"} gives Esc and x, while {"^x"}
    // gives a single Alt key.
    keys got;
    int out[KEYDEC_OUT];
    for (const std::string &chunk : chunks) {
        // Unsigned, so bytes from 0x80 up reach the decoder as 128 to 255 and not as negative
        // numbers.
        for (unsigned char b : bytes(chunk)) {
            // One byte may complete no key, or several; only the first n entries of out are valid.
            int n = keydec_feed(b, out);
            got.insert(got.end(), out, out + n);
        }
        int n = keydec_idle(KEYDEC_ESC_DELAY, out);
        got.insert(got.end(), out, out + n);
    }
    return got;
}

// Feeds the bytes with no pause; the keys they complete.
keys feed(const std::string &text) {
    // Leaves an unfinished sequence pending, so a test can ask for the wait time or let a chosen
    // time pass itself.
    keys got;
    int out[KEYDEC_OUT];
    for (unsigned char b : bytes(text)) {
        int n = keydec_feed(b, out);
        got.insert(got.end(), out, out + n);
    }
    return got;
}

// Goes through unsigned char because plain char may be signed. The result carries the scan code:
// ch('a') is 0x1E61.
int ch(char c) {
    return kb_from_char(static_cast<unsigned char>(c));
}
int pasted(int key) {
    return key | KB_PASTED;
}

// Keys are compared as one list over all the chunks, so a key that comes out too early still fails
// by its order.
struct decode_case {
    const char *what;
    std::vector<std::string> chunks;
    keys want;
};

// The decoder keeps its pending bytes and character set between calls, so each test has to put
// both in a known state.
class KeyDecoder : public ::testing::Test {
  protected:
    // True selects UTF-8 input, which the tables below are written in.
    void SetUp() override {
        keydec_charset(true, nullptr);
        keydec_reset();
    }
    // Puts UTF-8 back after a test that chose a single-byte set.
    void TearDown() override { SetUp(); }
    static void check(const std::vector<decode_case> &cases) {
        for (const decode_case &c : cases) {
            SCOPED_TRACE(c.what);
            // Keeps bytes that a failed case left pending from spoiling the next one.
            keydec_reset();
            EXPECT_EQ(decode(c.chunks), c.want);
            // -1 means that nothing is waiting for more bytes or for time to pass.
            EXPECT_EQ(keydec_wait_ms(), -1) << "bytes left pending";
        }
    }
};

TEST_F(KeyDecoder, KeypadInApplicationMode) {
    // The high byte is the scan code and the low byte the character: keypad 4 is 0x4B34, the scan
    // code of Left with '4'. The keypad comma has no code of its own and gives the ordinary one.
    check({
        {"keypad 0..9",
         {"^Op^Oq^Or^Os^Ot^Ou^Ov^Ow^Ox^Oy"},
         {KB_PAD_0, KB_PAD_1, KB_PAD_2, KB_PAD_3, KB_PAD_4, KB_PAD_5, KB_PAD_6, KB_PAD_7, KB_PAD_8,
          KB_PAD_9}},
        {"keypad Enter", {"^OM"}, {KB_ENTER}},
        {"keypad operators",
         {"^Ok^Om^Oj^Oo^On^Ol"},
         {KB_PAD_PLUS, KB_PAD_MINUS, KB_PAD_STAR, KB_PAD_SLASH, KB_PAD_POINT, ch(',')}},
        // The scan codes of 4 and 6 are those of Left and Right, of 7 Home.
        {"keypad 4, 6, 7 scan codes", {"^Ot^Ov^Ow"}, {0x4B34, 0x4D36, 0x4737}},
        {"keypad 5 without NumLock", {"^[E", "^OE"}, {KB_PAD_CENTRE, KB_PAD_CENTRE}},
    });
}

TEST_F(KeyDecoder, EditingKeysInAllTheirForms) {
    // The number after the semicolon is one more than the modifier bits: 2 is Shift, 3 Alt, 5
    // Ctrl. So "^[1;5C" is Ctrl-Right, 0x7400, while "^[1;2C" is plain Right.
    check({
        {"Home", {"^[1~", "^[7~", "^[H", "^OH"}, {KB_HOME, KB_HOME, KB_HOME, KB_HOME}},
        {"End", {"^[4~", "^[8~", "^[F", "^OF"}, {KB_END, KB_END, KB_END, KB_END}},
        {"Ins Del PgUp PgDn", {"^[2~^[3~^[5~^[6~"}, {KB_INS, KB_DEL, KB_PGUP, KB_PGDN}},
        {"cursor keys, CSI and SS3",
         {"^[A^[B^[C^[D^OA^OB^OC^OD"},
         {KB_UP, KB_DOWN, KB_RIGHT, KB_LEFT, KB_UP, KB_DOWN, KB_RIGHT, KB_LEFT}},
        {"Shift with a cursor key is the key", {"^[1;2C^[a"}, {KB_RIGHT, KB_UP}},
        {"Ctrl with cursor and editing keys",
         {"^[1;5C^[1;5D^[5;5~^[1;5H"},
         {0x7400, 0x7300, 0x8400, 0x7700}},
        {"Shift-Tab", {"^[Z"}, {KB_SHIFT_TAB}},
    });
}

TEST_F(KeyDecoder, RxvtModifierForms) {
    // Here the final byte carries the modifier: $ for Shift, a caret for Ctrl, @ for both. ESC [ 7
    // ^ therefore gives 0x7700, the same key as "^[1;5H" in the other style.
    check({
        {"Home and End", {"^[7~^[8~"}, {KB_HOME, KB_END}},
        {"Shift with editing keys is the key", {"^[7$^[8$^[2$"}, {KB_HOME, KB_END, KB_INS}},
        {"Ctrl with editing keys", {"^[7`^[8`^[5`^[6`"}, {0x7700, 0x7500, 0x8400, 0x7600}},
        {"Ctrl-Shift counts as Ctrl", {"^[5@^[7@"}, {0x8400, 0x7700}},
        {"Shift with cursor keys is the key",
         {"^[a^[b^[c^[d"},
         {KB_UP, KB_DOWN, KB_RIGHT, KB_LEFT}},
        {"Ctrl with cursor keys", {"^Oa^Ob^Oc^Od"}, {0x8D00, 0x9100, 0x7400, 0x7300}},
        {"Shift and Ctrl with function keys", {"^[15$^[11`^[21`"}, {0x5800, 0x5E00, 0x6700}},
    });
}

TEST_F(KeyDecoder, FunctionKeys) {
    // The Linux console form has a second bracket, which must not be taken for the end of the
    // sequence. Shift-F5 lies four scan codes above Shift-F1, hence 0x400.
    check({
        {"F1-F4 as SS3", {"^OP^OQ^OR^OS"}, {KB_F1, KB_F2, KB_F3, KB_F4}},
        {"F1-F10 as CSI", {"^[11~^[15~^[17~^[21~"}, {KB_F1, KB_F5, KB_F6, KB_F10}},
        {"Linux console F1-F5", {"^[[A^[[E"}, {KB_F1, KB_F5}},
        {"Shift-F1, Shift-F5", {"^[1;2P^[15;2~"}, {KB_SHIFT_F1, KB_SHIFT_F1 + 0x400}},
        {"F12", {"^[24~"}, {0x8600}},
    });
}

TEST_F(KeyDecoder, AltIsOneKeyAndNeverEscThenALetter) {
    // A letter of several bytes after ESC is taken whole: its second byte must not come out as
    // another key. "^[" and "^O" also begin longer sequences, so they become Alt only once the
    // delay has passed.
    check({
        {"Alt-x", {"^x"}, {KB_ALT}},
        {"Alt-x then x", {"^x", "x"}, {KB_ALT, ch('x')}},
        {"Esc alone, then x", {"^", "x"}, {KB_ESC, ch('x')}},
        {"Alt with a letter beyond ASCII", {"^\xc3\xa9"}, {KB_ALT}},
        {"Alt-Enter, Alt-Backspace", {"^\r", "^\x7f"}, {KB_ALT, KB_ALT}},
        {"Alt-[ and Alt-O", {"^[", "^O"}, {KB_ALT, KB_ALT}},
        {"Alt with a cursor key", {"^[1;3A^[1;9B"}, {KB_ALT, KB_ALT}},
        {"Esc twice", {"^^"}, {KB_ESC, KB_ESC}},
        {"Esc before a key", {"^^[A"}, {KB_ESC, KB_UP}},
    });
}

TEST_F(KeyDecoder, ControlCharacters) {
    // NUL is built by count, because a string made from the literal "\0" would be empty.
    check({
        {"NUL is no break", {std::string(1, '\0')}, {KB_NUL}},
        {"Ctrl-C, Ctrl-\\, Ctrl-Z", {"\x03\x1c\x1a"}, {KB_CTRL_C, KB_CTRL_BACKSLASH, KB_CTRL_Z}},
        {"Ctrl-S and Ctrl-Q", {"\x13\x11"}, {0x1F13, 0x1011}},
        {"Enter, Backspace, Tab",
         {"\r\n\x7f\x08\t"},
         {KB_ENTER, KB_ENTER, KB_BACKSPACE, KB_BACKSPACE, KB_TAB}},
    });
}

TEST_F(KeyDecoder, CharactersAsCodePage437) {
    // A cut character gives KB_NOCHAR, and the byte that cut it is still decoded in its own right.
    // The overlong sequence is swallowed up to its final ~, so none of its digits turn into typed
    // text.
    check({
        {"ASCII", {"a Z1"}, {ch('a'), KB_SPACE, ch('Z'), ch('1')}},
        {"letters code page 437 has",
         {"é ß £ ½"},
         {0x0082, KB_SPACE, 0x00E1, KB_SPACE, 0x009C, KB_SPACE, 0x00AB}},
        {"characters it lacks", {"日€"}, {KB_NOCHAR, KB_NOCHAR}},
        {"a character cut short", {"\xc3", "a"}, {KB_NOCHAR, ch('a')}},
        {"a character cut by Esc", {"\xc3^"}, {KB_NOCHAR, KB_ESC}},
        {"bytes that start no character", {"\xff\x80"}, {KB_NOCHAR, KB_NOCHAR}},
        {"unknown sequences give nothing", {"^[99~^[?1;2c^[M", "a"}, {ch('a')}},
        {"an overlong sequence is dropped whole", {"^[" + std::string(40, '1') + "~b"}, {ch('b')}},
    });
}

TEST_F(KeyDecoder, BracketedPasteIsTextAlone) {
    // Control bytes are dropped and the rest stays text: ESC O P inside a paste leaves O and P,
    // not F1. The end mark is recognised even when a pause splits it, as "^[2" and "01~" show.
    check({
        {"text marked pasted, line ends and tabs dropped",
         {"^[200~Hi\r\nyou\tall^[201~x"},
         {pasted(ch('H')), pasted(ch('i')), pasted(ch('y')), pasted(ch('o')), pasted(ch('u')),
          pasted(ch('a')), pasted(ch('l')), pasted(ch('l')), ch('x')}},
        {"keys inside a paste are no keys",
         {"^[200~\x03^\x1a^OPé^[201~"},
         {pasted(ch('O')), pasted(ch('P')), pasted(0x0082)}},
        {"a character it lacks", {"^[200~日^[201~"}, {pasted(KB_NOCHAR)}},
        {"a paste split across reads",
         {"^[200~ab", "c^[2", "01~"},
         {pasted(ch('a')), pasted(ch('b')), pasted(ch('c'))}},
    });
}

TEST_F(KeyDecoder, WaitsOnlyWhileSomethingIsPending) {
    int out[KEYDEC_OUT];
    EXPECT_EQ(keydec_wait_ms(), -1);
    EXPECT_EQ(feed("^"), keys{});
    EXPECT_EQ(keydec_wait_ms(), KEYDEC_ESC_DELAY);
    // One millisecond short of the delay, so ESC stays pending and the x that follows makes it
    // Alt.
    EXPECT_EQ(keydec_idle(KEYDEC_ESC_DELAY - 1, out), 0); // not yet: x is still Alt-x
    EXPECT_EQ(feed("x"), keys{KB_ALT});
    // A paste whose end never comes gives the keyboard back after a pause.
    EXPECT_EQ(feed("^[200~a"), keys{pasted(ch('a'))});
    EXPECT_EQ(keydec_wait_ms(), KEYDEC_PASTE_IDLE);
    // The shorter escape delay does not end a paste, so b is still marked. The longer pause ends
    // it without giving a key, and c is then ordinary typing.
    EXPECT_EQ(keydec_idle(KEYDEC_ESC_DELAY, out), 0);
    EXPECT_EQ(feed("b"), keys{pasted(ch('b'))});
    EXPECT_EQ(keydec_idle(KEYDEC_PASTE_IDLE, out), 0);
    EXPECT_EQ(feed("c"), keys{ch('c')});
}

// A single-byte locale: its bytes are read through the locale's table (Latin-1 here).
TEST_F(KeyDecoder, SingleByteCharacterSet) {
    keydec_charset(false, nullptr);
    EXPECT_EQ(decode({"\xe9\xdf\xa3"}), (keys{0x0082, 0x00E1, 0x009C}));
    // A table that answers 0 has no character for the byte, which then comes out as KB_NOCHAR.
    keydec_charset(false, [](unsigned char) -> char32_t { return 0; });
    EXPECT_EQ(decode({"\xe9"}), keys{KB_NOCHAR});
}

// Terminfo's own spelling of a key comes first.
TEST_F(KeyDecoder, SequencesFromTerminfo) {
    EXPECT_TRUE(keydec_define(bytes("^[25~").c_str(), KB_F3));
    // A sequence must start with ESC and have something after it. Plain letters and a lone ESC are
    // turned down, since those bytes are keys by themselves.
    EXPECT_FALSE(keydec_define("abc", KB_F3));
    EXPECT_FALSE(keydec_define(bytes("^").c_str(), KB_F3));
    // The defined spelling is added beside the built-in one: both give F3.
    EXPECT_EQ(decode({"^[25~^[13~"}), (keys{KB_F3, KB_F3}));
}

} // namespace

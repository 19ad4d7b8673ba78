// Code page 437: the glyphs the screens use, both ways, the UTF-8 conversions' handling
// of short buffers and characters the code page lacks, the typed-character rule and
// what a terminal without Unicode shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/screen.h"
#include "ui/cp437.h"
#include "ui/kit.h"

namespace {

TEST(Cp437, GlyphsRoundTrip) {
    struct {
        std::uint8_t byte;
        const char *utf8;
    } cases[] = {
        {0xC9, "╔"}, {0xCD, "═"}, {0xBB, "╗"}, {0xBA, "║"}, {0xC8, "╚"}, {0xBC, "╝"},
        {0xDA, "┌"}, {0xC4, "─"}, {0xB3, "│"}, {0xC5, "┼"}, {0x10, "►"}, {0x11, "◄"},
        {0x18, "↑"}, {0x19, "↓"}, {0x1E, "▲"}, {0x1F, "▼"}, {0xDB, "█"}, {0xDD, "▌"},
        {0xDE, "▐"}, {0xDC, "▄"}, {0xB0, "░"}, {0xB1, "▒"}, {0xFE, "■"}, {0x82, "é"},
        {0x81, "ü"}, {0xE1, "ß"}, {0xF8, "°"}, {0x01, "☺"}, {0x7F, "⌂"}, {'A', "A"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.utf8);
        char out[8];
        EXPECT_EQ(cp437_to_utf8(&t.byte, 1, out, sizeof out), std::strlen(t.utf8));
        EXPECT_STREQ(out, t.utf8);
        char back[4];
        cp437_from_utf8(t.utf8, back, sizeof back);
        EXPECT_EQ(static_cast<std::uint8_t>(back[0]), t.byte);
        EXPECT_EQ(back[1], '\0');
    }
}

TEST(Cp437, EveryByteComesBackFromItsUnicode) {
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(cp437_from_unicode(cp437_to_unicode[b]), b) << "byte " << b;
    EXPECT_EQ(cp437_to_unicode[0], U' '); // shown blank
}

TEST(Cp437, MissingCharactersBecomeQuestionMarks) {
    char out[16];
    cp437_from_utf8("a€b\xff", out, sizeof out);
    EXPECT_STREQ(out, "a?b?");
    EXPECT_EQ(cp437_from_unicode(U'\u4E00'), '?');
}

TEST(Cp437, ShortBuffersAreNeverOverrun) {
    char out[4];
    cp437_from_utf8("abcdef", out, sizeof out);
    EXPECT_STREQ(out, "abc");
    const std::uint8_t box[] = {0xC9, 0xCD, 0xBB};
    char utf8[8] = {};
    // Two box characters (6 bytes) fit with the NUL; the third would be cut in half.
    EXPECT_EQ(cp437_to_utf8(box, 3, utf8, sizeof utf8), 6u);
    EXPECT_STREQ(utf8, "╔═");
    EXPECT_EQ(cp437_to_utf8(box, 3, utf8, 0), 0u);
}

TEST(Cp437, ScreenRowsReadBackThroughTheTable) {
    kit_reset();
    char text[32];
    cp437_from_utf8("╔═► é █", text, sizeof text);
    for (int k = 0; text[k] != '\0'; ++k)
        scr_put_cell(0, static_cast<std::uint16_t>(0x1E00 | static_cast<std::uint8_t>(text[k])), 3,
                     10 + k);
    EXPECT_EQ(screen_row(3), "          ╔═► é █");
    EXPECT_EQ(screen_rows(2, 3), "\n          ╔═► é █");
    EXPECT_TRUE(attr_span(3, 10, 7, 0x1E));
    EXPECT_FALSE(attr_span(3, 9, 2, 0x1E));
    EXPECT_EQ(screen_attr(3, 17), 0x07);
}

// What a typed or pasted character is stored as: its own byte, or nothing.
TEST(Cp437, TypedCharactersAreStoredAsThemselvesOrRefused) {
    struct {
        char32_t c;
        int byte;
    } cases[] = {
        {U'a', 'a'},     {U' ', ' '},       {U'~', '~'},     {U'é', 0x82}, {U'ü', 0x81},
        {U'ß', 0xE1},    {U'½', 0xAB},      {U'£', 0x9C},    {U'Ç', 0x80}, {U'ÿ', 0x98},
        {U'µ', 0xE6},    {U'\u00A0', 0xFF}, {U'日', -1},     {U'€', -1},   {U'β', -1},
        {U'\u03BC', -1}, {U'§', -1},        {U'¶', -1},      {U'☺', -1},   {U'\u2302', -1},
        {U'\t', -1},     {0x7F, -1},        {U'\u0000', -1}, {U'ä', 0x84},
    };
    for (const auto &t : cases)
        EXPECT_EQ(cp437_typed(t.c), t.byte) << "U+" << std::hex << static_cast<unsigned>(t.c);
    // Every byte from 0x80 up is typed by its own character, and shows as it.
    for (int b = 0x80; b < 256; ++b)
        EXPECT_EQ(cp437_typed(cp437_to_unicode[b]), b) << "byte " << b;
}

// Without Unicode: lines, corners, tees, crosses, blocks and arrows through the
// alternate character set (double lines as single ones), and always an ASCII stand-in.
TEST(Cp437, FallbacksForTerminalsWithoutUnicode) {
    struct {
        std::uint8_t byte;
        cp437_acs acs;
        char ascii;
    } cases[] = {
        {0xC4, cp437_acs::hline, '-'},    {0xCD, cp437_acs::hline, '='},
        {0xB3, cp437_acs::vline, '|'},    {0xBA, cp437_acs::vline, '|'},
        {0xDA, cp437_acs::ulcorner, '+'}, {0xC9, cp437_acs::ulcorner, '+'},
        {0xBB, cp437_acs::urcorner, '+'}, {0xC8, cp437_acs::llcorner, '+'},
        {0xBC, cp437_acs::lrcorner, '+'}, {0xD9, cp437_acs::lrcorner, '+'},
        {0xCC, cp437_acs::ltee, '+'},     {0xC7, cp437_acs::ltee, '+'},
        {0xC6, cp437_acs::ltee, '+'},     {0xB9, cp437_acs::rtee, '+'},
        {0xB6, cp437_acs::rtee, '+'},     {0xB5, cp437_acs::rtee, '+'},
        {0xD1, cp437_acs::ttee, '+'},     {0xC2, cp437_acs::ttee, '+'},
        {0xCF, cp437_acs::btee, '+'},     {0xC1, cp437_acs::btee, '+'},
        {0xD8, cp437_acs::plus, '+'},     {0xC5, cp437_acs::plus, '+'},
        {0xDB, cp437_acs::block, '#'},    {0xDD, cp437_acs::block, '#'},
        {0xDE, cp437_acs::block, '#'},    {0xB0, cp437_acs::board, '#'},
        {0xB1, cp437_acs::ckboard, '#'},  {0x18, cp437_acs::uarrow, '^'},
        {0x19, cp437_acs::darrow, 'v'},   {0x10, cp437_acs::rarrow, '>'},
        {0x11, cp437_acs::larrow, '<'},   {0xF8, cp437_acs::degree, 'o'},
        {0xF1, cp437_acs::plminus, '+'},  {0xFA, cp437_acs::bullet, '.'},
        {0x9C, cp437_acs::sterling, 'L'}, {0xE3, cp437_acs::pi, 'p'},
        {0x82, cp437_acs::none, 'e'},     {0xE1, cp437_acs::none, 's'},
        {0x9A, cp437_acs::none, 'U'},     {0xAB, cp437_acs::none, '%'},
        {0x00, cp437_acs::none, ' '},     {0xFF, cp437_acs::none, ' '},
        {'A', cp437_acs::none, 'A'},      {'|', cp437_acs::none, '|'},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(static_cast<int>(t.byte));
        const cp437_fallback f = cp437_fallback_of(t.byte);
        EXPECT_EQ(f.acs, t.acs);
        EXPECT_EQ(f.ascii, t.ascii);
    }
    // Nothing falls back to a control character or to nothing at all.
    for (int b = 0; b < 256; ++b) {
        const char a = cp437_fallback_of(static_cast<std::uint8_t>(b)).ascii;
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << "byte " << b;
    }
    // Every box character of the month grid has a glyph.
    char grid[256];
    cp437_from_utf8("╔═╤╗║│╠╪╣╟─┼┬╢┴╧╚╝╞╡", grid, sizeof grid);
    for (const char *p = grid; *p; ++p)
        EXPECT_NE(cp437_fallback_of(static_cast<std::uint8_t>(*p)).acs, cp437_acs::none)
            << static_cast<int>(static_cast<std::uint8_t>(*p));
}

} // namespace

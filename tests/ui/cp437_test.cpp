// Code page 437: the glyphs the screens use, both ways, and the UTF-8 conversions'
// handling of short buffers and characters the code page lacks.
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

} // namespace

// The terminal driver's mapping from video memory to what a terminal shows: colour order,
// pair numbers, colour modes and monochrome, glyph choice outside UTF-8, the 80 x 24
// last-row rule and the size threshold.
#include "ui/term_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

TEST(TermMap, DosColoursBecomeCursesColours) {
    // DOS: black blue green cyan red magenta brown grey; curses: black red green yellow
    // blue magenta cyan white; the bright half adds 8.
    const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int dos = 0; dos < 16; ++dos)
        EXPECT_EQ(term_curses_colour(dos), want[dos]) << "DOS colour " << dos;
}

TEST(TermMap, ColourModeFromWhatTheTerminalHas) {
    struct tcase {
        bool no_color, has;
        int colours, pairs;
        term_colours mode;
    } cases[] = {
        {false, true, 256, 65536, term_colours::sixteen},
        {false, true, 16, 128, term_colours::sixteen},
        {false, true, 16, 127, term_colours::eight},
        {false, true, 8, 64, term_colours::eight},
        {false, true, 8, 63, term_colours::mono},
        {false, true, 256, 65536, term_colours::sixteen},
        {true, true, 256, 65536, term_colours::mono},
        {false, false, 256, 65536, term_colours::mono},
    };
    for (const tcase &c : cases)
        EXPECT_EQ(term_colour_mode(c.no_color, c.has, c.colours, c.pairs), c.mode)
            << c.colours << " colours, " << c.pairs << " pairs";
}

TEST(TermMap, EveryColourCombinationHasItsOwnPairWithinTheTerminalsPairs) {
    for (term_colours mode : {term_colours::eight, term_colours::sixteen}) {
        std::set<int> seen;
        const int fgs = term_fg_count(mode);
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < fgs; ++fg) {
                const int p = term_pair_of(mode, fg, bg);
                EXPECT_GE(p, 0);
                EXPECT_LT(p, 8 * fgs);
                EXPECT_TRUE(seen.insert(p).second) << "fg " << fg << " bg " << bg;
            }
        // Light grey on black is the terminal's default pair 0.
        EXPECT_EQ(term_pair_of(mode, 7, 0), 0);
    }
}

TEST(TermMap, AttributesInEachMode) {
    struct tcase {
        term_colours mode;
        int attr;
        term_look look; // pair, bold, blink, reverse, underline
    } cases[] = {
        {term_colours::sixteen, 0x07, {0, false, false, false, false}},
        {term_colours::sixteen, 0x1F, {16 + 15, false, false, false, false}},
        {term_colours::sixteen, 0x4F, {64 + 15, false, false, false, false}},
        {term_colours::sixteen, 0x8C, {12, false, true, false, false}},
        {term_colours::eight, 0x1F, {8 + 7, true, false, false, false}},
        {term_colours::eight, 0x70, {56, false, false, false, false}},
        {term_colours::eight, 0x0E, {6, true, false, false, false}},
        {term_colours::mono, 0x07, {0, false, false, false, false}},
        {term_colours::mono, 0x70, {0, false, false, true, false}},
        {term_colours::mono, 0x01, {0, false, false, false, true}},
        {term_colours::mono, 0x09, {0, true, false, false, true}},
        {term_colours::mono, 0x0F, {0, true, false, false, false}},
        {term_colours::mono, 0xF0, {0, false, true, true, false}},
    };
    for (const tcase &c : cases) {
        const term_look l = term_look_of(c.mode, c.attr);
        SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << c.attr << " mode "
                                        << static_cast<int>(c.mode));
        EXPECT_EQ(l.pair, c.look.pair);
        EXPECT_EQ(l.bold, c.look.bold);
        EXPECT_EQ(l.blink, c.look.blink);
        EXPECT_EQ(l.reverse, c.look.reverse);
        EXPECT_EQ(l.underline, c.look.underline);
    }
}

bool has_latin1(wchar_t c) {
    return c < 0x100;
}
bool has_none(wchar_t) {
    return false;
}
bool acs_all(char) {
    return true;
}
bool acs_none(char) {
    return false;
}

TEST(TermMap, GlyphChoiceOutsideUtf8) {
    struct tcase {
        std::uint8_t byte;
        bool utf8;
        bool (*locale)(wchar_t);
        bool (*acsc)(char);
        bool wide;
        char acs_key, ascii;
    } cases[] = {
        {0xCD, true, has_none, acs_none, true, '\0', '\0'},    // ═ in UTF-8
        {'A', false, has_none, acs_none, true, '\0', '\0'},    // ASCII as itself
        {0x82, false, has_latin1, acs_none, true, '\0', '\0'}, // é in a Latin-1 locale
        {0x82, false, has_none, acs_none, false, '\0', 'e'},   // é in ASCII
        {0xC4, false, has_none, acs_all, false, 'q', '\0'},    // ─ from the alternate set
        {0xC4, false, has_none, acs_none, false, '\0', '-'},   // ─ without one
        {0xDB, false, has_none, acs_all, false, '0', '\0'},    // █ block
    };
    for (const tcase &c : cases) {
        const term_glyph g = term_glyph_of(c.byte, c.utf8, c.locale, c.acsc);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
        EXPECT_EQ(g.wide, c.wide);
        if (!c.wide) {
            EXPECT_EQ(g.acs_key, c.acs_key);
            EXPECT_EQ(g.ascii, c.ascii);
        }
    }
}

TEST(TermMap, SizeThreshold) {
    struct tcase {
        int lines, cols;
        bool small;
    } cases[] = {{25, 80, false},  {24, 80, false}, {23, 80, true}, {24, 79, true},
                 {60, 200, false}, {20, 70, true},  {0, 0, true}};
    for (const tcase &c : cases)
        EXPECT_EQ(term_too_small(c.lines, c.cols), c.small) << c.cols << "x" << c.lines;
}

TEST(TermMap, LastRowOfA24RowTerminal) {
    // 25 rows or more: every row is itself.
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(term_source_row(r, 30, true), r);
    EXPECT_EQ(term_rows_used(30), 25);
    EXPECT_EQ(term_rows_used(24), 24);
    // 24 rows: the last shows row 24 while it is used, else the menu line.
    EXPECT_EQ(term_source_row(23, 24, true), 24);
    EXPECT_EQ(term_source_row(23, 24, false), 23);
    EXPECT_EQ(term_source_row(22, 24, true), 22);
    // The cursor follows the row shown; on the hidden one it is not shown.
    EXPECT_EQ(term_cursor_row(24, 24, true), 23);
    EXPECT_EQ(term_cursor_row(23, 24, true), -1);
    EXPECT_EQ(term_cursor_row(23, 24, false), 23);
    EXPECT_EQ(term_cursor_row(24, 25, false), 24);
    EXPECT_EQ(term_cursor_row(25, 25, false), -1);
}

TEST(TermMap, BottomRowUsedByTextBackgroundOrCursor) {
    std::uint16_t row[80];
    for (auto &c : row)
        c = 0x0720;
    EXPECT_FALSE(term_bottom_row_used(row, 25, 80));
    EXPECT_TRUE(term_bottom_row_used(row, 24, 3));
    row[40] = 0x0741;
    EXPECT_TRUE(term_bottom_row_used(row, 25, 80));
    row[40] = 0x7020;
    EXPECT_TRUE(term_bottom_row_used(row, 25, 80));
    row[40] = 0x0700;
    EXPECT_FALSE(term_bottom_row_used(row, 25, 80));
}

} // namespace

// How the terminal driver shows video memory, as rules without curses: the colour mode
// a terminal allows, DOS attributes as colour pairs and curses-style flags, the pair
// table, each code page 437 byte's glyph, which screen row a 24-row terminal shows on its
// last row, and the size below which the screen cannot be shown. The driver
// (term_curses.cpp) applies them; tests check them as tables.
#pragma once

#include <cstdint>

#include "ui/cp437.h"

constexpr int TERM_ROWS = 25;
constexpr int TERM_COLS = 80;
constexpr int TERM_MIN_ROWS = 24; // screen row 24 and the menu line then share the last row
constexpr int TERM_MENU_ROW = 23;
constexpr int TERM_BOTTOM_ROW = 24;

enum class term_colours { mono, eight, sixteen };

// The colour mode for a terminal with colours colours and pairs colour pairs (has_colours
// false or no_color set: monochrome).
term_colours term_colour_mode(bool no_color, bool has_colours, int colours, int pairs);
// Foreground colours the mode gives pairs for (16 with bright colours of their own, else 8).
int term_fg_count(term_colours mode);
// Curses colour number (black 0, red 1, green 2, yellow 3, blue 4, magenta 5, cyan 6,
// white 7) of DOS colour dos (0..15; blue = 1, red = 4), +8 when bright.
int term_curses_colour(int dos);
// Pair number of DOS foreground fg on background bg (0..7): bg * colours + fg, except that
// light grey on black, the normal attribute, is pair 0 and black on black takes its number.
int term_pair_of(term_colours mode, int fg, int bg);

// How one DOS attribute byte is shown.
struct term_look {
    int pair; // colour pair, 0 in monochrome
    bool bold, blink, reverse, underline;
};
term_look term_look_of(term_colours mode, int attr);

// How one code page 437 byte is written: a wide character, or a single-byte character —
// an alternate-character-set glyph named by its acsc letter, or plain ASCII.
struct term_glyph {
    bool wide;
    wchar_t wc;   // when wide
    char acs_key; // the acsc letter when an alternate-set glyph, else '\0'
    char ascii;   // the ASCII stand-in when neither
};
// The glyph of byte b: Unicode in a UTF-8 locale or when the locale has the character,
// else the alternate set when the terminal has that glyph, else the nearest ASCII.
term_glyph term_glyph_of(std::uint8_t b, bool utf8, bool (*locale_has)(wchar_t),
                         bool (*acsc_has)(char));
// The acsc letter of an alternate-character-set glyph, '\0' for none.
char term_acsc_key(cp437_acs a);

// True when a terminal of lines x cols cannot show the screen.
bool term_too_small(int lines, int cols);
// Something stands on screen row 24: a character other than blank, a coloured background,
// or the cursor (csr_row, csr_col).
bool term_bottom_row_used(const std::uint16_t *row24, int csr_row, int csr_col);
// Terminal rows used on a terminal of lines rows (25, or 24).
int term_rows_used(int lines);
// The screen row terminal row r shows: itself, except that on a 24-row terminal the last
// row shows screen row 24 while it is used and the menu line otherwise.
int term_source_row(int r, int lines, bool bottom_used);
// The terminal row the cursor on screen row csr_row appears on, or -1 when not shown.
int term_cursor_row(int csr_row, int lines, bool bottom_used);

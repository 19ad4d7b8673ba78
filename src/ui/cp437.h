// Code page 437, the screen's character set, to Unicode and back, and what a terminal
// without Unicode shows for each character.
#pragma once

#include <cstddef>
#include <cstdint>

extern const char32_t cp437_to_unicode[256];
// The code page 437 byte for a Unicode character, or '?' when it has none.
std::uint8_t cp437_from_unicode(char32_t c);
// Convert UTF-8 text into code page 437 bytes with a terminating NUL (at most n bytes
// written, NUL included). Returns out. Lets sources write box characters readably.
char *cp437_from_utf8(const char *utf8, char *out, std::size_t n);
// Convert code page 437 bytes (len of them) to UTF-8 into out, NUL-terminated;
// the length written.
std::size_t cp437_to_utf8(const std::uint8_t *in, std::size_t len, char *out, std::size_t n);

// The code page 437 byte a typed (or pasted) Unicode character is stored as: printable
// ASCII, or one of the characters 0x80-0xFF by its own code point; -1 for every other
// character (so a letter is never stored as a different one).
int cp437_typed(char32_t c);

// Line, block and symbol glyphs a terminal's alternate character set may draw.
enum class cp437_acs {
    none,
    hline,
    vline,
    ulcorner,
    urcorner,
    llcorner,
    lrcorner,
    ltee,
    rtee,
    ttee,
    btee,
    plus,
    block,
    board,
    ckboard,
    uarrow,
    darrow,
    larrow,
    rarrow,
    diamond,
    bullet,
    degree,
    plminus,
    lequal,
    gequal,
    pi,
    sterling,
};

// How a character is shown where Unicode cannot be: its alternate-character-set glyph
// (double lines as single ones) when there is one, and always the nearest ASCII
// character, for terminals without that glyph.
struct cp437_fallback {
    cp437_acs acs;
    char ascii;
};
cp437_fallback cp437_fallback_of(std::uint8_t b);

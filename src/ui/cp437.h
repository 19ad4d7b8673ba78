// Code page 437, the screen's character set, to Unicode and back.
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

// Code page 437, the screen's character set: the table to Unicode (0x00-0x1F and 0x7F
// as their graphic glyphs, as the video adapter shows them; 0x00 as a blank), the
// conversions between UTF-8 text and code page 437 bytes, the typed-character rule and
// the fallbacks for terminals without Unicode.
#include "ui/cp437.h"

// clang-format off
const char32_t cp437_to_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0x58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 0x78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};
// clang-format on

namespace {

// Other spellings of characters the table holds.
struct alias {
    char32_t c;
    std::uint8_t b;
};
constexpr alias aliases[] = {
    {0x03B2, 0xE1}, // Greek beta for sharp s
    {0x03BC, 0xE6}, // Greek mu for the micro sign
    {0x2126, 0xEA}, // ohm sign for Omega
    {0x2205, 0xED}, // empty set for phi
    {0x220A, 0xEE}, // small element of for epsilon
    {0x2208, 0xEE}, // element of for epsilon
};

// Decode one UTF-8 sequence at *p; advances *p. Malformed input gives U+FFFD.
char32_t next_utf8(const unsigned char *&p) {
    unsigned char b = *p++;
    if (b < 0x80)
        return b;
    int extra;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        if ((*p & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (*p++ & 0x3F);
    }
    return c;
}

} // namespace

std::uint8_t cp437_from_unicode(char32_t c) {
    if (c >= 0x20 && c < 0x7F)
        return static_cast<std::uint8_t>(c);
    for (int b = 1; b < 256; ++b)
        if (cp437_to_unicode[b] == c && (b < 0x20 || b >= 0x7F))
            return static_cast<std::uint8_t>(b);
    for (const alias &a : aliases)
        if (a.c == c)
            return a.b;
    return '?';
}

int cp437_typed(char32_t c) {
    if (c >= 0x20 && c < 0x7F)
        return static_cast<int>(c);
    for (int b = 0x80; b < 256; ++b)
        if (cp437_to_unicode[b] == c)
            return b;
    return -1;
}

namespace {

// The nearest ASCII character of every byte (printable ASCII stands for itself).
constexpr char ascii_of[257] = " oo*****#oomfdd*><|!PS_|^v><L-^v"  // 0x00
                               " !\"#$%&'()*+,-./0123456789:;<=>?" // 0x20
                               "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_" // 0x40
                               "`abcdefghijklmnopqrstuvwxyz{|}~^"  // 0x60
                               "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"  // 0x80
                               "aiounNao?--%%!<>###|++++++|+++++"  // 0xA0
                               "++++-++++++++=+++++++++++++#####"  // 0xC0
                               "asGpSsutFOOd8fen=+><()/~o..vn2# "; // 0xE0
static_assert(sizeof ascii_of == 257, "one character for each byte");

struct acs_glyph {
    std::uint8_t b;
    cp437_acs acs;
};
// Double and mixed lines are drawn as the single line of the same shape.
constexpr acs_glyph acs_glyphs[] = {
    {0xB3, cp437_acs::vline},    {0xBA, cp437_acs::vline},    {0xC4, cp437_acs::hline},
    {0xCD, cp437_acs::hline},    {0xDA, cp437_acs::ulcorner}, {0xC9, cp437_acs::ulcorner},
    {0xD5, cp437_acs::ulcorner}, {0xD6, cp437_acs::ulcorner}, {0xBF, cp437_acs::urcorner},
    {0xBB, cp437_acs::urcorner}, {0xB8, cp437_acs::urcorner}, {0xB7, cp437_acs::urcorner},
    {0xC0, cp437_acs::llcorner}, {0xC8, cp437_acs::llcorner}, {0xD4, cp437_acs::llcorner},
    {0xD3, cp437_acs::llcorner}, {0xD9, cp437_acs::lrcorner}, {0xBC, cp437_acs::lrcorner},
    {0xBE, cp437_acs::lrcorner}, {0xBD, cp437_acs::lrcorner}, {0xC3, cp437_acs::ltee},
    {0xCC, cp437_acs::ltee},     {0xC6, cp437_acs::ltee},     {0xC7, cp437_acs::ltee},
    {0xB4, cp437_acs::rtee},     {0xB9, cp437_acs::rtee},     {0xB5, cp437_acs::rtee},
    {0xB6, cp437_acs::rtee},     {0xC2, cp437_acs::ttee},     {0xCB, cp437_acs::ttee},
    {0xD1, cp437_acs::ttee},     {0xD2, cp437_acs::ttee},     {0xC1, cp437_acs::btee},
    {0xCA, cp437_acs::btee},     {0xCF, cp437_acs::btee},     {0xD0, cp437_acs::btee},
    {0xC5, cp437_acs::plus},     {0xCE, cp437_acs::plus},     {0xD8, cp437_acs::plus},
    {0xD7, cp437_acs::plus},     {0xDB, cp437_acs::block},    {0xDC, cp437_acs::block},
    {0xDD, cp437_acs::block},    {0xDE, cp437_acs::block},    {0xDF, cp437_acs::block},
    {0xFE, cp437_acs::block},    {0xB0, cp437_acs::board},    {0xB1, cp437_acs::ckboard},
    {0xB2, cp437_acs::ckboard},  {0x18, cp437_acs::uarrow},   {0x1E, cp437_acs::uarrow},
    {0x19, cp437_acs::darrow},   {0x1F, cp437_acs::darrow},   {0x1B, cp437_acs::larrow},
    {0x11, cp437_acs::larrow},   {0x1A, cp437_acs::rarrow},   {0x10, cp437_acs::rarrow},
    {0x04, cp437_acs::diamond},  {0x07, cp437_acs::bullet},   {0xF9, cp437_acs::bullet},
    {0xFA, cp437_acs::bullet},   {0xF8, cp437_acs::degree},   {0xF1, cp437_acs::plminus},
    {0xF3, cp437_acs::lequal},   {0xF2, cp437_acs::gequal},   {0xE3, cp437_acs::pi},
    {0x9C, cp437_acs::sterling},
};

} // namespace

cp437_fallback cp437_fallback_of(std::uint8_t b) {
    cp437_fallback f{cp437_acs::none, ascii_of[b]};
    for (const acs_glyph &g : acs_glyphs)
        if (g.b == b)
            f.acs = g.acs;
    return f;
}

char *cp437_from_utf8(const char *utf8, char *out, std::size_t n) {
    if (out == nullptr || n == 0)
        return out;
    std::size_t len = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8 != nullptr ? utf8 : "");
    while (*p != '\0' && len + 1 < n)
        out[len++] = static_cast<char>(cp437_from_unicode(next_utf8(p)));
    out[len] = '\0';
    return out;
}

std::size_t cp437_to_utf8(const std::uint8_t *in, std::size_t len, char *out, std::size_t n) {
    if (out == nullptr || n == 0)
        return 0;
    std::size_t w = 0;
    for (std::size_t k = 0; in != nullptr && k < len; ++k) {
        char32_t c = cp437_to_unicode[in[k]];
        unsigned char buf[3];
        std::size_t m;
        if (c < 0x80) {
            buf[0] = static_cast<unsigned char>(c);
            m = 1;
        } else if (c < 0x800) {
            buf[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            buf[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            m = 2;
        } else {
            buf[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            buf[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            m = 3;
        }
        if (w + m + 1 > n)
            break; // never split a character
        for (std::size_t i = 0; i < m; ++i)
            out[w++] = static_cast<char>(buf[i]);
    }
    out[w] = '\0';
    return w;
}

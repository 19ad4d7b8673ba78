// mkhelp SOURCE OUT: builds the help screen image (25 rows of 80 cells, each a code
// page 437 character and its attribute byte: 4000 bytes) from the readable source
// help/qv_help.txt, whose colour markup is described at the top of that file.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ui/cp437.h"

namespace {

constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr int LINE_MAX = 2048;
constexpr std::uint8_t DEFAULT_ATTR = 0x07;

std::uint8_t image[ROWS * COLS * 2];

const char *src_name = "";
int line_no = 0;

void error(const char *msg, const char *detail = "") {
    std::fprintf(stderr, "mkhelp: %s:%d: %s%s\n", src_name, line_no, msg, detail);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two hex digits at p as an attribute byte, or -1.
int hex_attr(const char *p) {
    int hi = hex_digit(p[0]);
    int lo = hi < 0 ? -1 : hex_digit(p[1]);
    return lo < 0 ? -1 : hi * 16 + lo;
}

void fill_row(int row, std::uint8_t attr) {
    for (int c = 0; c < COLS; ++c) {
        image[(row * COLS + c) * 2] = ' ';
        image[(row * COLS + c) * 2 + 1] = attr;
    }
}

// "@attr XX": the base attribute of the rows that follow.
bool directive(const char *line, std::uint8_t *base) {
    if (std::strncmp(line, "@attr ", 6) == 0) {
        const char *p = line + 6;
        while (*p == ' ')
            ++p;
        int a = hex_attr(p);
        const char *rest = p + (a < 0 ? 0 : 2);
        while (*rest == ' ')
            ++rest;
        if (a >= 0 && *rest == '\0') {
            *base = static_cast<std::uint8_t>(a);
            return true;
        }
        error("@attr needs two hex digits, as in \"@attr 1F\": ", line);
        return false;
    }
    error("unknown directive: ", line);
    return false;
}

// Puts one source row into image row `row`: plain UTF-8 text, "{XX}" to change the
// attribute, "{}" back to the base attribute, "{{" for a literal brace.
bool text_row(const char *line, int row, std::uint8_t base) {
    fill_row(row, base);
    std::uint8_t attr = base;
    int col = 0;
    const char *p = line;
    while (*p) {
        if (*p == '{') {
            if (p[1] == '}') {
                attr = base;
                p += 2;
                continue;
            }
            if (p[1] != '{') {
                int a = hex_attr(p + 1);
                if (a < 0 || p[3] != '}') {
                    error("unknown markup (use {XX}, {} or {{): ", p);
                    return false;
                }
                attr = static_cast<std::uint8_t>(a);
                p += 4;
                continue;
            }
        }
        // A run of text up to the next markup ("{{" gives its first brace here).
        const char *end = (*p == '{') ? p + 1 : p;
        while (*end && *end != '{')
            ++end;
        char seg[LINE_MAX + 1];
        std::size_t len = static_cast<std::size_t>(end - p);
        std::memcpy(seg, p, len);
        seg[len] = '\0';
        int asked = 0;
        for (std::size_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(seg[i]);
            if (c < 0x20 || c == 0x7F) {
                error(c == '\t' ? "tab character (use blanks)" : "control character");
                return false;
            }
            asked += c == '?';
        }
        char out[LINE_MAX + 1];
        cp437_from_utf8(seg, out, sizeof out);
        for (const char *o = out; *o; ++o) {
            if (*o == '?' && asked-- <= 0) {
                error("a character that code page 437 does not have: ", seg);
                return false;
            }
            if (col < COLS) {
                image[(row * COLS + col) * 2] = static_cast<std::uint8_t>(*o);
                image[(row * COLS + col) * 2 + 1] = attr;
            }
            ++col;
        }
        p = (*p == '{') ? p + 2 : end;
    }
    if (col > COLS) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "row is %d cells wide, more than %d", col, COLS);
        error(msg);
        return false;
    }
    return true;
}

// Reads the source into image; false after printing the first fault.
bool build(std::FILE *in) {
    std::uint8_t base = DEFAULT_ATTR;
    int row = 0;
    char line[LINE_MAX + 2];
    while (std::fgets(line, sizeof line, in)) {
        ++line_no;
        std::size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        else if (!std::feof(in)) {
            error("line far wider than 80 cells");
            return false;
        }
        if (len > 0 && line[len - 1] == '\r')
            line[--len] = '\0';
        if (line[0] == '#')
            continue;
        if (line[0] == '@') {
            if (!directive(line, &base))
                return false;
            continue;
        }
        if (row == ROWS) {
            error("more than 25 rows");
            return false;
        }
        if (!text_row(line, row, base))
            return false;
        ++row;
    }
    if (std::ferror(in)) {
        error("read error");
        return false;
    }
    for (; row < ROWS; ++row)
        fill_row(row, base);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkhelp SOURCE OUT\n"
                             "Builds the 4000-byte help screen image OUT from SOURCE.\n");
        return 2;
    }
    src_name = argv[1];
    std::FILE *in = std::fopen(argv[1], "r");
    if (!in) {
        std::fprintf(stderr, "mkhelp: cannot open %s\n", argv[1]);
        return 1;
    }
    bool ok = build(in);
    std::fclose(in);
    if (!ok) {
        std::remove(argv[2]); // no stale image survives a failed build
        return 1;
    }
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "mkhelp: cannot create %s\n", argv[2]);
        return 1;
    }
    bool written = std::fwrite(image, 1, sizeof image, out) == sizeof image;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "mkhelp: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}

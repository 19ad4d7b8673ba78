// Screen text and attributes from the kit's video memory, for screen tests.
#include "support/screen.h"

#include "ui/cp437.h"
#include "ui/kit.h"

#include <cstdint>

// Reads the kit's cell array for tests: the low byte of a cell gives its character, the high byte
// its attribute. A row or column outside the screen gives an empty string or -1.
std::string screen_row(int row) {
    if (row < 0 || row >= SCR_ROWS)
        return {};
    std::uint8_t bytes[SCR_COLS];
    for (int c = 0; c < SCR_COLS; ++c)
        bytes[c] = static_cast<std::uint8_t>(scr_cells[row][c] & 0xFF);
    // A code page 437 character takes at most three bytes in UTF-8.
    char text[SCR_COLS * 3 + 1];
    std::size_t n = cp437_to_utf8(bytes, SCR_COLS, text, sizeof text);
    std::string s(text, n);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string screen_rows(int first, int last) {
    std::string s;
    for (int r = first; r <= last; ++r) {
        if (r > first)
            s += '\n';
        s += screen_row(r);
    }
    return s;
}

int screen_attr(int row, int col) {
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS)
        return -1;
    return scr_cells[row][col] >> 8;
}

bool attr_span(int row, int col, int len, int attr) {
    // Past the last column screen_attr gives -1, so such a span fails for a real attribute.
    for (int k = 0; k < len; ++k)
        if (screen_attr(row, col + k) != attr)
            return false;
    return true;
}

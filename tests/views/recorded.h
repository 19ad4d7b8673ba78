// Reading the screens the recording key-script driver kept, for the view tests.
#pragma once

#include <string>

#include "support/script_driver.h"

// Rows first..last of a recorded screen, joined with '\n'.
inline std::string rows_of(const std::string &screen, int first, int last) {
    std::string s;
    for (int r = first; r <= last; ++r)
        s += (r > first ? "\n" : "") + screen_row_of(screen, r);
    return s;
}

// The attribute byte at (row, col) when key i was read.
inline int attr_at(const script_driver &s, std::size_t i, int row, int col) {
    return static_cast<int>(s.cell_at(i, row, col) >> 8);
}

// Reading the kit's video memory in screen tests: rows as UTF-8 text (through the same
// code page 437 table the terminal driver uses), right-trimmed, and attribute bytes.
#pragma once

#include <string>

// Screen row (0..24) as UTF-8 text without trailing blanks.
std::string screen_row(int row);
// Rows first..last joined with '\n' (no newline after the last).
std::string screen_rows(int first, int last);
// Attribute byte of the cell at (row, col).
int screen_attr(int row, int col);
// True when len cells from (row, col) on all have the attribute attr.
bool attr_span(int row, int col, int len, int attr);

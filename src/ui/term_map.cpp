// The terminal driver's rules for showing video memory, kept free of curses.
#include "ui/term_map.h"

// Works out how a terminal shows the cells of a DOS text screen, with no state kept between calls.
// The colour mode settled first is an input to the pair and attribute functions, so a pair table
// and the looks that index it must come from the same mode. The row functions take bottom_used,
// the answer of term_bottom_row_used, and need the same value for one picture or the cursor lands
// on a row showing other text.
term_colours term_colour_mode(bool no_color, bool has_colours, int colours, int pairs) {
    if (no_color || !has_colours)
        return term_colours::mono;
    // Each mode needs a pair for every foreground on 8 backgrounds, so 256 colours with only 64
    // pairs still gives eight.
    if (colours >= 16 && pairs >= 8 * 16)
        return term_colours::sixteen;
    if (colours >= 8 && pairs >= 8 * 8)
        return term_colours::eight;
    return term_colours::mono;
}

int term_fg_count(term_colours mode) {
    return mode == term_colours::sixteen ? 16 : 8;
}

int term_curses_colour(int dos) {
    // DOS numbers its colours blue-green-red; curses red-green-blue.
    static const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Bit 3 passes through as brightness: 12 gives order[4] + 8 = 9.
    return order[dos & 7] + (dos & 8);
}

int term_pair_of(term_colours mode, int fg, int bg) {
    int n = bg * term_fg_count(mode) + fg;
    // Curses keeps pair 0 for the default colours, so 0 and 7 trade places and every number stays
    // unique.
    if (n == 7)
        return 0;
    if (n == 0)
        return 7;
    return n;
}

term_look term_look_of(term_colours mode, int attr) {
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    const bool bright = (attr & 0x08) != 0;
    term_look l{0, false, (attr & 0x80) != 0, false, false};
    switch (mode) {
    case term_colours::sixteen:
        l.pair = term_pair_of(mode, fg, bg);
        break;
    case term_colours::eight:
        // Unmasked, foreground 9 on background 0 would give 9, the pair of 1 on 1; bold carries
        // the brightness instead.
        l.pair = term_pair_of(mode, fg & 7, bg);
        l.bold = bright;
        break;
    // The pair stays 0. 0x09 gives underline and bold, while 0x71 gives reverse alone, as a
    // background rules out the underline.
    case term_colours::mono:
        // As a monochrome adapter shows colour attributes.
        if (bg != 0)
            l.reverse = true;
        else if ((fg & 7) == 1)
            l.underline = true;
        l.bold = bright;
        break;
    }
    return l;
}

char term_acsc_key(cp437_acs a) {
    struct entry {
        cp437_acs a;
        char key;
    };
    static const entry keys[] = {
        {cp437_acs::hline, 'q'},    {cp437_acs::vline, 'x'},    {cp437_acs::ulcorner, 'l'},
        {cp437_acs::urcorner, 'k'}, {cp437_acs::llcorner, 'm'}, {cp437_acs::lrcorner, 'j'},
        {cp437_acs::ltee, 't'},     {cp437_acs::rtee, 'u'},     {cp437_acs::ttee, 'w'},
        {cp437_acs::btee, 'v'},     {cp437_acs::plus, 'n'},     {cp437_acs::block, '0'},
        {cp437_acs::board, 'h'},    {cp437_acs::ckboard, 'a'},  {cp437_acs::uarrow, '-'},
        {cp437_acs::darrow, '.'},   {cp437_acs::larrow, ','},   {cp437_acs::rarrow, '+'},
        {cp437_acs::diamond, '`'},  {cp437_acs::bullet, '~'},   {cp437_acs::degree, 'f'},
        {cp437_acs::plminus, 'g'},  {cp437_acs::lequal, 'y'},   {cp437_acs::gequal, 'z'},
        {cp437_acs::pi, '{'},       {cp437_acs::sterling, '}'},
    };
    for (const entry &e : keys)
        if (e.a == a)
            return e.key;
    return '\0';
}

term_glyph term_glyph_of(std::uint8_t b, bool utf8, bool (*locale_has)(wchar_t),
                         bool (*acsc_has)(char)) {
    const auto wc = static_cast<wchar_t>(cp437_to_unicode[b]);
    term_glyph g{true, wc, '\0', '\0'};
    if (utf8 || (wc >= 0x20 && wc < 0x7F) || (wc >= 0xA0 && locale_has(wc)))
        return g;
    const cp437_fallback f = cp437_fallback_of(b);
    const char key = f.acs == cp437_acs::none ? '\0' : term_acsc_key(f.acs);
    g.wide = false;
    // The '\0' test comes first, so acsc_has is asked only about real letters.
    if (key != '\0' && acsc_has(key))
        g.acs_key = key;
    else
        g.ascii = f.ascii;
    return g;
}

bool term_too_small(int lines, int cols) {
    return lines < TERM_MIN_ROWS || cols < TERM_COLS;
}

bool term_bottom_row_used(const std::uint16_t *row24, int csr_row, int csr_col) {
    if (csr_row == TERM_BOTTOM_ROW && csr_col >= 0 && csr_col < TERM_COLS)
        return true;
    for (int c = 0; c < TERM_COLS; ++c) {
        const int ch = row24[c] & 0xFF;
        // 0x7000 covers the background bits but not blink: a blank with attribute 0x17 counts, one
        // with 0x87 does not.
        if ((ch != ' ' && ch != 0 && ch != 0xFF) || (row24[c] & 0x7000) != 0)
            return true;
    }
    return false;
}

int term_rows_used(int lines) {
    // Heights below 24 also give 24; term_too_small is what tells them apart.
    return lines >= TERM_ROWS ? TERM_ROWS : TERM_MIN_ROWS;
}

int term_source_row(int r, int lines, bool bottom_used) {
    if (term_rows_used(lines) == TERM_ROWS || r != TERM_MIN_ROWS - 1)
        return r;
    return bottom_used ? TERM_BOTTOM_ROW : TERM_MENU_ROW;
}

int term_cursor_row(int csr_row, int lines, bool bottom_used) {
    const int rows = term_rows_used(lines);
    // Screen rows 23 and 24 compete for terminal row 23: with bottom_used set, a cursor on 24
    // appears there and one on 23 gives -1.
    if (rows == TERM_MIN_ROWS && (csr_row == TERM_MENU_ROW || csr_row == TERM_BOTTOM_ROW))
        return csr_row == (bottom_used ? TERM_BOTTOM_ROW : TERM_MENU_ROW) ? TERM_MIN_ROWS - 1 : -1;
    return csr_row >= 0 && csr_row < rows ? csr_row : -1;
}

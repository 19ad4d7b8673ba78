// The terminal driver: shows the kit's video memory at the top left of an ncursesw
// screen and turns terminal keys into BIOS key codes. Code page 437 goes out as Unicode
// and typed Unicode comes back as code page 437; DOS attributes become colour pairs, or
// normal/reverse/underline/bold without colours. The only file that includes curses.
#include "ui/driver.h"

#include "platform/platform.h"
#include "ui/cp437.h"
#include "ui/keys.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace {

constexpr int ROWS = 25;
constexpr int COLS_ = 80;
constexpr std::uint32_t NOT_SHOWN = 0xFFFFFFFFu;

// DOS colour numbers (blue = 1, red = 4) to curses colour numbers (red = 1, blue = 4).
constexpr short dos_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class colour_mode { mono, eight, sixteen };

bool started = false;
colour_mode mode = colour_mode::mono;
std::uint16_t want[ROWS][COLS_];  // video memory as last presented
std::uint32_t shown[ROWS][COLS_]; // what the terminal shows, NOT_SHOWN when unknown
int want_row = ROWS, want_col = COLS_, want_shape = 0;
bool full_repaint = true;
bool too_small_shown = false;
int quit_keys = 0; // keys handed out since the quit request (alternating Esc, F10)

bool terminal_too_small() {
    return LINES < ROWS || COLS < COLS_;
}

int fg_count() {
    return mode == colour_mode::sixteen ? 16 : 8;
}

// Pair numbers run bg * colours + fg, except that light grey on black, the normal
// attribute, is pair 0 and black on black takes its number; so 64 pairs are enough
// for eight colours.
short pair_of(int fg, int bg) {
    int n = bg * fg_count() + fg;
    if (n == 7)
        n = 0;
    else if (n == 0)
        n = 7;
    return static_cast<short>(n);
}

void init_colours() {
    mode = colour_mode::mono;
    const char *no_color = std::getenv("NO_COLOR");
    if ((no_color != nullptr && no_color[0] != '\0') || !has_colors() || start_color() == ERR)
        return;
    if (COLORS >= 16 && COLOR_PAIRS >= 8 * 16)
        mode = colour_mode::sixteen;
    else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8)
        mode = colour_mode::eight;
    else
        return;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < fg_count(); ++fg) {
            short pair = pair_of(fg, bg);
            if (pair != 0)
                init_pair(pair, static_cast<short>(dos_to_curses[fg & 7] + (fg & 8)),
                          dos_to_curses[bg]);
        }
}

// Curses attributes and colour pair for a DOS attribute byte.
void curses_attr(int a, attr_t *attrs, short *pair) {
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    bool bright = (a & 0x08) != 0, blink = (a & 0x80) != 0;
    attr_t at = blink ? A_BLINK : A_NORMAL;
    *pair = 0;
    switch (mode) {
    case colour_mode::sixteen:
        *pair = pair_of(fg, bg);
        break;
    case colour_mode::eight:
        *pair = pair_of(fg & 7, bg);
        if (bright)
            at |= A_BOLD;
        break;
    case colour_mode::mono:
        // As a monochrome adapter shows colour attributes.
        if (bg != 0)
            at |= A_REVERSE;
        else if ((fg & 7) == 1)
            at |= A_UNDERLINE;
        if (bright)
            at |= A_BOLD;
        break;
    }
    *attrs = at;
}

void draw_cell(int r, int c, std::uint16_t cell) {
    wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode[cell & 0xFF]), L'\0'};
    attr_t at;
    short pair;
    curses_attr(cell >> 8, &at, &pair);
    cchar_t cc;
    setcchar(&cc, text, at, pair, nullptr);
    mvwadd_wch(stdscr, r, c, &cc);
}

void show_too_small() {
    werase(stdscr);
    const char *msg = "Please make the terminal at least 80 columns x 25 rows.";
    mvwaddnstr(stdscr, 0, 0, msg, COLS);
    char size[64];
    std::snprintf(size, sizeof size, "It is now %d columns x %d rows.", COLS, LINES);
    if (LINES > 1)
        mvwaddnstr(stdscr, 1, 0, size, COLS);
    curs_set(0);
    wrefresh(stdscr);
    too_small_shown = true;
    full_repaint = true;
}

// Bring the terminal up to date with the last presented video memory.
void draw() {
    if (terminal_too_small()) {
        show_too_small();
        return;
    }
    if (full_repaint || too_small_shown) {
        werase(stdscr);
        clearok(curscr, TRUE);
        for (auto &row : shown)
            for (auto &cell : row)
                cell = NOT_SHOWN;
        full_repaint = false;
        too_small_shown = false;
    }
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS_; ++c)
            if (shown[r][c] != want[r][c]) {
                draw_cell(r, c, want[r][c]);
                shown[r][c] = want[r][c];
            }
    if (want_row >= 0 && want_row < ROWS && want_col >= 0 && want_col < COLS_) {
        curs_set(want_shape == 1 ? 2 : 1);
        wmove(stdscr, want_row, want_col);
    } else {
        curs_set(0);
    }
    wrefresh(stdscr);
}

void t_present(const std::uint16_t (*cells)[80], int csr_row, int csr_col, int shape) {
    std::memcpy(want, cells, sizeof want);
    want_row = csr_row;
    want_col = csr_col;
    want_shape = shape;
    if (started)
        draw();
}

// BIOS code of a curses function key, or -1 when it means nothing here.
int function_key(wint_t k) {
    if (k >= static_cast<wint_t>(KEY_F(1)) && k <= static_cast<wint_t>(KEY_F(10)))
        return KB_F1 + static_cast<int>(k - KEY_F(1)) * 0x100;
    if (k >= static_cast<wint_t>(KEY_F(13)) && k <= static_cast<wint_t>(KEY_F(22)))
        return KB_SHIFT_F1 + static_cast<int>(k - KEY_F(13)) * 0x100;
    switch (k) {
    case KEY_UP:
        return KB_UP;
    case KEY_DOWN:
        return KB_DOWN;
    case KEY_LEFT:
        return KB_LEFT;
    case KEY_RIGHT:
        return KB_RIGHT;
    case KEY_HOME:
    case KEY_A1:
        return KB_HOME;
    case KEY_END:
    case KEY_C1:
        return KB_END;
    case KEY_PPAGE:
    case KEY_A3:
        return KB_PGUP;
    case KEY_NPAGE:
    case KEY_C3:
        return KB_PGDN;
    case KEY_IC:
        return KB_INS;
    case KEY_DC:
        return KB_DEL;
    case KEY_BACKSPACE:
        return KB_BACKSPACE;
    case KEY_BTAB:
        return KB_SHIFT_TAB;
    case KEY_ENTER:
        return KB_ENTER;
    default:
        break;
    }
    if (k < 0x80) // a sequence bound with define_key to a character ('+', '-')
        return kb_from_char(static_cast<int>(k));
    return -1;
}

// BIOS code of a typed character, or -1.
int typed_key(wint_t ch) {
    if (ch < 0x80)
        return kb_from_char(static_cast<int>(ch));
    std::uint8_t b = cp437_from_unicode(static_cast<char32_t>(ch));
    if (b == '?')
        return -1; // no such character on this screen
    return kb_from_char(b);
}

// Key for a pending break or quit request, or -1. A quit hands out Esc and F10 in
// turn, so that a dialog closes first and then the command loop ends.
int signal_key() {
    if (plat_break_flag != 0)
        return KB_BREAK;
    if (plat_quit_flag != 0)
        return (quit_keys++ % 2 == 0) ? KB_ESC : KB_F10;
    return -1;
}

double now_ms() {
    std::timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One read with the given wait in ms (-1 waits for ever); returns a BIOS code or -1.
// Resizes repaint; while the terminal is too small every other key is dropped.
int next_key(int wait_ms, bool *timed_out) {
    wtimeout(stdscr, wait_ms);
    wint_t ch = 0;
    int rc = wget_wch(stdscr, &ch);
    *timed_out = rc == ERR;
    if (rc == ERR)
        return -1;
    if (rc == KEY_CODE_YES && ch == KEY_RESIZE) {
        full_repaint = true;
        draw();
        return -1;
    }
    if (terminal_too_small())
        return -1;
    return rc == KEY_CODE_YES ? function_key(ch) : typed_key(ch);
}

int t_read_key() {
    if (!started)
        return KB_F10;
    int quick_errors = 0;
    for (;;) {
        int k = signal_key();
        if (k >= 0)
            return k;
        bool timed_out = false;
        double t0 = now_ms();
        k = next_key(100, &timed_out);
        if (k >= 0)
            return k;
        // A terminal that has gone away answers every read at once with an error:
        // treat that as a request to end, so the calendar files get closed.
        if (timed_out && now_ms() - t0 < 20) {
            if (++quick_errors >= 50)
                plat_quit_flag = 1;
        } else {
            quick_errors = 0;
        }
    }
}

int t_poll_key() {
    if (!started)
        return -1;
    for (;;) {
        bool timed_out = false;
        int k = next_key(0, &timed_out);
        if (k >= 0)
            return k;
        if (timed_out)
            return -1;
    }
}

void t_bell() {
    if (started)
        beep();
}

void t_invalidate() {
    full_repaint = true;
}

} // namespace

const kit_driver curses_driver = {t_present, t_read_key, t_poll_key, t_bell, t_invalidate};

bool term_start() {
    if (started)
        return true;
    std::setlocale(LC_ALL, "");
    if (newterm(nullptr, stdout, stdin) == nullptr)
        return false;
    started = true;
    cbreak(); // Ctrl-C stays a signal: it is Ctrl-Break
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    define_key("\033Ok", '+');
    define_key("\033Om", '-');
    init_colours();
    for (auto &row : shown)
        for (auto &cell : row)
            cell = NOT_SHOWN;
    full_repaint = true;
    quit_keys = 0;
    return true;
}

void term_stop() {
    if (!started)
        return;
    curs_set(1);
    endwin();
    started = false;
}

void term_suspend() {
    if (started)
        endwin();
}

void term_resume() {
    if (!started)
        return;
    wrefresh(stdscr);
    full_repaint = true;
    draw();
}

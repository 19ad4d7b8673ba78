// The terminal driver: shows the kit's video memory at the top left of an ncursesw
// screen and turns the terminal's bytes into BIOS key codes through the key decoder
// (ui/keydec.h). Code page 437 goes out as Unicode in a UTF-8 locale, and otherwise as
// the locale's own character, the alternate character set or the nearest ASCII. DOS
// attributes become colour pairs, or normal/reverse/underline/bold without colours. On
// a 24-row terminal the last row shows screen row 24 while something stands there and
// the menu line otherwise. The terminal is in raw mode, so the control keys reach the
// decoder. The only file that includes curses.
#include "ui/driver.h"

#include "platform/platform.h"
#include "ui/cp437.h"
#include "ui/keydec.h"
#include "ui/keys.h"
#include "ui/term_map.h"

#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <langinfo.h>
#include <unistd.h>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

namespace {

constexpr int ROWS = TERM_ROWS;
constexpr int COLS_ = TERM_COLS;
constexpr std::uint32_t NOT_SHOWN = 0xFFFFFFFFu;
constexpr int QUEUE_MAX = 64;
constexpr int POLL_MS = 100; // how often a wait for a key looks at the signal flags

// Bracketed paste on and off (DEC private mode 2004); terminals that lack it ignore it.
constexpr char PASTE_ON[] = "\033[?2004h";
constexpr char PASTE_OFF[] = "\033[?2004l";

// How one code page 437 byte is written: as a wide character, or as a curses character
// (ASCII or an alternate-character-set glyph).
struct glyph {
    bool wide;
    wchar_t wc;
    chtype ch;
};

bool started = false;
term_colours mode = term_colours::mono;
glyph glyphs[256];
std::uint16_t want[ROWS][COLS_];  // video memory as last presented
std::uint32_t shown[ROWS][COLS_]; // what each terminal row shows, NOT_SHOWN when unknown
int want_row = ROWS, want_col = COLS_, want_shape = 0;
bool full_repaint = true;
bool too_small_shown = false;
int quit_keys = 0; // keys handed out since the quit request (alternating Esc, F10)
char start_error[256];

int queue[QUEUE_MAX];
int queue_head = 0, queue_len = 0;
double last_byte_ms = 0;

bool terminal_too_small() {
    return term_too_small(LINES, COLS);
}

void init_colours() {
    const char *no_color_env = std::getenv("NO_COLOR");
    const bool no_color = no_color_env != nullptr && no_color_env[0] != '\0';
    // start_color only when colours are wanted: it changes the terminal's colours.
    const bool colours = !no_color && has_colors() && start_color() != ERR;
    mode = term_colour_mode(no_color, colours, colours ? COLORS : 0, colours ? COLOR_PAIRS : 0);
    if (mode == term_colours::mono)
        return;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < term_fg_count(mode); ++fg) {
            const int pair = term_pair_of(mode, fg, bg);
            if (pair != 0)
                init_pair(static_cast<short>(pair), static_cast<short>(term_curses_colour(fg)),
                          static_cast<short>(term_curses_colour(bg)));
        }
}

// Curses attributes and colour pair for a DOS attribute byte.
void curses_attr(int a, attr_t *attrs, short *pair) {
    const term_look l = term_look_of(mode, a);
    attr_t at = A_NORMAL;
    if (l.bold)
        at |= A_BOLD;
    if (l.blink)
        at |= A_BLINK;
    if (l.reverse)
        at |= A_REVERSE;
    if (l.underline)
        at |= A_UNDERLINE;
    *attrs = at;
    *pair = static_cast<short>(l.pair);
}

bool has_string(const char *cap) {
    const char *s = tigetstr(cap);
    return s != nullptr && s != reinterpret_cast<char *>(-1);
}

// True when the terminal's acsc names key (its pairs are key, terminal character).
bool acsc_has(char key) {
    if (!has_string("acsc"))
        return false;
    const char *s = tigetstr("acsc");
    for (std::size_t i = 0; s[i] != '\0' && s[i + 1] != '\0'; i += 2)
        if (s[i] == key)
            return true;
    return false;
}

bool locale_is_utf8() {
    const char *cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// The locale's character set holds c.
bool locale_has(wchar_t c) {
    char buf[MB_LEN_MAX];
    std::mbstate_t st{};
    return std::wcrtomb(buf, c, &st) != static_cast<std::size_t>(-1);
}

// How each byte is written in this locale on this terminal.
void choose_glyphs(bool utf8) {
    for (int b = 0; b < 256; ++b) {
        const term_glyph t =
            term_glyph_of(static_cast<std::uint8_t>(b), utf8, locale_has, acsc_has);
        glyph &g = glyphs[b];
        g = {t.wide, t.wc, 0};
        if (!t.wide)
            g.ch = t.acs_key != '\0' ? NCURSES_ACS(t.acs_key) : static_cast<chtype>(t.ascii);
    }
}

void draw_cell(int r, int c, std::uint16_t cell) {
    const glyph &g = glyphs[cell & 0xFF];
    attr_t at;
    short pair;
    curses_attr(cell >> 8, &at, &pair);
    if (g.wide) {
        wchar_t text[2] = {g.wc, L'\0'};
        cchar_t cc;
        setcchar(&cc, text, at, pair, nullptr);
        mvwadd_wch(stdscr, r, c, &cc);
    } else {
        mvwaddch(stdscr, r, c, g.ch | at | COLOR_PAIR(pair));
    }
}

// Writes text from row *row on, broken at blanks into lines of at most COLS characters.
void put_wrapped(int *row, const char *text) {
    const int width = COLS > 0 ? COLS : 1;
    while (*text != '\0' && *row < LINES) {
        int n = static_cast<int>(std::strlen(text));
        if (n > width) {
            n = width;
            while (n > 0 && text[n] != ' ')
                --n;
            if (n == 0)
                n = width; // a word longer than the line is cut
        }
        mvwaddnstr(stdscr, (*row)++, 0, text, n);
        text += n;
        while (*text == ' ')
            ++text;
    }
}

// The request to grow, with the way out that stays open while the terminal is small.
void show_too_small() {
    werase(stdscr);
    char size[64];
    std::snprintf(size, sizeof size, "It is now %d columns x %d rows.", COLS, LINES);
    int row = 0;
    put_wrapped(&row, "Please make the terminal at least 80 columns x 24 rows.");
    put_wrapped(&row, size);
    put_wrapped(&row, "F10, Ctrl-C or Ctrl-\\ ends ra3, the calendar saved.");
    curs_set(0);
    wrefresh(stdscr);
    too_small_shown = true;
    full_repaint = true;
}

bool bottom_row_used() {
    return term_bottom_row_used(want[TERM_BOTTOM_ROW], want_row, want_col);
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
    // A 24-row terminal: its last row shows row 24 or the menu line.
    const int rows = term_rows_used(LINES);
    const bool bottom = bottom_row_used();
    for (int r = 0; r < rows; ++r) {
        const int from = term_source_row(r, LINES, bottom);
        for (int c = 0; c < COLS_; ++c)
            if (shown[r][c] != want[from][c]) {
                draw_cell(r, c, want[from][c]);
                shown[r][c] = want[from][c];
            }
    }
    const int csr = term_cursor_row(want_row, LINES, bottom);
    if (csr >= 0 && want_col >= 0 && want_col < COLS_) {
        curs_set(want_shape == 1 ? 2 : 1);
        wmove(stdscr, csr, want_col);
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

// Writes terminal control text at once, past curses (whose output is flushed first).
void send(const char *s) {
    if (s == nullptr || s == reinterpret_cast<char *>(-1))
        return;
    std::size_t len = std::strlen(s);
    while (len > 0) {
        ssize_t w = ::write(STDOUT_FILENO, s, len);
        if (w <= 0)
            return;
        s += w;
        len -= static_cast<std::size_t>(w);
    }
}

// The keypad in application mode and bracketed paste, while the calendar has the terminal.
void modes_on() {
    if (has_string("smkx"))
        send(tigetstr("smkx"));
    send(PASTE_ON);
}

void modes_off() {
    send(PASTE_OFF);
    if (has_string("rmkx"))
        send(tigetstr("rmkx"));
}

// Give the terminal back and stop as Ctrl-Z does for other programs; on fg, take it
// again and repaint.
void suspend_self() {
    modes_off();
    endwin();
    struct sigaction dfl {};
    struct sigaction old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, &old);
    // The whole process group stops, as when the terminal sends the signal.
    ::kill(0, SIGTSTP);
    ::sigaction(SIGTSTP, &old, nullptr);
    wrefresh(stdscr);
    modes_on();
    full_repaint = true;
    draw();
}

void queue_push(int key) {
    if (queue_len < QUEUE_MAX)
        queue[(queue_head + queue_len++) % QUEUE_MAX] = key;
}

int queue_pop() {
    int key = queue[queue_head];
    queue_head = (queue_head + 1) % QUEUE_MAX;
    --queue_len;
    return key;
}

// Keys from the decoder: the driver acts on Ctrl-Z and Ctrl-\ itself.
void take_keys(const int *keys, int n) {
    for (int i = 0; i < n; ++i) {
        if (keys[i] == KB_CTRL_Z)
            suspend_self();
        else if (keys[i] == KB_CTRL_BACKSLASH)
            plat_quit_flag = 1; // ends the calendar as a hangup does, files closed
        else
            queue_push(keys[i]);
    }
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

// One read of a byte with the given wait in ms; its keys go to the queue. Bytes waiting
// in the decoder that have waited long enough become keys when none comes. Resizes
// repaint; while the terminal is too small its keys are dropped, but F10, Ctrl-C and
// Ctrl-\ end the calendar as a hangup does. False on a timeout.
bool read_byte(int wait_ms) {
    wtimeout(stdscr, wait_ms);
    int ch = wgetch(stdscr);
    int keys[KEYDEC_OUT];
    if (ch == ERR) {
        if (keydec_wait_ms() >= 0)
            take_keys(keys, keydec_idle(static_cast<int>(now_ms() - last_byte_ms), keys));
        return false;
    }
    if (ch == KEY_RESIZE) {
        full_repaint = true;
        draw();
        return true;
    }
    last_byte_ms = now_ms();
    if (ch < 0 || ch > 0xFF)
        return true;
    int n = keydec_feed(static_cast<unsigned char>(ch), keys);
    if (terminal_too_small()) {
        // Nothing can be seen to act on, but the ways out still end the calendar.
        for (int i = 0; i < n; ++i)
            if (keys[i] == KB_F10 || keys[i] == KB_CTRL_C || keys[i] == KB_CTRL_BACKSLASH)
                plat_quit_flag = 1;
        n = 0;
    }
    take_keys(keys, n);
    return true;
}

// How long the next read may wait: the signal flags are looked at every POLL_MS, and
// a pending escape no longer than its delay.
int wait_for_next() {
    int pending = keydec_wait_ms();
    if (pending < 0)
        return POLL_MS;
    int left = pending - static_cast<int>(now_ms() - last_byte_ms);
    return left < 0 ? 0 : (left < POLL_MS ? left : POLL_MS);
}

int t_read_key() {
    if (!started)
        return KB_F10;
    int quick_errors = 0;
    for (;;) {
        int k = signal_key();
        if (k >= 0)
            return k;
        if (queue_len > 0)
            return queue_pop();
        const int wait = wait_for_next();
        double t0 = now_ms();
        kit_idle(false);
        if (read_byte(wait) || wait < POLL_MS) {
            quick_errors = 0;
            continue;
        }
        // A terminal that has gone away answers every read at once with an error:
        // treat that as a request to end, so the calendar files get closed.
        if (now_ms() - t0 < 20) {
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
    while (queue_len == 0 && read_byte(0)) {
    }
    return queue_len > 0 ? queue_pop() : -1;
}

void t_bell() {
    if (started)
        beep();
}

void t_invalidate() {
    full_repaint = true;
}

char32_t locale_byte(unsigned char b) {
    std::wint_t w = std::btowc(b);
    return w == WEOF ? 0 : static_cast<char32_t>(w);
}

// The terminal's own spellings of the keys, from terminfo, for the decoder.
void define_terminfo_keys() {
    struct cap_key {
        const char *cap;
        int key;
    };
    static const cap_key caps[] = {
        {"kf1", KB_F1},         {"kf2", KB_F2},     {"kf3", KB_F3},     {"kf4", KB_F4},
        {"kf5", KB_F5},         {"kf6", KB_F6},     {"kf7", KB_F7},     {"kf8", KB_F8},
        {"kf9", KB_F9},         {"kf10", KB_F10},   {"khome", KB_HOME}, {"kend", KB_END},
        {"kich1", KB_INS},      {"kdch1", KB_DEL},  {"kpp", KB_PGUP},   {"knp", KB_PGDN},
        {"kcuu1", KB_UP},       {"kcud1", KB_DOWN}, {"kcub1", KB_LEFT}, {"kcuf1", KB_RIGHT},
        {"kcbt", KB_SHIFT_TAB},
    };
    for (const cap_key &c : caps)
        if (has_string(c.cap))
            keydec_define(tigetstr(c.cap), c.key);
}

// The terminal named by TERM can be driven: known to terminfo, able to move the cursor.
bool terminal_usable() {
    const char *term = std::getenv("TERM");
    if (term == nullptr || term[0] == '\0') {
        std::snprintf(start_error, sizeof start_error,
                      "TERM is not set, so the terminal type is unknown; set TERM (for "
                      "example TERM=xterm-256color)");
        return false;
    }
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        std::snprintf(start_error, sizeof start_error,
                      "the terminal type TERM=%.64s is not known to terminfo; set TERM to "
                      "your terminal's type",
                      term);
        return false;
    }
    bool moves = has_string("cup");
    del_curterm(cur_term);
    if (!moves) {
        std::snprintf(start_error, sizeof start_error,
                      "the terminal type TERM=%.64s cannot move the cursor, which a full-screen "
                      "calendar needs; set TERM to your terminal's type",
                      term);
        return false;
    }
    return true;
}

} // namespace

const kit_driver curses_driver = {t_present, t_read_key, t_poll_key, t_bell, t_invalidate};

bool term_start() {
    if (started)
        return true;
    start_error[0] = '\0';
    std::setlocale(LC_ALL, "");
    if (!terminal_usable())
        return false;
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        std::snprintf(start_error, sizeof start_error, "the terminal cannot be opened");
        return false;
    }
    started = true;
    // Raw: Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S and Ctrl-Q come as keys, not as signals or
    // flow control; the decoder and the kit give them their meaning.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    const bool utf8 = locale_is_utf8();
    keydec_reset();
    keydec_charset(utf8, locale_byte);
    define_terminfo_keys();
    choose_glyphs(utf8);
    init_colours();
    for (auto &row : shown)
        for (auto &cell : row)
            cell = NOT_SHOWN;
    full_repaint = true;
    quit_keys = 0;
    queue_len = 0;
    wrefresh(stdscr);
    modes_on();
    return true;
}

const char *term_start_error() {
    return start_error;
}

void term_stop() {
    if (!started)
        return;
    modes_off();
    curs_set(1);
    endwin();
    started = false;
}

void term_suspend() {
    if (!started)
        return;
    modes_off();
    endwin();
}

void term_resume() {
    if (!started)
        return;
    wrefresh(stdscr);
    modes_on();
    keydec_reset();
    full_repaint = true;
    draw();
}

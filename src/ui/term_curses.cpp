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

constexpr int ROWS = 25;
constexpr int COLS_ = 80;
constexpr int MIN_ROWS = 24; // row 24 and the menu line then share the last row
constexpr int MENU_ROW = 23;
constexpr int BOTTOM_ROW = 24;
constexpr std::uint32_t NOT_SHOWN = 0xFFFFFFFFu;
constexpr int QUEUE_MAX = 64;
constexpr int POLL_MS = 100; // how often a wait for a key looks at the signal flags

// Bracketed paste on and off (DEC private mode 2004); terminals that lack it ignore it.
constexpr char PASTE_ON[] = "\033[?2004h";
constexpr char PASTE_OFF[] = "\033[?2004l";

// DOS colour numbers (blue = 1, red = 4) to curses colour numbers (red = 1, blue = 4).
constexpr short dos_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class colour_mode { mono, eight, sixteen };

// How one code page 437 byte is written: as a wide character, or as a curses character
// (ASCII or an alternate-character-set glyph).
struct glyph {
    bool wide;
    wchar_t wc;
    chtype ch;
};

bool started = false;
colour_mode mode = colour_mode::mono;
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
    return LINES < MIN_ROWS || COLS < COLS_;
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

// The alternate-character-set glyph and the letter that names it in terminfo's acsc.
chtype acs_char(cp437_acs a, char *acsc_key) {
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
    *acsc_key = '\0';
    for (const entry &e : keys)
        if (e.a == a) {
            *acsc_key = e.key;
            return NCURSES_ACS(e.key);
        }
    return 0;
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
        glyph &g = glyphs[b];
        const auto wc = static_cast<wchar_t>(cp437_to_unicode[b]);
        g = {true, wc, 0};
        if (utf8 || (wc >= 0x20 && wc < 0x7F))
            continue;
        if (locale_has(wc) && wc >= 0xA0)
            continue;
        const cp437_fallback f = cp437_fallback_of(static_cast<std::uint8_t>(b));
        char key = '\0';
        const chtype acs = f.acs == cp437_acs::none ? 0 : acs_char(f.acs, &key);
        g.wide = false;
        g.ch = acs != 0 && acsc_has(key) ? acs : static_cast<chtype>(f.ascii);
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

// Something stands on screen row 24: a character, a coloured background, or the cursor.
bool bottom_row_used() {
    if (want_row == BOTTOM_ROW && want_col >= 0 && want_col < COLS_)
        return true;
    for (std::uint16_t cell : want[BOTTOM_ROW]) {
        const int ch = cell & 0xFF;
        if ((ch != ' ' && ch != 0 && ch != 0xFF) || (cell & 0x7000) != 0)
            return true;
    }
    return false;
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
    const int rows = LINES >= ROWS ? ROWS : MIN_ROWS;
    const int last_from = rows == ROWS ? MENU_ROW : (bottom_row_used() ? BOTTOM_ROW : MENU_ROW);
    for (int r = 0; r < rows; ++r) {
        const int from = r == MIN_ROWS - 1 ? last_from : r;
        for (int c = 0; c < COLS_; ++c)
            if (shown[r][c] != want[from][c]) {
                draw_cell(r, c, want[from][c]);
                shown[r][c] = want[from][c];
            }
    }
    int csr = want_row;
    if (rows == MIN_ROWS && (csr == MENU_ROW || csr == BOTTOM_ROW))
        csr = csr == last_from ? MIN_ROWS - 1 : -1;
    if (csr >= 0 && csr < rows && want_col >= 0 && want_col < COLS_) {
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

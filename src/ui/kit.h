// The window kit: a text-window library over a 25 x 80 video memory of 16-bit cells,
// (attribute << 8) | character in code page 437. Windows save what lies beneath them;
// a driver (ui/driver.h) shows video memory and reads keys. Coordinates are 0-based;
// inside a window they count from its interior.
#pragma once

#include <cstdint>

constexpr int SCR_ROWS = 25;
constexpr int SCR_COLS = 80;
constexpr int WN_NOBORDER = 1000; // page offset for a window without a border

constexpr int attr_normal = 0x07;
constexpr int attr_bar = 0x07;
constexpr int attr_cursor = 0x70;
constexpr int attr_dialog = 0x70;
constexpr int attr_pointer = 0xF0;
constexpr int attr_timebox = 0x70;

// Hardware cursor shapes.
constexpr int CSR_NORMAL = 0;
constexpr int CSR_ERROR = 1;

struct wn_window;   // an open window (opaque)
struct wn_snapshot; // a saved screen rectangle (opaque)

// Video memory, the truth of what the screen shows.
extern std::uint16_t scr_cells[SCR_ROWS][SCR_COLS];

// Open a window whose top-left corner (border included) is at (row, col), with an
// interior of width x height. Page 0 draws a double-line border in battr; page 1000
// has none. Returns nullptr when memory runs out (or the rectangle lies off screen).
wn_window *wn_new(int page, int row, int col, int width, int height, int attr, int battr);
// Put back what lay beneath and the hardware cursor; frees the window.
void wn_close(wn_window *w);
// True while w is an open window.
bool wn_valid(const wn_window *w);

// Text at an interior position, cut at the right edge; no control characters.
void wn_puts(wn_window *w, int row, int col, const char *text);
void wn_putsa(wn_window *w, int row, int col, const char *text, int attr);
// Formatted text at the window cursor: \n next row (scrolling at the last), \r column 0,
// \a the bell.
void wn_printf(wn_window *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void wn_locate(wn_window *w, int row, int col);
void wn_move(wn_window *w, int row, int col);
void wn_clr(wn_window *w);
void wn_title(wn_window *w, const char *text);
void wn_titlea(wn_window *w, const char *text, int attr);
void wn_insrow(wn_window *w, int row);
void wn_delrow(wn_window *w, int row);
void wn_natrib(wn_window *w, int attr);
// With on, the hardware cursor follows the window cursor.
void wn_sync(wn_window *w, bool on);
bool wn_synced(const wn_window *w);
// Put the hardware cursor at the window cursor (and show it).
void wn_fixcsr(wn_window *w);
// Bring the window to the front; every operation on a covered window does this first.
void wn_activate(wn_window *w);

// Window geometry and cursor, for callers that place things relative to a window.
int wn_row(const wn_window *w);    // screen row of the interior's top
int wn_col(const wn_window *w);    // screen column of the interior's left
int wn_width(const wn_window *w);  // interior width
int wn_height(const wn_window *w); // interior height
int wn_cur_row(const wn_window *w);
int wn_cur_col(const wn_window *w);
int wn_attr(const wn_window *w);

// Save a screen rectangle (with the hardware cursor) and put it back; restore frees it.
wn_snapshot *wn_snap(int page, int row, int col, int width, int height);
void wn_restore(wn_snapshot *s);

std::uint16_t scr_read_cell(int page, int row, int col);
void scr_put_cell(int page, std::uint16_t cell, int row, int col);
void scr_clear(int attr);
// Hardware cursor off the screen (row 25, column 80).
void scr_hide_cursor();
void scr_set_cursor(int row, int col);
void scr_get_cursor(int *row, int *col);
bool scr_cursor_visible();
void scr_cursor_shape(int shape);
int scr_get_cursor_shape();

// Wait for a key (the screen is presented first) and return its BIOS code. Keys that
// mean nothing anywhere are passed over: Alt keys, NUL, a character code page 437 lacks
// (with the bell during text entry), and pasted text outside text entry (with the bell
// once). Ctrl-C is the break key (0), except in line entry.
int kbd_read();
// What text entry is in progress, for kbd_read; kbd_entry sets it and returns the one
// before, which the entry operation puts back when it ends.
constexpr int KBD_KEYS = 0;  // none
constexpr int KBD_FIELD = 1; // a masked field: pasted text goes in
constexpr int KBD_LINE = 2;  // a free line: pasted text goes in, Ctrl-C comes as itself
int kbd_entry(int kind);
// What the program does around every wait for a key: waiting runs before kbd_read
// waits, woke after a key came (before it is handed out), idle about once a second
// while no key comes. Any of them may be null; set once at start-up (nullptr: none).
struct kbd_hooks {
    void (*waiting)();
    void (*woke)();
    void (*idle)();
};
void kbd_set_hooks(const kbd_hooks *h);
// Discard keys waiting in the keyboard buffer.
void kbd_flush();
// Sound the bell.
void kit_bell();
// Show video memory now (also done by kbd_read).
void kit_present();
// Force a full repaint on the next present (after a child program had the terminal).
void kit_repaint();

// Close every window and clear video memory (start of a test, or of a run).
void kit_reset();
// Tests: make the Nth following window allocation fail (0 turns it off).
void kit_fail_alloc_at(int n);

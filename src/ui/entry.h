// Text entry inside a window: the masked field wn_field and the free line wn_gets.
#pragma once

struct wn_window;

// Masked single-line field. A control character is never stored: Ctrl-U empties the
// field, as a shell's line editor does, and any other rings the bell. Returns 13 (Enter), 27 (Esc),
// 0x0F09 (Tab), 0x0F00 (Shift-Tab), 0x4800 (Up), 0x5000 (Down); 0 at once for an invalid window.
// The buffer must hold at least strlen(mask) + 1 bytes.
int wn_field(wn_window *w, int row, int col, const char *prompt, const char *mask, int fill,
             int attr, char *buffer, const char *help);

// wn_gets modes.
constexpr int GETS_ANY = 1;
constexpr int GETS_SIGNED = 2;
constexpr int GETS_NUMBER = 3;
constexpr int GETS_LETTERS = 4;
constexpr int GETS_UPPER = 5;
constexpr int GETS_SET = 6;

// Free line at the window cursor. Takes at most limit characters (the buffer holds
// limit + 1 bytes); a character past the limit or a control character is refused with
// the bell, and Ctrl-U, Ctrl-X and Ctrl-C erase the line. Returns the
// buffer, or nullptr for an invalid window.
char *wn_gets(wn_window *w, char *buffer, int limit, int mode, const char *set);

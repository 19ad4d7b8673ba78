// The terminal key decoder: the bytes a terminal sends, in, BIOS key codes out. It knows
// the common forms of every key whatever TERM says (cursor keys and Home/End in CSI and
// SS3 form, ESC [1~ .. ESC [8~, the function keys, the keypad in application mode),
// Alt as ESC before a key, bracketed paste, UTF-8 or a single-byte character set. It
// holds no terminal: the curses driver feeds it, and tests feed it byte strings.
#pragma once

// The most keys one call hands back.
constexpr int KEYDEC_OUT = 4;
// How long a lone ESC waits for the rest of a sequence before it is Esc (ms).
constexpr int KEYDEC_ESC_DELAY = 25;
// How long a paste may pause before it is taken as ended without its end mark (ms).
constexpr int KEYDEC_PASTE_IDLE = 1000;

// Forgets every pending byte and leaves a paste; UTF-8 input.
void keydec_reset();
// UTF-8 input (the default), or a single-byte character set whose bytes 0x80-0xFF the
// function turns into Unicode (0 when it has none; null reads them as Latin-1).
void keydec_charset(bool utf8, char32_t (*single)(unsigned char));
// Adds a sequence (as terminfo names it) for a key; it is matched before the built-in
// forms. False when it is not an escape sequence or the table is full.
bool keydec_define(const char *seq, int key);

// One byte from the terminal: the keys it completes go to out; their count.
int keydec_feed(unsigned char b, int out[KEYDEC_OUT]);
// No byte came for idle_ms: pending bytes that have waited long enough are taken for
// what they are alone (ESC is Esc, ESC x is an Alt key); their keys go to out.
int keydec_idle(int idle_ms, int out[KEYDEC_OUT]);
// How long the driver may wait for the next byte before calling keydec_idle; -1 when
// nothing is pending.
int keydec_wait_ms();

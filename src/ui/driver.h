// The driver behind the kit: shows video memory, reads keys, rings the bell. The
// terminal driver (term_curses.cpp) uses ncursesw; the headless driver is for tests.
#pragma once

#include <cstdint>

struct kit_driver {
    // Show video memory and the hardware cursor (row 25 = hidden).
    void (*present)(const std::uint16_t (*cells)[80], int csr_row, int csr_col, int shape);
    // Wait for a key; its BIOS code.
    int (*read_key)();
    // Return a key if one is waiting, else -1 (for discarding typed-ahead keys).
    int (*poll_key)();
    void (*bell)();
    // Repaint everything on the next present.
    void (*invalidate)();
};

void kit_set_driver(const kit_driver *d);
// A driver waiting for a key calls this on every turn of its wait: the kit runs the idle
// hook when a second has passed since the wait began or the last idle step (at once when
// now is true: a headless script's KB_IDLE).
void kit_idle(bool now);
const kit_driver *kit_get_driver();

// Headless driver: keys from a script, bells counted, video memory read directly.
// It is the default driver. A read past the end of the script aborts the test run
// with a message, so a missing key can never hang a test.
extern const kit_driver headless_driver;
void headless_keys(const int *keys, int n);
void headless_key(int key);
int headless_bells();
int headless_keys_left();
void headless_reset();

// Terminal driver (ncursesw); only the calendar program links it.
extern const kit_driver curses_driver;
// False when the terminal cannot be used (TERM unset, unknown or unable to move the
// cursor); term_start_error then says why, naming TERM.
bool term_start();
const char *term_start_error();
void term_stop();
void term_suspend(); // hand the terminal to a child program
void term_resume();

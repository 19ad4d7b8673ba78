// ncursesw terminal driver (being written; this version only links).
#include "ui/driver.h"

namespace {
void t_present(const std::uint16_t (*)[80], int, int, int) {}
int t_read_key() { return 0; }
int t_poll_key() { return -1; }
void t_bell() {}
void t_invalidate() {}
} // namespace

const kit_driver curses_driver = {t_present, t_read_key, t_poll_key, t_bell, t_invalidate};
bool term_start() { return false; }
void term_stop() {}
void term_suspend() {}
void term_resume() {}

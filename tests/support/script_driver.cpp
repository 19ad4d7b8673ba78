// The recording key-script driver.
#include "support/script_driver.h"

#include "support/screen.h"
#include "ui/driver.h"
#include "ui/kit.h"

#include <cstdio>
#include <cstdlib>

namespace {

script_driver *active = nullptr;

void sd_present(const std::uint16_t (*)[80], int, int, int) {}

int sd_read_key() {
    if (!active || active->pos >= active->keys.size()) {
        std::fputs("script_driver: a key was read past the end of the script\n", stderr);
        std::abort();
    }
    active->screens.push_back(screen_rows(0, 24));
    std::vector<unsigned> snap(SCR_ROWS * SCR_COLS);
    for (int r = 0; r < SCR_ROWS; ++r)
        for (int c = 0; c < SCR_COLS; ++c)
            snap[r * SCR_COLS + c] = scr_read_cell(0, r, c);
    active->cells.push_back(snap);
    return active->keys[active->pos++];
}

int sd_poll_key() {
    return -1;
}
void sd_bell() {
    if (active)
        ++active->bells;
}
void sd_invalidate() {}

const kit_driver driver = {sd_present, sd_read_key, sd_poll_key, sd_bell, sd_invalidate};

} // namespace

script_driver::script_driver(std::vector<int> k) : keys(std::move(k)) {
    active = this;
    kit_set_driver(&driver);
}

script_driver::~script_driver() {
    kit_set_driver(&headless_driver);
    active = nullptr;
}

unsigned script_driver::cell_at(std::size_t i, int row, int col) const {
    return cells.at(i).at(static_cast<std::size_t>(row * SCR_COLS + col));
}

std::string screen_row_of(const std::string &screen, int r) {
    std::size_t start = 0;
    for (int i = 0; i < r; ++i) {
        start = screen.find('\n', start);
        if (start == std::string::npos)
            return std::string();
        ++start;
    }
    std::size_t end = screen.find('\n', start);
    return screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

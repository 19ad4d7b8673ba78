// A key-script driver that also records the screen as it stood when each key was
// read, so tests can see what a command showed while it waited for a key.
#pragma once

#include <string>
#include <vector>

struct script_driver {
    // Installs itself as the kit's driver; the headless driver is put back on destruction.
    explicit script_driver(std::vector<int> keys);
    ~script_driver();
    script_driver(const script_driver &) = delete;
    script_driver &operator=(const script_driver &) = delete;

    // Screen rows 0..24 (UTF-8, right-trimmed) as they were when key i was read.
    const std::string &screen_at(std::size_t i) const { return screens.at(i); }
    // The cell (attribute << 8 | character) at (row, col) when key i was read.
    unsigned cell_at(std::size_t i, int row, int col) const;
    std::size_t keys_read() const { return pos; }
    int bells = 0;

    std::vector<int> keys;
    std::vector<std::string> screens;
    std::vector<std::vector<unsigned>> cells;
    std::size_t pos = 0;
};

// Row r of a screen text as screen_at gives it.
std::string screen_row_of(const std::string &screen, int r);

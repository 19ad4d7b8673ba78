// The key-script driver of the in-process screen tests and the key language they write
// their scripts in. The driver hands out the script's keys and keeps, for each key it
// reads, the screen as it stood then (rows, cells, cursor, bells rung so far); a hook
// can act as a chosen key is read. A key read past the end aborts the run.
//
// The key language: items separated by blanks or written together.
//   R L U D     Right, Left, Up, Down       E  Enter      X  Esc
//   N V         PgDn, PgUp                  +  keypad +   -  keypad -
//   'text'      the characters typed one by one, blanks included ('' types nothing)
//   <Name>      a named key: F1..F10, S-F1..S-F10 (Shift), Space, Ins, Del, Home, End,
//               PgUp, PgDn, Up, Down, Left, Right, Enter, Esc, Tab, S-Tab, BS
//               (Backspace), Break (Ctrl-Break), ^A..^Z and ^\ ^] ^^ ^_ (Ctrl and that
//               key), or 0x4D36 (a key code in hex); Idle: a second passes with no key
//               (the kit's idle step runs; the screen is kept for it as for a key)
//   n*item      the item n times: 20*D, 3*<Ins>, 2*'ab'
// Anything else is reported as a test failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The keys a script names.
std::vector<int> script_keys(const std::string &script);

struct script_driver {
    // Installs itself as the kit's driver; the headless driver is put back on destruction
    // unless a later script has taken its place.
    explicit script_driver(std::vector<int> keys, std::function<void(std::size_t)> on_key = {});
    explicit script_driver(const std::string &script, std::function<void(std::size_t)> on_key = {});
    ~script_driver();
    script_driver(const script_driver &) = delete;
    script_driver &operator=(const script_driver &) = delete;

    // Screen rows 0..24 (UTF-8, right-trimmed, joined with '\n') when key i was read.
    const std::string &screen_at(std::size_t i) const { return reads.at(i).screen; }
    // Row r of that screen.
    std::string row_at(std::size_t i, int r) const;
    // The cell (attribute << 8 | character) at (row, col) when key i was read.
    unsigned cell_at(std::size_t i, int row, int col) const;
    // The cells of the whole screen, row by row, when key i was read.
    const std::uint16_t (*cells_at(std::size_t i) const)[80] { return reads.at(i).cells; }
    // Whether the whole screen, attributes included, was the same when keys i and j were read.
    bool same_cells(std::size_t i, std::size_t j) const;
    // The bells rung before key i was read, and the cursor then.
    int bells_at(std::size_t i) const { return reads.at(i).bells; }
    int cursor_row_at(std::size_t i) const { return reads.at(i).csr_row; }
    int cursor_col_at(std::size_t i) const { return reads.at(i).csr_col; }
    int cursor_shape_at(std::size_t i) const { return reads.at(i).csr_shape; }
    std::size_t keys_read() const { return reads.size(); }
    bool all_read() const { return reads.size() == keys.size(); }

    // What the screen held when a key was read.
    struct key_read {
        std::string screen;
        std::uint16_t cells[25][80];
        int bells = 0;
        int csr_row = -1;
        int csr_col = -1;
        int csr_shape = -1;
    };

    std::vector<int> keys;
    // Called with a key's index after the screen is kept and before the key is handed out.
    std::function<void(std::size_t)> on_key;
    int bells = 0;
    std::vector<key_read> reads;
};

// Row r of a screen text as screen_at gives it.
std::string screen_row_of(const std::string &screen, int r);

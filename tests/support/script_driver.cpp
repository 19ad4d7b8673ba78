// The recording key-script driver and the key language's reader.
#include "support/script_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/screen.h"
#include "ui/driver.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

// The kit's callbacks are plain functions without an object, so they reach the running script
// through this pointer. The latest constructor sets it.
script_driver *active = nullptr;

void sd_present(const std::uint16_t (*)[80], int, int, int) {}

// The size of reads is also the position in the script: one record is added for each key handed
// out, so record i belongs to keys[i].
int sd_next_key() {
    if (!active || active->reads.size() >= active->keys.size()) {
        std::fputs("script_driver: a key was read past the end of the script\n", stderr);
        std::abort();
    }
    script_driver::key_read now;
    now.screen = screen_rows(0, SCR_ROWS - 1);
    // Copies 25 rows of 80 two-byte cells, 4000 bytes, so scr_cells must keep that layout.
    std::memcpy(now.cells, scr_cells, sizeof now.cells);
    now.bells = active->bells;
    scr_get_cursor(&now.csr_row, &now.csr_col);
    now.csr_shape = scr_get_cursor_shape();
    // Taken before the push, so the hook gets this key's own index and finds its record already in
    // reads.
    std::size_t i = active->reads.size();
    active->reads.push_back(std::move(now));
    if (active->on_key)
        active->on_key(i);
    // Looked up after the hook has run, so a hook that changes keys[i] changes the key handed out.
    return active->keys[i];
}

int sd_read_key() {
    // An Idle has its own record and index but is not returned: "<Idle> E" makes two records and
    // returns Enter. A further key must follow an Idle, since the loop reads on.
    for (;;) {
        int key = sd_next_key();
        if (key != KB_IDLE)
            return key;
        kit_idle(true); // a second passes with no key
    }
}

// Reports no key waiting and takes none from the script, so polling does not shift the key
// indices.
int sd_poll_key() {
    return -1;
}
void sd_bell() {
    if (active)
        ++active->bells;
}
void sd_invalidate() {}

const kit_driver driver = {sd_present, sd_read_key, sd_poll_key, sd_bell, sd_invalidate};

// The named keys written <Name>; function keys, Ctrl keys and hex codes are read apart.
const struct {
    const char *name;
    int key;
} named_keys[] = {
    {"Space", KB_SPACE}, {"Ins", KB_INS},   {"Del", KB_DEL},         {"Home", KB_HOME},
    {"End", KB_END},     {"PgUp", KB_PGUP}, {"PgDn", KB_PGDN},       {"Up", KB_UP},
    {"Down", KB_DOWN},   {"Left", KB_LEFT}, {"Right", KB_RIGHT},     {"Enter", KB_ENTER},
    {"Esc", KB_ESC},     {"Tab", KB_TAB},   {"S-Tab", KB_SHIFT_TAB}, {"BS", KB_BACKSPACE},
    {"Break", KB_BREAK}, {"Idle", KB_IDLE},
};

// The number n of a name "Fn" with n in 1..10, or 0.
int function_number(const std::string &name) {
    // F10 is the one name with two digits; below, "F7" gives 7, while "F0" and "F11" give 0.
    if (name == "F10")
        return 10;
    return name.size() == 2 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9' ? name[1] - '0'
                                                                                  : 0;
}

// The key of a name written between < and >, or -1.
int named_key(const std::string &name) {
    // The table comes first, so "S-Tab" is found here before the Shift prefix is looked at.
    for (const auto &n : named_keys)
        if (name == n.name)
            return n.key;
    // F1..F10 and Shift-F1..Shift-F10 have consecutive scan codes.
    if (int n = function_number(name))
        return KB_F1 + (n - 1) * 0x100;
    if (name.compare(0, 2, "S-") == 0)
        if (int n = function_number(name.substr(2)))
            return KB_SHIFT_F1 + (n - 1) * 0x100;
    // Keeping the low five bits gives the control code: 'C' (0x43) becomes 3, '\' (0x5C) becomes
    // 0x1C.
    if (name.size() == 2 && name[0] == '^' &&
        ((name[1] >= 'A' && name[1] <= 'Z') || std::strchr("\\]^_", name[1]) != nullptr))
        return kb_from_char(name[1] & 0x1F);
    if (name.size() > 2 && name.compare(0, 2, "0x") == 0) {
        char *end = nullptr;
        long code = std::strtol(name.c_str() + 2, &end, 16);
        // The whole rest of the name must be hex digits, so "0x4Dzz" is refused.
        if (*end == '\0' && code >= 0 && code <= 0x1FFFF)
            return static_cast<int>(code);
    }
    return -1;
}

// The one-letter keys.
int letter_key(char ch) {
    switch (ch) {
    case 'R':
        return KB_RIGHT;
    case 'L':
        return KB_LEFT;
    case 'U':
        return KB_UP;
    case 'D':
        return KB_DOWN;
    case 'N':
        return KB_PGDN;
    case 'V':
        return KB_PGUP;
    case 'E':
        return KB_ENTER;
    case 'X':
        return KB_ESC;
    case '+':
        return KB_PAD_PLUS;
    case '-':
        return KB_PAD_MINUS;
    default:
        return -1;
    }
}

} // namespace

// Each pass reads one item, with its count if it has one, and moves i past it. A bad item is
// reported and adds no key, and reading goes on after it.
std::vector<int> script_keys(const std::string &script) {
    std::vector<int> out;
    std::size_t i = 0;
    while (i < script.size()) {
        if (script[i] == ' ') {
            ++i;
            continue;
        }
        int times = 1;
        std::size_t digits = i;
        while (digits < script.size() && script[digits] >= '0' && script[digits] <= '9')
            ++digits;
        // Digits are a count only with a '*' after them: "20*D" sets times to 20 and i to the D.
        // Otherwise i stays on the digit, which letter_key then refuses.
        if (digits > i && digits < script.size() && script[digits] == '*') {
            times = std::atoi(script.substr(i, digits - i).c_str());
            i = digits + 1;
        }
        std::vector<int> item;
        if (i >= script.size()) {
            ADD_FAILURE() << "key script ends after a count: " << script;
        } else if (script[i] == '\'') {
            std::size_t close = script.find('\'', i + 1);
            if (close == std::string::npos) {
                ADD_FAILURE() << "unclosed quote in key script: " << script;
                // The rest of the script is taken as the text, and i then ends past the end, which
                // stops the loop.
                close = script.size();
            }
            // Through unsigned char, bytes from 0x80 up stay positive key characters.
            for (std::size_t k = i + 1; k < close; ++k)
                item.push_back(kb_from_char(static_cast<unsigned char>(script[k])));
            i = close + 1;
        } else if (script[i] == '<') {
            std::size_t close = script.find('>', i + 1);
            std::string name = script.substr(i + 1, close == std::string::npos ? std::string::npos
                                                                               : close - i - 1);
            int key = named_key(name);
            if (key < 0 || close == std::string::npos)
                ADD_FAILURE() << "unknown key <" << name << "> in key script: " << script;
            else
                item.push_back(key);
            i = close == std::string::npos ? script.size() : close + 1;
        } else {
            int key = letter_key(script[i]);
            if (key < 0)
                ADD_FAILURE() << "unknown key '" << script[i] << "' in key script: " << script;
            else
                item.push_back(key);
            ++i;
        }
        // The count repeats the whole item: 2*'ab' gives a b a b, and 0* gives nothing.
        for (int t = 0; t < times; ++t)
            out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

script_driver::script_driver(std::vector<int> k, std::function<void(std::size_t)> hook)
    : keys(std::move(k)), on_key(std::move(hook)) {
    // With room for one record per key, reads does not reallocate while keys keeps its length, so
    // references from screen_at stay valid as more keys are read.
    reads.reserve(keys.size());
    active = this;
    kit_set_driver(&driver);
}

script_driver::script_driver(const std::string &script, std::function<void(std::size_t)> hook)
    : script_driver(script_keys(script), std::move(hook)) {}

script_driver::~script_driver() {
    // A driver that a later one has replaced leaves the kit alone. When the later one goes, the
    // headless driver takes over, not the earlier script.
    if (active != this)
        return;
    kit_set_driver(&headless_driver);
    active = nullptr;
}

std::string script_driver::row_at(std::size_t i, int r) const {
    return screen_row_of(screen_at(i), r);
}

unsigned script_driver::cell_at(std::size_t i, int row, int col) const {
    // The key index is checked by at(), which throws; row and col are not, and must be within
    // 0..24 and 0..79.
    return reads.at(i).cells[row][col];
}

bool script_driver::same_cells(std::size_t i, std::size_t j) const {
    return std::memcmp(reads.at(i).cells, reads.at(j).cells, sizeof reads[i].cells) == 0;
}

// Skips r newlines and takes the text up to the next one, or to the end for the last row. In
// "a\nb" row 1 starts at offset 2 and gives "b"; row 2 gives an empty string.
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

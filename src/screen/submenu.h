// A command's own function-key line (PRINT, TASKS, TAGS): drawn from a table over the
// menu line, it runs the keys of its table until F10 (or the command's own key) ends it.
#pragma once

struct wn_window;

// One key of a sub-menu.
struct sub_key {
    int key;           // its function key, 1..10
    const char *label; // its label as drawn
    void (*run)();     // what it does; nullptr for a label only (EXIT)
    int col = 0;       // the label's column; 0: the usual 8 * (key - 1) + 1
};

struct sub_menu {
    const sub_key *keys;
    int count;
    const char *numbers;       // the line of key numbers, drawn from column 0
    int label_attr;            // the labels' attribute
    int own_key = 0;           // the command's own function key, which ends it too (0: none)
    bool break_ends = false;   // Ctrl-Break or a quit request ends it
    void (*start)() = nullptr; // once the line is shown
    void (*other)(int scan) = nullptr; // a key the table does not name
    void (*after)() = nullptr;         // after every key that does not end it
    wn_window **window = nullptr;      // set to the line's window while it runs
};

// Shows the line, runs its keys, closes it. A row-24 message stands until the next key.
// False when the line could not be opened (nothing ran).
bool sub_menu_run(const sub_menu &m);

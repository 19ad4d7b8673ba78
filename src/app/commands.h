// The command table the loop dispatches through: one entry per function key and menu.
#pragma once

struct cmd_entry {
    int scan; // scan code of the function key
    int menu; // 1 for menu 1, 0 for menu 2
    const char *name;
    void (*exec)();
};

extern const cmd_entry cmd_table[];
extern const int cmd_table_size;

// The entry for a key in the menu in force, or nullptr.
const cmd_entry *cmd_find(int scan, int menu);

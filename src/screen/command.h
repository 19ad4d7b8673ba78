// What each command file exports for the loop's command table (app/commands.cpp):
// one `const cmd_entry cmd_<name>_entry` naming its key, menu, label and function.
#pragma once

struct cmd_entry {
    int scan;         // scan code of its function key (SC_F1 .. SC_F9)
    int menu;         // 1 for menu 1, 0 for menu 2
    const char *name; // its label on the menu line
    void (*exec)();
    bool changes; // writes the calendar
};

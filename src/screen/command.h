// What each command file exports for the loop's command table (app/commands.cpp):
// one `const cmd_entry cmd_<name>_entry`, written with designated initialisers, naming
// its key, menu, label and function. The menu line is drawn from the same entries, and
// cmd_run keeps its highlight.
#pragma once

struct cmd_entry {
    int scan;               // scan code of its function key (SC_F1 .. SC_F9)
    int menu;               // 1 for menu 1, 0 for menu 2
    const char *name;       // its label on the menu line (at most 6 characters)
    void (*exec)();         // runs the command to its end
    bool changes = false;   // writes the calendar: refused while the calendar cannot be written
    bool notice = false;    // a command of the multi-user edition: dimmed on the menu line
    bool highlight = false; // its key alone shows on the menu line while it runs
};

// Runs a command as the loop does: its key alone on the menu line while it runs (when it
// asks for that), the whole menu line again when it returns, whichever way it ends.
void cmd_run(const cmd_entry *c);

// The menu line of the month screen: the two function-key menus and the
// running-command highlight.
#pragma once

struct cmd_entry;

extern int menu_set; // 1 while menu 1 is in force, 0 for menu 2

// The commands whose labels the menu line shows (the loop's command table); until it is
// given the line shows only EXIT.
void menu_use(const cmd_entry *const *table, int count);

// Labels of menu 1 (set 1) or menu 2 (set 0) on the menu line.
void menu_draw(int set);
// Leaves only key n (1..9) of the menu line showing while its command runs; 0 shows all again.
void menu_highlight(int n);

// The command loop, the two function-key menus, the running-command highlight and
// the multi-user notice.
#pragma once

extern int menu_set; // 1 while menu 1 is in force, 0 for menu 2

void command_loop();
void menu_draw(int set);
void menu_highlight(int n);
void notice_multiuser(const char *text);

// The entry list browser used by every command that shows or picks entries, the
// 12-hour time formatter and the blank test.
#pragma once

struct wn_window;

extern int lst_sel; // 255 when nothing was picked
extern char lst_marks[32];
// Year and month of the list last loaded: the browser may have stepped away from the
// cursor date, which it restores, while lst_sel and lst_marks index that list.
extern int lst_year;
extern int lst_month;
extern char time_from[9];
extern char time_until[9];

void lst_browse(int mode, int select);
void lst_row(wn_window *w, int mode, int row, int index);
void time_pair(const char *begin, const char *end);
int is_blank(const char *s);

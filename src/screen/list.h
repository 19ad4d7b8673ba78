// The entry list browser used by every command that shows or picks entries, the
// 12-hour time formatter and the blank test.
#pragma once

struct wn_window;

extern int lst_sel;        // index of the entry picked with Enter; 255 when nothing was picked
extern char lst_marks[32]; // '*' for each task marked with Ins, else ' '
// Year and month of the list last loaded: the browser may have stepped away from the
// cursor date, which it restores, while lst_sel and lst_marks index that list.
extern int lst_year;
extern int lst_month;
extern char time_from[9]; // time_pair's results, "hh:mm AM"
extern char time_until[9];

// Shows the cursor day's events (mode 1) or the cursor month's tasks (mode 2) until
// Esc, or with select until Enter picks one (lst_sel). Left/Right step the day or month
// shown; the cursor date is put back on leaving, derived values included.
void lst_browse(int mode, int select);
// Draws entry index of the day's (mode 1) or the month's (mode 2) table on row of w.
void lst_row(wn_window *w, int mode, int row, int index);
// Formats two HHMM times in 12-hour form into time_from and time_until (24:00 is AM).
void time_pair(const char *begin, const char *end);
// 1 when s holds nothing but blanks (the empty string included), else 0.
int is_blank(const char *s);

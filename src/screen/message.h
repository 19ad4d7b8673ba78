// Messages on screen row 24, the line under the menu that belongs to no window: what a
// command says when it could not do what was asked (a change not saved, a file that
// could not be opened). A message stands until the next key the loop reads.
#pragma once

constexpr int MSG_ATTR = 0x0F;

// Shows text (code page 437, cut at 80 columns) on row 24, the rest of the row blank.
void msg_show(const char *text, int attr = MSG_ATTR);
// Rings the bell and says on row 24 that what (e.g. "The event") was not saved, with
// the store's last error code.
void msg_store_failure(const char *what);
// Says on row 24 why the calendar could not be read in full (or opened), with the
// remedy, when a read has failed since the last ent_read_reset; false when none has.
bool msg_read_failure();
// Blanks row 24 when a message stands there; the loop calls it before each key it acts on.
void msg_clear();
// True while a message shown by msg_show stands on row 24.
bool msg_standing();

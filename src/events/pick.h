// Steps the event commands share: picking one event of a day in the list browser,
// rewriting a picked event in place, and the commit that ends a changing command.
#pragma once

#include <cstddef>

// Lets the user pick an event in the browser, which may step to other days first.
// Returns the entry's index into the event tables, with the YYYYMMDD date of the day it
// belongs to in date (when given, n >= 9 bytes); -1 when nothing was picked.
int pick_event(char *date, std::size_t n);
// Rewrites the record of entry i of the event tables in place from that row, under
// date; true when the store took it.
bool pick_rewrite(int i, const char *date);
// Makes the command's changes durable; false when the commit failed, which is said on
// row 24 (what names the thing not saved) unless a failure of the command already stands
// there.
bool event_commit(const char *what);

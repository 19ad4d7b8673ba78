// What TASKS and TAGS share: the outcome of a sub-command's writes (the first failure
// is kept with its store code, the change is committed when the sub-command returns to
// the user, and a failure is said on row 24 with the bell).
#pragma once

#include <cstddef>
#include <cstdint>

struct sub_change {
    bool wrote = false; // a write or a deletion was tried
    int rc = 0;         // the first failure's result, or DB_OK
    std::uint16_t error = 0;
};

// Takes the result of one ent_write or ent_delete.
void change_note(sub_change &c, int rc);
// Commits when something was tried and reports the first failure (the commit's
// included) as what was not saved. True when every step reached the store.
bool change_finish(sub_change &c, const char *what);

// The outcome of a TASKS or TAGS sub-command's writes, and the field copy (common.h).
#include "tasks/common.h"

#include "entries/entries.h"
#include "screen/message.h"
#include "store/store.h"

void change_note(sub_change &c, int rc) {
    c.wrote = true;
    if (rc != DB_OK && c.rc == DB_OK) {
        c.rc = rc;
        c.error = db_error;
    }
}

bool change_finish(sub_change &c, const char *what) {
    if (!c.wrote)
        return true;
    int rc = ent_commit();
    if (rc != DB_OK && c.rc == DB_OK) {
        c.rc = rc;
        c.error = db_error;
    }
    if (c.rc == DB_OK)
        return true;
    db_error = c.error; // the message names the first failure, not a later success
    msg_store_failure(what);
    return false;
}

// CANCEL (F2 of menu 2): the picked event gets the deletion mark, with no question to
// confirm; the record keeps its place in the file and its key in the index, and the
// month is drawn again from the files, so its half-hours leave the day's bar.
#include "events/cancel.h"

#include "entries/entries.h"
#include "events/pick.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "store/store.h"
#include "ui/keys.h"

void cmd_cancel() {
    int i = pick_event(nullptr, 0);
    if (i < 0)
        return;
    ent_recno = evt_recno[i];
    if (ent_delete() != DB_OK)
        msg_store_failure("The change");
    event_commit("The change");
    month_rebuild();
}

const cmd_entry cmd_cancel_entry = {.scan = SC_F2,
                                    .menu = 0,
                                    .name = "CANCEL",
                                    .exec = cmd_cancel,
                                    .changes = true,
                                    .highlight = true};

// RESCHD (F5 of menu 2): the user picks an event, walks the cursor to its new day with
// a prompt on row 24, and gives it new times in SCHEDL's reschedule dialog, which
// writes it there with its old purpose, extension file name and colour. The old record
// is removed only once the new one was written.
#include "events/resched.h"

#include <cstdio>

#include "entries/entries.h"
#include "events/pick.h"
#include "events/schedule.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "store/store.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

constexpr int ATTR_PROMPT = 0x0F;
const char *const PROMPT = "              Select New Date for Event and Press [Return]";

// Walks the cursor to the new day; false after Esc.
bool choose_day() {
    wn_window *prompt = wn_new(WN_NOBORDER, 24, 0, 78, 1, ATTR_PROMPT, ATTR_PROMPT);
    if (!prompt)
        return false;
    wn_printf(prompt, "%s", PROMPT);
    for (;;) {
        int key = kbd_read();
        if ((key & 0xFF) == '\r')
            break;
        if (kb_scan(key) == SC_ESC) {
            wn_close(prompt);
            return false;
        }
        cursor_key(kb_scan(key));
    }
    wn_close(prompt);
    return true;
}

} // namespace

void cmd_resched() {
    int i = pick_event(nullptr, 0);
    if (i < 0)
        return;
    std::int32_t old_recno = evt_recno[i];
    // Kept apart from the current entry: the month loads of the cursor steps read
    // records into it.
    cal_entry moved{};
    ent_from_event(i, &moved);

    kit_bell();
    if (!choose_day()) {
        return;
    }
    ent_cur = moved;
    // The dialog says itself when the new record could not be written. A removal that
    // fails undoes the whole move at the commit, which says so: the event stays where it
    // was, never on both days.
    if (cmd_schedule(true))
        ent_replace(old_recno, ent_recno);
    event_commit("The event");
    month_rebuild();
}

const cmd_entry cmd_resched_entry = {.scan = SC_F5,
                                     .menu = 0,
                                     .name = "RESCHD",
                                     .exec = cmd_resched,
                                     .changes = true,
                                     .highlight = true};

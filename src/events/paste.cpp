// CUT (F3 of menu 2) copies a picked event into the paste buffer and leaves the event
// where it is; PASTE (F4) writes the buffer, unchanged, as a new record on the cursor
// day, as often as it is pressed. The buffer is also filled by SCHEDL and by the day
// tags' CUT, whose "TAGS" entry pastes as a tag.
#include "events/paste.h"

#include <cstdio>

#include "calendar/date.h"
#include "entries/entries.h"
#include "events/pick.h"
#include "screen/list.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "store/store.h"
#include "ui/keys.h"
#include "ui/kit.h"

void cmd_cut() {
    int i = pick_event(nullptr, 0);
    if (i < 0)
        return;
    cal_entry cut{};
    ent_from_event(i, &cut);
    paste_from_entry(&cut);
}

void cmd_paste() {
    // Nothing cut or scheduled yet in this run: there is nothing to paste.
    if (is_blank(paste_buf.begin)) {
        kit_bell();
        return;
    }
    char date[32];
    std::snprintf(date, sizeof date, "%4d%02d%02d", cal_year, cal_month, cal_day);
    paste_to_entry(&ent_cur, date);
    if (ent_write(0) != DB_OK) {
        // Nothing is drawn for a record the store did not take.
        msg_store_failure("The event");
        event_commit("The event");
        return;
    }
    if (!event_commit("The event")) {
        // The store went back to what it held before the paste: so does the screen.
        month_rebuild();
        return;
    }
    busy_paint(cal_day);
    wn_activate(win_cursor);
    daybar_show();
    wn_activate(win_menu);
}

const cmd_entry cmd_cut_entry = {
    .scan = SC_F3, .menu = 0, .name = "CUT", .exec = cmd_cut, .highlight = true};
const cmd_entry cmd_paste_entry = {
    .scan = SC_F4, .menu = 0, .name = "PASTE", .exec = cmd_paste, .changes = true};

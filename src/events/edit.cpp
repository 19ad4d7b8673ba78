// EDIT (F6 of menu 2): the picked event's times and its purpose in a field that starts
// with the present text; whatever the field holds when it ends (Esc too) becomes the
// purpose, and the record is rewritten in place under its own key.
#include "events/edit.h"

#include <cstdio>

#include "entries/entries.h"
#include "events/pick.h"
#include "platform/platform.h"
#include "screen/list.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

constexpr int ATTR_FIELD = 0x0F;
constexpr int FIELD_FILL = 0xFF;
constexpr int COL_FIELD = 22;
const char *const PURPOSE_MASK = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; // 40, the text field

} // namespace

void cmd_edit() {
    char date[9];
    int i = pick_event(date, sizeof date);
    if (i < 0)
        return;
    wn_window *dialog = wn_new(0, 8, 7, 62, 3, attr_dialog, attr_dialog);
    if (!dialog) {
        return;
    }
    wn_sync(dialog, true);
    wn_fixcsr(dialog);
    time_pair(evt_begin[i], evt_end[i]);
    char times[40];
    std::snprintf(times, sizeof times, " %s - %s  ", time_from, time_until);
    wn_puts(dialog, 1, 0, times);
    wn_locate(dialog, 1, COL_FIELD);
    wn_field(dialog, 1, COL_FIELD, "", PURPOSE_MASK, FIELD_FILL, ATTR_FIELD, evt_text[i], "");
    // A hangup ends the field with Esc: the purpose half retyped is not written.
    if (plat_quit_flag) {
        wn_close(dialog);
        return;
    }
    bool written = pick_rewrite(i, date);
    wn_close(dialog);
    if (!written)
        msg_store_failure("The event");
    event_commit("The event");
}

const cmd_entry cmd_edit_entry = {
    .scan = SC_F6, .menu = 0, .name = "EDIT", .exec = cmd_edit, .changes = true, .highlight = true};

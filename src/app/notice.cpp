// The notice box of the multi-user keys (SELECT, SEARCH, MEETNG, RSVP).
#include "app/notice.h"

#include "ui/keys.h"
#include "ui/kit.h"

// Shows a modal box for each of four function keys, which differ only in the words passed to one
// shared routine. A command hands over the end of a sentence, the box is drawn around it, and
// control stays here until a key is read. The command entries at the end tie these handlers to a
// key and a menu.
void notice_multiuser(const char *text) {
    kit_bell();
    wn_window *w = wn_new(0, 4, 13, 50, 14, attr_dialog, attr_dialog);
    // Without a window the bell is the only sign, and no key is waited for.
    if (!w)
        return;
    wn_puts(w, 3, 2, "In Multi-Quorvel this key ");
    wn_locate(w, 3, 30);
    // The text goes through "%s" so that a percent sign in it would print as itself.
    wn_printf(w, "%s", text);
    wn_puts(w, 7, 2, "For information about Multi-Quorvel contact:");
    wn_puts(w, 9, 15, "The Quorvel team, who make the");
    wn_puts(w, 10, 15, "multi-user edition for offices");
    wn_puts(w, 11, 15, "that share one calendar server;");
    wn_puts(w, 12, 15, "ask your system administrator.");
    kbd_read();
    wn_close(w);
}

namespace {

void cmd_select() {
    notice_multiuser("allows access\n  to other calendars in the system.");
}
void cmd_search() {
    notice_multiuser("searches calendars\n  for available individuals or rooms.");
}
void cmd_meetng() {
    notice_multiuser("manages the\n  coordination and scheduling of meetings.");
}
void cmd_rsvp() {
    notice_multiuser("accepts or rejects\n  a scheduling request by another user.");
}

} // namespace

const cmd_entry cmd_select_entry = {
    .scan = SC_F8, .menu = 1, .name = "SELECT", .exec = cmd_select, .notice = true};
const cmd_entry cmd_search_entry = {
    .scan = SC_F9, .menu = 1, .name = "SEARCH", .exec = cmd_search, .notice = true};
// F8 and F9 serve both menus, so the scan code needs the menu number to tell MEETNG from SELECT.
const cmd_entry cmd_meetng_entry = {
    .scan = SC_F8, .menu = 0, .name = "MEETNG", .exec = cmd_meetng, .notice = true};
const cmd_entry cmd_rsvp_entry = {
    .scan = SC_F9, .menu = 0, .name = "RSVP", .exec = cmd_rsvp, .notice = true};

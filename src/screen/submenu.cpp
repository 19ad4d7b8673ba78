// The sub-menu runner that PRINT, TASKS and TAGS share.
#include "screen/submenu.h"

#include "platform/platform.h"
#include "screen/message.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

// Lays a one-row window over the menu line and passes each key read to the caller's callbacks
// until an ending key arrives. The window is lent out through m.window while the menu runs and the
// pointer is nulled afterwards.
constexpr int MENU_ROW = 23;

const sub_key *key_of(const sub_menu &m, int scan) {
    // Keys numbered 10 or more get a label but are not matched here.
    for (int i = 0; i < m.count; ++i)
        if (m.keys[i].key < 10 && scan == SC_F1 + m.keys[i].key - 1)
            return &m.keys[i];
    return nullptr;
}

} // namespace

bool sub_menu_run(const sub_menu &m) {
    wn_window *w = wn_new(WN_NOBORDER, MENU_ROW, 0, SCR_COLS, 1, attr_normal, attr_normal);
    if (!w)
        return false;
    if (m.window)
        *m.window = w;
    wn_puts(w, 0, 0, m.numbers);
    for (int i = 0; i < m.count; ++i) {
        const sub_key &k = m.keys[i];
        // Without a column of its own, key 3 gets column 17.
        wn_putsa(w, 0, k.col ? k.col : 8 * (k.key - 1) + 1, k.label, m.label_attr);
    }
    if (m.start)
        m.start();
    for (;;) {
        const int key = kbd_read();
        if (m.break_ends && (key == KB_BREAK || plat_quit_flag))
            break;
        msg_clear();
        const int scan = kb_scan(key);
        if (scan == SC_F10 || (m.own_key && scan == SC_F1 + m.own_key - 1))
            break;
        // A listed key without a run function also goes to other.
        if (const sub_key *k = key_of(m, scan); k && k->run)
            k->run();
        else if (m.other)
            m.other(scan);
        if (m.after)
            m.after();
    }
    wn_close(w);
    if (m.window)
        *m.window = nullptr;
    return true;
}

// The menu line of the month screen and the running-command highlight.
#include "screen/menu.h"

#include "screen/command.h"
#include "screen/month.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <cstdio>

// Labels the function keys on the menu line from the table given to menu_use, and hides the other
// keys while a command runs. The hiding is done by two borderless windows laid over the row, so
// the labels beneath stay untouched. cmd_run ties this together: masks up if the entry asks for
// it, exec, masks down.
int menu_set = 1;

namespace {

const cmd_entry *const *menu_table = nullptr;
int menu_table_size = 0;

wn_window *mask_left = nullptr;
wn_window *mask_right = nullptr;

// The entry on function key n (1..9) of menu set, or nullptr.
const cmd_entry *menu_entry(int set, int n) {
    for (int i = 0; i < menu_table_size; ++i) {
        const cmd_entry *c = menu_table[i];
        // Relies on F1 to F9 having consecutive scan codes.
        if (c->menu == (set ? 1 : 0) && c->scan == kb_scan(KB_F1) + n - 1)
            return c;
    }
    return nullptr;
}

} // namespace

void menu_use(const cmd_entry *const *table, int count) {
    menu_table = table;
    menu_table_size = count;
}

void menu_draw(int set) {
    if (!win_menu)
        return;
    int bright = set ? 0x4F : 0x1F;
    int dim = set ? 0x47 : 0x17;
    for (int n = 1; n <= 9; ++n) {
        char label[8];
        const cmd_entry *c = menu_entry(set, n);
        std::snprintf(label, sizeof label, "%-6.6s", c ? c->name : "");
        wn_putsa(win_menu, 0, 8 * n - 7, label, c && c->notice ? dim : bright);
    }
    wn_putsa(win_menu, 0, 73, "EXIT ", bright);
}

void menu_highlight(int n) {
    if (n >= 1 && n <= 9) {
        if (mask_left || mask_right)
            menu_highlight(0);
        // For n = 3 the masks cover columns 0-16 and 24-77, leaving 17-23, where menu_draw put
        // that label.
        mask_left = wn_new(WN_NOBORDER, 23, 0, 8 * n - 7, 1, attr_normal, attr_normal);
        mask_right = wn_new(WN_NOBORDER, 23, 8 * n, 78 - 8 * n, 1, attr_normal, attr_normal);
    } else if (n == 0) {
        wn_close(mask_left);
        wn_close(mask_right);
        mask_left = mask_right = nullptr;
    }
}

void cmd_run(const cmd_entry *c) {
    if (c->highlight)
        menu_highlight(c->scan - SC_F1 + 1);
    c->exec();
    menu_highlight(0);
}

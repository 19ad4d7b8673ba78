// The menu line of the month screen and the running-command highlight.
#include "screen/menu.h"

#include "screen/month.h"
#include "ui/kit.h"

int menu_set = 1;

namespace {

const char *const menu_labels[2][10] = {
    {"SCHEDL", "CANCEL", "CUT   ", "PASTE ", "RESCHD", "EDIT  ", "EXTEND", "MEETNG", "RSVP  ",
     "EXIT "},
    {"HELP  ", "LIST  ", "SCAN  ", "EXPAND", "TASKS ", "TAGS  ", "PRINT ", "SELECT", "SEARCH",
     "EXIT "},
};

wn_window *mask_left = nullptr;
wn_window *mask_right = nullptr;

} // namespace

void menu_draw(int set) {
    if (!win_menu)
        return;
    const char *const *labels = menu_labels[set ? 1 : 0];
    int bright = set ? 0x4F : 0x1F;
    int dim = set ? 0x47 : 0x17;
    for (int i = 0; i < 10; ++i)
        wn_putsa(win_menu, 0, 1 + 8 * i, labels[i], bright);
    wn_putsa(win_menu, 0, 57, labels[7], dim);
    wn_putsa(win_menu, 0, 65, labels[8], dim);
}

void menu_highlight(int n) {
    if (n >= 1 && n <= 9) {
        if (mask_left || mask_right)
            menu_highlight(0);
        mask_left = wn_new(WN_NOBORDER, 23, 0, 8 * n - 7, 1, attr_normal, attr_normal);
        mask_right = wn_new(WN_NOBORDER, 23, 8 * n, 78 - 8 * n, 1, attr_normal, attr_normal);
    } else if (n == 0) {
        wn_close(mask_left);
        wn_close(mask_right);
        mask_left = mask_right = nullptr;
    }
}

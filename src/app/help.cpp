// HELP: paints the screen image qv.hlp from the home directory over everything and
// puts the screen back in one piece when a key is pressed.
#include "app/help.h"

#include "ui/keys.h"
#include "ui/kit.h"

#include <cstdint>

void screen_image_show(std::FILE *f) {
    scr_clear(attr_normal);
    unsigned char row[SCR_COLS * 2];
    for (int r = 0; r < SCR_ROWS; ++r) {
        std::size_t got = std::fread(row, 1, sizeof row, f);
        // A short image leaves the rest of the screen blank.
        for (std::size_t c = 0; c < got / 2; ++c) {
            std::uint16_t cell = static_cast<std::uint16_t>(row[2 * c + 1] << 8 | row[2 * c]);
            scr_put_cell(0, cell, r, static_cast<int>(c));
        }
        if (got < sizeof row)
            break;
    }
}

void help_show() {
    wn_snapshot *saved = wn_snap(0, 0, 0, SCR_COLS, SCR_ROWS);
    std::FILE *f = std::fopen("qv.hlp", "rb");
    if (!f) {
        // Nothing was painted, so there is nothing to put back.
        wn_restore(saved);
        return;
    }
    screen_image_show(f);
    kbd_read();
    std::fclose(f);
    wn_restore(saved);
}

const cmd_entry cmd_help_entry = {.scan = SC_F1, .menu = 1, .name = "HELP", .exec = help_show};

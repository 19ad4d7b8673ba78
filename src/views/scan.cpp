// SCAN (F3 of menu 1): a week of the cursor month drawn from the month tables alone
// (tags, early marks, busy rows); PgDn and PgUp step a week within the month, any
// other key returns. The cursor date is left as it was.
#include "views/scan.h"

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/list.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "ui/cp437.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <cstdio>

namespace {

constexpr int SCAN_WIDTH = 76;
constexpr int SCAN_HEIGHT = 20;
constexpr int ATTR_SCAN = 0x07;
constexpr int ATTR_HEADER = 0x4F;

constexpr int COL_NAME = 1;
constexpr int COL_DATE = 14;
constexpr int COL_TAG = 22;
constexpr int COL_RULER = 34;
constexpr int COL_EARLY = 35;
constexpr int COL_BAR = 39;
constexpr int COL_LAST = 74; // the midnight cell

const char header[] =
    "   DAY       DATE       TAGS      M - 6   8   0   N   2   4   6   8   0   M ";
static_assert(sizeof header - 1 == SCAN_WIDTH);
// "|" over the cells centred on the half hours, "╪" over those on the hours.
constexpr const char *ruler_utf8 = "╞═══╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╪|╡";
const char key_help[] = "PgDn = Next Week    PgUp = Previous Week";

// Day k of the cursor month on window row `row`; days outside the month stay blank.
void scan_day(wn_window *w, int row, int k) {
    char blanks[COL_LAST - COL_DATE + 2];
    std::snprintf(blanks, sizeof blanks, "%*s", COL_LAST - COL_DATE + 1, "");
    wn_puts(w, row, COL_DATE, blanks);
    if (k < 1 || k > cal_month_days)
        return;
    char date[12];
    std::snprintf(date, sizeof date, "%2d", k);
    wn_puts(w, row, COL_DATE, date);
    if (!is_blank(mon_tag_label[k]))
        wn_putsa(w, row, COL_TAG, mon_tag_label[k], tag_attr(mon_tag_color[k]));
    wn_putsa(w, row, COL_EARLY, day_early[k] ? "Yes" : "   ", attr_bar);
    wn_putsa(w, row, COL_BAR, day_bar[k], attr_bar);
}

} // namespace

void cmd_scan() {
    wn_window *w = wn_new(0, 1, 0, SCAN_WIDTH, SCAN_HEIGHT, ATTR_SCAN, ATTR_SCAN);
    if (!w) {
        return;
    }
    wn_putsa(w, 0, 0, header, ATTR_HEADER);
    wn_putsa(w, 16, 0, header, ATTR_HEADER);
    char ruler[64];
    cp437_from_utf8(ruler_utf8, ruler, sizeof ruler);
    for (int row = 1; row <= 15; row += 2)
        wn_puts(w, row, COL_RULER, ruler);
    for (int d = 1; d <= 7; ++d)
        wn_puts(w, 2 * d, COL_NAME, cal_day_names[d]);
    wn_puts(w, 18, 20, key_help);

    int first = cal_day - cal_weekday + 1; // the Sunday of the cursor day's week
    for (;;) {
        for (int k = first; k < first + 7; ++k)
            scan_day(w, 2 + 2 * (k - first), k);
        int scan = kb_scan(kbd_read());
        if (scan == SC_PGDN) {
            if (first + 7 <= cal_month_days)
                first += 7;
        } else if (scan == SC_PGUP) {
            if (first + 6 > 7)
                first -= 7;
        } else {
            break;
        }
    }
    wn_close(w);
}

const cmd_entry cmd_scan_entry = {
    .scan = SC_F3, .menu = 1, .name = "SCAN", .exec = cmd_scan, .highlight = true};

// The pick, rewrite and commit steps of CANCEL, CUT, RESCHD, EDIT and EXTEND.
#include "events/pick.h"

#include <cstdio>
#include <cstring>

#include "entries/entries.h"
#include "screen/list.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "store/store.h"

namespace {

bool is_date(const char *s) {
    if (std::strlen(s) != 8)
        return false;
    for (int i = 0; i < 8; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

int pick_event(char *date, std::size_t n) {
    lst_browse(1, 1);
    int i = lst_sel;
    // The browser loaded the day it showed last with ent_load_day, so the current entry
    // is the last record read of that day: its date is the picked event's own, also when
    // the browser stepped away from the cursor day.
    if (i < 0 || i >= evt_count || i >= EVT_MAX || !is_date(ent_cur.date)) {
        return -1;
    }
    if (date)
        std::snprintf(date, n, "%s", ent_cur.date);
    return i;
}

bool pick_rewrite(int i, const char *date) {
    std::snprintf(ent_cur.date, sizeof ent_cur.date, "%s", date);
    std::snprintf(ent_cur.begin, sizeof ent_cur.begin, "%s", evt_begin[i]);
    std::snprintf(ent_cur.end, sizeof ent_cur.end, "%s", evt_end[i]);
    std::snprintf(ent_cur.text, sizeof ent_cur.text, "%s", evt_text[i]);
    std::snprintf(ent_cur.ext_file, sizeof ent_cur.ext_file, "%s", evt_ext[i]);
    std::snprintf(ent_cur.color, sizeof ent_cur.color, "%s", evt_color[i]);
    return ent_write(evt_recno[i]) == DB_OK;
}

bool event_commit(const char *what) {
    if (ent_commit() == DB_OK)
        return true;
    if (!msg_standing())
        msg_store_failure(what);
    return false;
}

// qv restore UID: takes a cancelled item back: the deletion mark of each cancelled
// record with that UID is cleared, so ra3 shows it again. A record whose day (or month)
// has no room left for it stays cancelled, and is said.
#include <cstring>

#include "qv/command.h"
#include "qv/listing.h"
#include "store/store.h"

namespace {

// Why record r cannot come back beside the live records, or nullptr.
const char *no_room(const qv_session &s, const qv_record &r) {
    int same_day = 0, same_month = 0;
    qv_kind k = qv_kind_of(&r.e);
    for (const qv_record &o : s.records) {
        if (o.deleted || qv_kind_of(&o.e) != k)
            continue;
        if (std::strncmp(o.e.date, r.e.date, 8) == 0)
            ++same_day;
        if (std::strncmp(o.e.date, r.e.date, 6) == 0)
            ++same_month;
    }
    if (k == qv_kind::tag && same_day > 0)
        return "the day has a tag";
    if (k == qv_kind::event && same_day >= EVT_MAX)
        return "the day holds the most events a day may hold";
    if (k == qv_kind::task && same_month >= TASK_MAX)
        return "the month holds the most tasks a month may hold";
    return nullptr;
}

int restore_exec(qv_context *ctx) {
    char *words[2];
    int n = 0;
    int st = qv_split_words(ctx, nullptr, nullptr, words, 1, &n);
    if (st != QV_OK)
        return st;
    if (n == 0)
        return qv_usage_error(ctx, "the UID of the item to take back is missing");
    const char *uid = words[0];
    qv_session s;
    st = qv_open_write(ctx, &s);
    if (st == QV_OK)
        st = qv_load(&s, QV_DAY_MIN, QV_DAY_MAX);
    if (st != QV_OK) {
        qv_close(&s);
        return st;
    }
    std::vector<const qv_record *> back;
    int refused = 0;
    for (qv_record &r : s.records) {
        if (!r.deleted || r.replaced || std::strcmp(r.id.uid, uid) != 0)
            continue;
        if (const char *why = no_room(s, r)) {
            qv_say(ctx, "%s %s stays cancelled: %s", qv_kind_name(qv_kind_of(&r.e)),
                   qv_field_text(r.e.text).c_str(), why);
            ++refused;
            continue;
        }
        if (qv_restore(&s, r.recno) != DB_OK) {
            st = qv_store_failure(&s, "the restore");
            qv_close(&s);
            return st;
        }
        r.deleted = false; // counts as live for the room of the next one
        back.push_back(&r);
    }
    if (back.empty()) {
        if (refused == 0)
            qv_say(ctx, "no cancelled item has the UID %s (qv cancelled lists them)", uid);
        qv_close(&s);
        return QV_NONE;
    }
    if (qv_commit(&s) != DB_OK) {
        st = qv_store_failure(&s, "the restore");
        qv_close(&s);
        return st;
    }
    std::printf("restored:\n");
    st = qv_print_list(ctx, &back);
    qv_close(&s);
    return st == QV_OK && refused > 0 ? QV_NONE : st;
}

} // namespace

extern const qv_command qv_restore_entry = {
    .name = "restore",
    .usage = "UID",
    .summary = "take a cancelled item back (its records shown again in ra3)",
    .formats = false,
    .exec = restore_exec,
};

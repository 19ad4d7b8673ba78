// qv agenda [FROM [TO | +Nd]]: the events, day tags and tasks of a range of days
// (today when none is given), in date and time order; deleted records are left out.
#include "qv/command.h"
#include "qv/listing.h"

namespace {

int agenda_exec(qv_context *ctx) {
    char *words[3];
    int n = 0;
    int st = qv_split_words(ctx, nullptr, nullptr, words, 3, &n);
    if (st != QV_OK)
        return st;
    qv_day today = qv_today(ctx);
    qv_range range{};
    st = qv_parse_range(ctx, n, words, {today, today}, true, &range);
    if (st != QV_OK)
        return st;
    qv_session s;
    st = qv_open_read(ctx, &s);
    if (st == QV_OK)
        st = qv_load(&s, range.from, range.to);
    if (st != QV_OK)
        return st;
    std::vector<const qv_record *> items;
    for (const qv_record &r : s.records)
        if (!r.deleted)
            items.push_back(&r);
    st = qv_print_list(ctx, &items);
    qv_close(&s);
    return st;
}

} // namespace

extern const qv_command qv_agenda_entry = {
    .name = "agenda",
    .usage = "[FROM [TO | +Nd]]",
    .summary = "the events, day tags and tasks of a range of days (default today)",
    .formats = true,
    .exec = agenda_exec,
};

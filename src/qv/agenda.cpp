// qv agenda [FROM [TO | +Nd]]: the events, day tags and tasks of a range of days
// (today when none is given), in date and time order; deleted records are left out.
#include "qv/command.h"
#include "qv/listing.h"

namespace {

bool live(void *, std::int32_t, bool deleted, const cal_entry *) {
    return !deleted;
}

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
    return qv_list(ctx, range.from, range.to, live, nullptr, nullptr);
}

} // namespace

extern const qv_command qv_agenda_entry = {
    .name = "agenda",
    .usage = "[FROM [TO | +Nd]]",
    .summary = "the events, day tags and tasks of a range of days (default today)",
    .formats = true,
    .exec = agenda_exec,
};

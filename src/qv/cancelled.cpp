// qv cancelled [FROM [TO]]: the items cancelled in ra3 (or by an import), over the whole
// calendar or the range given; each line carries the UID qv restore takes. A record left
// behind by a move (its identity went on to the new record) is not a cancelled item.
#include "qv/command.h"
#include "qv/listing.h"

namespace {

int cancelled_exec(qv_context *ctx) {
    char *words[3];
    int n = 0;
    int st = qv_split_words(ctx, nullptr, nullptr, words, 2, &n);
    if (st != QV_OK)
        return st;
    qv_range range{};
    st = qv_parse_range(ctx, n, words, {QV_DAY_MIN, QV_DAY_MAX}, false, &range);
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
        if (r.deleted && !r.replaced)
            items.push_back(&r);
    st = qv_print_list(ctx, &items);
    qv_close(&s);
    return st;
}

} // namespace

extern const qv_command qv_cancelled_entry = {
    .name = "cancelled",
    .usage = "[FROM [TO]]",
    .summary = "the cancelled items (default all days), with the UID restore takes",
    .formats = true,
    .exec = cancelled_exec,
};

// qv cancelled [FROM [TO]]: the items cancelled in ra3 (or by an import), over the whole
// calendar or the range given; each line carries the UID qv restore takes. A record left
// behind by a move (its identity went on to the new record) is not a cancelled item.
#include "qv/command.h"
#include "qv/listing.h"

namespace {

bool deleted(void *, std::int32_t, bool deleted, const cal_entry *) {
    return deleted;
}

bool cancelled(const qv_record &r) {
    return !r.replaced;
}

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
    return qv_list(ctx, range.from, range.to, deleted, nullptr, cancelled);
}

} // namespace

extern const qv_command qv_cancelled_entry = {
    .name = "cancelled",
    .usage = "[FROM [TO]]",
    .summary = "the cancelled items (default all days), with the UID restore takes",
    .formats = true,
    .exec = cancelled_exec,
};

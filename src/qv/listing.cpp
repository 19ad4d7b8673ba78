// The order and the printing of listed items (qv/listing.h).
#include "qv/listing.h"

#include <algorithm>
#include <cstring>

namespace {

// Tags first, then events, then tasks.
int rank(const qv_record *r) {
    switch (qv_kind_of(&r->e)) {
    case qv_kind::tag:
        return 0;
    case qv_kind::event:
        return 1;
    default:
        return 2;
    }
}

} // namespace

void qv_order(std::vector<const qv_record *> *items) {
    std::stable_sort(items->begin(), items->end(), [](const qv_record *a, const qv_record *b) {
        int c = std::strncmp(a->e.date, b->e.date, 8);
        if (c != 0)
            return c < 0;
        // Kind is compared before time, so a task never moves in among the events, whatever its
        // begin field holds.
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        c = std::strncmp(a->e.begin, b->e.begin, 4);
        if (c != 0)
            return c < 0;
        // The record number settles what is still equal.
        return a->recno < b->recno;
    });
}

int qv_print_list(const qv_context *ctx, std::vector<const qv_record *> *items) {
    // Sorting comes first because last carries the day from one printed item to the next.
    qv_order(items);
    qv_day last = QV_NO_DAY;
    for (const qv_record *r : *items)
        qv_print_item(stdout, ctx->format, &r->e, &r->id, &last);
    // Output is buffered, so a full disk may show only at the flush; ferror also reports a write
    // that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        qv_say(ctx, "the output could not be written");
        return QV_USAGE;
    }
    return items->empty() ? QV_NONE : QV_OK;
}

int qv_list(const qv_context *ctx, qv_day from, qv_day to, qv_keep_fn keep, void *data,
            bool (*show)(const qv_record &r)) {
    qv_session s;
    int st = qv_open_read(ctx, &s);
    if (st == QV_OK)
        st = qv_load_if(&s, from, to, keep, data);
    if (st != QV_OK)
        return st;
    // The pointers lead into s.records, so the session must stay open and unchanged until the list
    // is printed.
    std::vector<const qv_record *> items;
    for (const qv_record &r : s.records)
        if (!show || show(r))
            items.push_back(&r);
    st = qv_print_list(ctx, &items);
    qv_close(&s);
    return st;
}

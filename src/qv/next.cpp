// qv next [--count N]: the first N events (default 1) that have not ended yet, from the
// current time on. The calendar is read in widening windows of days, so the usual
// answer reads only a few days.
#include <cstdlib>
#include <cstring>

#include "qv/command.h"
#include "qv/listing.h"

namespace {

constexpr long COUNT_MAX = 100000;

int take_count(void *data, const char *word, const char *next) {
    const char *value = nullptr;
    if (std::strcmp(word, "--count") == 0)
        value = next;
    else if (std::strncmp(word, "--count=", 8) == 0)
        value = word + 8;
    else
        return 0;
    char *end = nullptr;
    long n = value ? std::strtol(value, &end, 10) : 0;
    if (!value || *value == '\0' || *end != '\0' || n < 1 || n > COUNT_MAX) {
        std::fprintf(stderr, "qv next: --count takes a number from 1 to %ld\n", COUNT_MAX);
        return -1;
    }
    *static_cast<long *>(data) = n;
    return value == next ? 2 : 1;
}

// An event has not ended when its end (its beginning, for an end not after it) lies
// after now.
bool not_ended(const qv_record &r, qv_day today, int now) {
    if (r.deleted || r.day < 0 || qv_kind_of(&r.e) != qv_kind::event)
        return false;
    if (r.day > today)
        return true;
    if (r.day < today)
        return false;
    int b = qv_field_minutes(r.e.begin), e = qv_field_minutes(r.e.end);
    int last = e > b ? e : b;
    return last > now;
}

int next_exec(qv_context *ctx) {
    long count = 1;
    char *words[1];
    int n = 0;
    int st = qv_split_words(ctx, take_count, &count, words, 0, &n);
    if (st != QV_OK)
        return st;
    qv_session s;
    st = qv_open_read(ctx, &s);
    if (st != QV_OK)
        return st;
    qv_day today = qv_today(ctx);
    int now = ctx->now.hour * 60 + ctx->now.minute;
    std::vector<const qv_record *> items;
    // Windows of 31 days, a year, then the rest of the calendar.
    const qv_day ends[] = {today + 30, today + 365, QV_DAY_MAX};
    qv_day from = today;
    // Each window is a new read: the events found are kept apart from it.
    std::vector<qv_record> kept;
    for (qv_day to : ends) {
        st = qv_load(&s, from, to);
        if (st != QV_OK)
            return st;
        for (const qv_record &r : s.records)
            if (not_ended(r, today, now))
                kept.push_back(r);
        if (static_cast<long>(kept.size()) >= count || to == QV_DAY_MAX) {
            for (const qv_record &r : kept)
                items.push_back(&r);
            qv_order(&items);
            if (static_cast<long>(items.size()) > count)
                items.resize(static_cast<std::size_t>(count));
            break;
        }
        from = to + 1;
    }
    st = qv_print_list(ctx, &items);
    qv_close(&s);
    return st;
}

} // namespace

extern const qv_command qv_next_entry = {
    .name = "next",
    .usage = "[--count N]",
    .summary = "the first N events (default 1) that have not ended yet",
    .formats = true,
    .exec = next_exec,
};

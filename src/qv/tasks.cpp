// qv tasks [YYYY-MM]: a month's tasks (this month by default) with due day and status.
#include <cstring>

#include "qv/command.h"
#include "qv/listing.h"

namespace {

// Turns the optional month word, or the month in ctx->now, into a range from the month's first day
// to its last and lets qv_list walk it, with live_task keeping only undeleted tasks.
bool live_task(void *, std::int32_t, bool deleted, const cal_entry *e) {
    return !deleted && qv_kind_of(e) == qv_kind::task;
}

bool parse_month(const char *w, int *year, int *month) {
    if (std::strlen(w) != 7 || w[4] != '-')
        return false;
    // The length test above makes indexes 0 to 6 readable; index 4 is left out because it holds
    // the dash.
    for (int i : {0, 1, 2, 3, 5, 6})
        if (w[i] < '0' || w[i] > '9')
            return false;
    *year = (w[0] - '0') * 1000 + (w[1] - '0') * 100 + (w[2] - '0') * 10 + (w[3] - '0');
    *month = (w[5] - '0') * 10 + (w[6] - '0');
    return qv_valid_date(*year, *month, 1);
}

int days_in(int year, int month) {
    int d = 28;
    // Probes upwards from 28: in February 2024 day 29 is valid and 30 is not, so the result is 29.
    while (d < 31 && qv_valid_date(year, month, d + 1))
        ++d;
    return d;
}

int tasks_exec(qv_context *ctx) {
    char *words[1];
    int n = 0;
    int st = qv_split_words(ctx, nullptr, nullptr, words, 1, &n);
    if (st != QV_OK)
        return st;
    int year = ctx->now.year, month = ctx->now.month;
    if (n == 1 && !parse_month(words[0], &year, &month))
        return qv_usage_error(ctx, "\"%s\" is not a month (YYYY-MM)", words[0]);
    return qv_list(ctx, qv_day_of(year, month, 1), qv_day_of(year, month, days_in(year, month)),
                   live_task, nullptr, nullptr);
}

} // namespace

extern const qv_command qv_tasks_entry = {
    .name = "tasks",
    .usage = "[YYYY-MM]",
    .summary = "a month's tasks (default this month) with due day and status",
    .formats = true,
    .exec = tasks_exec,
};

// qv search TEXT [FROM [TO]]: the events, tags and tasks whose text (purpose, label,
// task text, or an event's extension file name) holds TEXT, letter case aside, over the
// whole calendar or the range given.
#include <cstring>

#include "qv/command.h"
#include "qv/listing.h"

namespace {

// True when hay holds the folded needle of length n.
bool holds(const char *hay, const std::uint8_t *needle, std::size_t n) {
    std::size_t len = std::strlen(hay);
    if (n == 0)
        return true;
    for (std::size_t i = 0; i + n <= len; ++i) {
        std::size_t k = 0;
        while (k < n && qv_fold(static_cast<std::uint8_t>(hay[i + k])) == needle[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

struct needle_match {
    const std::uint8_t *needle;
    std::size_t len;
    bool impossible;
};

// A live record whose text (or an event's extension file name) holds the needle.
bool matches(void *data, std::int32_t, bool deleted, const cal_entry *e) {
    const auto *m = static_cast<const needle_match *>(data);
    if (deleted || m->impossible)
        return false;
    bool event = qv_kind_of(e) == qv_kind::event;
    return holds(e->text, m->needle, m->len) || (event && holds(e->ext_file, m->needle, m->len));
}

int search_exec(qv_context *ctx) {
    char *words[4];
    int n = 0;
    int st = qv_split_words(ctx, nullptr, nullptr, words, 3, &n);
    if (st != QV_OK)
        return st;
    if (n == 0)
        return qv_usage_error(ctx, "the text to search for is missing");
    qv_range range{};
    st = qv_parse_range(ctx, n - 1, words + 1, {QV_DAY_MIN, QV_DAY_MAX}, false, &range);
    if (st != QV_OK)
        return st;
    char text[ENT_DATA + 1];
    int missing = 0;
    qv_cp437(words[0], text, sizeof text, &missing);
    std::size_t len = std::strlen(text);
    if (len == 0)
        return qv_usage_error(ctx, "the text to search for is empty");
    std::uint8_t needle[ENT_DATA + 1];
    for (std::size_t i = 0; i < len; ++i)
        needle[i] = qv_fold(static_cast<std::uint8_t>(text[i]));
    // A character the calendar cannot hold is in no record.
    needle_match m{needle, missing > 0 ? 0 : len, missing > 0};
    return qv_list(ctx, range.from, range.to, matches, &m, nullptr);
}

} // namespace

extern const qv_command qv_search_entry = {
    .name = "search",
    .usage = "TEXT [FROM [TO]]",
    .summary = "the items whose text holds TEXT, letter case aside (default all days)",
    .formats = true,
    .exec = search_exec,
};

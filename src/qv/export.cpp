// qv export [FROM [TO]] [-o FILE]: the calendar (the whole of it, or the days from FROM
// to TO) as iCalendar text, on standard output or into FILE, written beside it and
// renamed so that FILE is complete or not there. Every item keeps its UID.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ical/ical.h"
#include "qv/command.h"
#include "qv/ical_files.h"

namespace {

int take_output(void *data, const char *word, const char *next) {
    const char *value = nullptr;
    int used = 0;
    if (std::strcmp(word, "-o") == 0 || std::strcmp(word, "--output") == 0)
        value = next, used = 2;
    else if (std::strncmp(word, "--output=", 9) == 0)
        value = word + 9, used = 1;
    else
        return 0;
    if (!value || !*value) {
        std::fprintf(stderr, "qv export: %s needs a file name\n", word);
        return -1;
    }
    *static_cast<const char **>(data) = value;
    return used;
}

// An extension file's text as a description: UTF-8 as it stands, else read as code
// page 437 (the calendar's own character set); the last line end dropped.
std::string description_of(const std::string &folder, const char *ext_field) {
    std::string name = qv_trimmed(ext_field), text;
    if (name.empty() || !qv_read_ext(folder + "/" + qv_utf8(name.c_str()), &text))
        return std::string();
    if (!ical_valid_utf8(text.data(), text.size()) || text.find('\0') != std::string::npos) {
        std::string bytes;
        for (char ch : text)
            if (ch != '\0')
                bytes += ch;
        text = qv_utf8(bytes.c_str());
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Only what ra3 shows is exported.
bool live(void *, std::int32_t, bool deleted, const cal_entry *) {
    return !deleted;
}

int export_exec(qv_context *ctx) {
    const char *output = nullptr;
    char *words[2];
    int n = 0;
    int st = qv_split_words(ctx, take_output, &output, words, 2, &n);
    if (st != QV_OK)
        return st;
    qv_range range{};
    st = qv_parse_range(ctx, n, words, {QV_DAY_MIN, QV_DAY_MAX}, false, &range);
    if (st != QV_OK)
        return st;
    qv_session s;
    st = qv_open_read(ctx, &s);
    if (st == QV_OK)
        st = qv_load_if(&s, range.from, range.to, live, nullptr);
    if (st != QV_OK) {
        qv_close(&s);
        return st;
    }
    if (output && qv_own_file(&s, output)) {
        qv_close(&s);
        return qv_usage_error(ctx, "%s is one of the calendar's own files", output);
    }
    std::string folder = qv_ext_folder(&s);

    // The years the zone must cover.
    int first_year = 0, last_year = 0;
    for (const qv_record &r : s.records) {
        if (r.deleted || r.day < 0)
            continue;
        int y, m, d;
        qv_day_date(r.day, &y, &m, &d);
        if (first_year == 0 || y < first_year)
            first_year = y;
        if (y > last_year)
            last_year = y;
    }
    if (first_year == 0)
        first_year = last_year = ctx->now.year;

    ical_writer w;
    w.zone = ical_local_zone_name();
    struct tm now {};
    now.tm_year = ctx->now.year - 1900;
    now.tm_mon = ctx->now.month - 1;
    now.tm_mday = ctx->now.day;
    now.tm_hour = ctx->now.hour;
    now.tm_min = ctx->now.minute;
    now.tm_isdst = -1;
    w.stamp = mktime(&now);

    // The text goes out in pieces as it is made.
    qv_beside file;
    std::string why;
    if (output && !qv_beside_open(&file, output, &why)) {
        qv_close(&s);
        qv_say(ctx, "%s cannot be written: %s", output, why.c_str());
        return QV_NONE;
    }
    int fd = output ? file.fd : 1;
    bool failed = false;
    int write_err = 0;
    std::string out;
    auto flush = [&](std::size_t above) {
        if (out.size() > above && !failed) {
            failed = !qv_write_all(fd, out.data(), out.size());
            write_err = errno;
            out.clear();
        }
    };
    ical_write_begin(out, w, first_year, last_year + 1);
    int written = 0;
    for (const qv_record &r : s.records) {
        if (r.deleted)
            continue;
        ical_item it;
        qv_kind k = qv_kind_of(&r.e);
        it.kind = k == qv_kind::event ? ical_kind::event
                  : k == qv_kind::tag ? ical_kind::tag
                                      : ical_kind::task;
        int begin = qv_field_minutes(r.e.begin), end = qv_field_minutes(r.e.end);
        if (r.day < 0 || (k == qv_kind::event && (begin < 0 || begin >= 1440))) {
            qv_say(ctx, "record %ld has no valid %s: not exported", static_cast<long>(r.recno),
                   r.day < 0 ? "date" : "beginning time");
            continue;
        }
        qv_day_date(r.day, &it.year, &it.month, &it.day);
        it.begin = begin;
        it.end = end < 0 ? begin : end; // no end time: a point in time
        it.summary = qv_field_text(r.e.text);
        it.colour = qv_trimmed(r.e.color);
        if (k == qv_kind::task)
            it.status = qv_field_text(r.e.ext_file);
        else if (k == qv_kind::event) {
            it.description = description_of(folder, r.e.ext_file);
            it.ext_name = qv_utf8(qv_trimmed(r.e.ext_file).c_str());
        }
        it.uid = r.id.uid;
        it.instance = r.id.inst;
        ical_write_item(out, w, it);
        flush(1u << 20);
        ++written;
    }
    ical_write_end(out);
    flush(0);
    qv_close(&s);

    if (output) {
        if (failed) {
            why = std::strerror(write_err);
            qv_beside_abort(&file);
        }
        if (failed || !qv_beside_commit(&file, &why)) {
            qv_say(ctx, "%s cannot be written: %s", output, why.c_str());
            return QV_NONE;
        }
        std::printf("%d item%s written to %s\n", written, written == 1 ? "" : "s", output);
    } else if (failed) {
        qv_say(ctx, "standard output cannot be written: %s", std::strerror(write_err));
        return QV_NONE;
    }
    return written > 0 ? QV_OK : QV_NONE;
}

} // namespace

extern const qv_command qv_export_entry = {
    .name = "export",
    .usage = "[FROM [TO]] [-o FILE]",
    .summary = "the calendar as an iCalendar file, on standard output or into FILE",
    .formats = false,
    .exec = export_exec,
};

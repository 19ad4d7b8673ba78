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

// Serves qv_split_words: returns how many words the option used, 0 for an option it does not know,
// or -1 once it has reported the error itself.
int take_output(void *data, const char *word, const char *next) {
    const char *value = nullptr;
    int used = 0;
    if (std::strcmp(word, "-o") == 0 || std::strcmp(word, "--output") == 0)
        value = next, used = 2;
    else if (std::strncmp(word, "--output=", 9) == 0)
        value = word + 9, used = 1;
    else
        return 0;
    // Catches "-o" as the last word, where next is null, as well as an empty name.
    if (!value || !*value) {
        std::fprintf(stderr, "qv export: %s needs a file name\n", word);
        return -1;
    }
    *static_cast<const char **>(data) = value;
    return used;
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
    // Tested before the output is opened, so that an export cannot replace the calendar it is
    // reading.
    if (output && qv_own_file(&s, output)) {
        qv_close(&s);
        return qv_usage_error(ctx, "%s is one of the calendar's own files", output);
    }
    std::string folder = qv_ext_folder(&s);

    // The years the zone must cover.
    int first_year = 0, last_year = 0;
    // Finds the first and last year among the records to be written; 0 in first_year means none
    // found yet.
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
    // With no dated record, the zone is written for the current year.
    if (first_year == 0)
        first_year = last_year = ctx->now.year;

    ical_writer w;
    w.zone = ical_local_zone_name();
    // Taken from the context, so --now also sets the stamp of the items.
    w.stamp = qv_epoch(ctx->now);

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
    // Writes the gathered text once it is longer than the limit given. After a failed write
    // nothing more is sent, and errno is saved at once, before later calls can change it.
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
        // A record that cannot become an item is reported and left out; the export goes on and its
        // exit status does not show it.
        if (!qv_record_item(folder, r, &it)) {
            qv_say(ctx, "record %ld has no valid %s: not exported", static_cast<long>(r.recno),
                   r.day < 0 ? "date" : "beginning time");
            continue;
        }
        ical_write_item(out, w, it);
        // Writing at each mebibyte keeps a large calendar from piling up in memory.
        flush(1u << 20);
        ++written;
    }
    ical_write_end(out);
    // A limit of 0 sends whatever is left, so this must follow the end of the calendar text and
    // come before the file is committed.
    flush(0);
    qv_close(&s);

    if (output) {
        if (failed) {
            why = std::strerror(write_err);
            // The half-written file is given up, and the test below then skips the commit, so FILE
            // is not replaced by a partial calendar.
            qv_beside_abort(&file);
        }
        if (failed || !qv_beside_commit(&file, &why)) {
            qv_say(ctx, "%s cannot be written: %s", output, why.c_str());
            return QV_NONE;
        }
        // Printed only when the calendar went into FILE; on standard output it would end up inside
        // the iCalendar text.
        std::printf("%d item%s written to %s\n", written, written == 1 ? "" : "s", output);
    } else if (failed) {
        qv_say(ctx, "standard output cannot be written: %s", std::strerror(write_err));
        return QV_NONE;
    }
    // An export without items still writes a calendar, but reports QV_NONE.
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

// qv import FILE|- [--dry-run] [--until YYYY-MM-DD] [--rejects FILE]: brings a file's
// events, all-day events and to-dos in as records, all in one commit. Items are matched
// by (UID, instance): one already there is left alone when it is the same and changed
// in place when it is not, so importing a file again adds nothing. What cannot be
// imported is said with its line and reason and kept in the rejects file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ical/ical.h"
#include "qv/command.h"
#include "qv/ical_files.h"
#include "qv/take.h"
#include "store/store.h"

namespace {

// Carries one import from the command line to the closing counts. import_exec fills an import_run,
// with take_option storing the options, and calls run. The input is read and parsed before the
// calendar is opened, and the rejects path is checked before an item is applied. The items then go
// through the qv_take into the session and are committed together, and the rejects file is written
// last, after the session is closed. A dry run takes the same path but opens the calendar for
// reading and skips the commit and the rejects file.
struct import_options {
    bool dry_run = false;
    const char *until = nullptr;
    const char *rejects = nullptr;
};

// Returns how many words were used: 0 for a word that is not an option of import, 1 for a flag or
// "--until=DAY", 2 for "--until DAY", and -1 after reporting a missing value.
int take_option(void *data, const char *word, const char *next) {
    auto *o = static_cast<import_options *>(data);
    if (std::strcmp(word, "--dry-run") == 0) {
        o->dry_run = true;
        return 1;
    }
    // The assignment below tells the two names apart by their third character, so another name
    // added here needs its own case there.
    for (const char *name : {"--until", "--rejects"}) {
        std::size_t n = std::strlen(name);
        const char *value = nullptr;
        int used = 0;
        if (std::strcmp(word, name) == 0)
            value = next, used = 2;
        else if (std::strncmp(word, name, n) == 0 && word[n] == '=')
            value = word + n + 1, used = 1;
        else
            continue;
        // Catches both a missing next word and an empty value such as "--until=".
        if (!value || !*value) {
            std::fprintf(stderr, "qv import: %s needs a value\n", name);
            return -1;
        }
        (name[2] == 'u' ? o->until : o->rejects) = value;
        return used;
    }
    return 0;
}

// The state of one import. run makes take point at s in the same object, so an import_run must not
// be copied or moved after that. ctx, file and shown must be set before run is called.
struct import_run {
    qv_context *ctx = nullptr;
    qv_session s;
    import_options opt;
    const char *file = nullptr; // as named on the command line
    std::string shown;          // as said in messages
    std::string input;
    ical_read_result res;
    qv_take take;

    int run();
};

int import_run::run() {
    std::string why;
    if (!qv_read_input(file, ICAL_MAX_FILE, &input, &why)) {
        qv_say(ctx, "%s cannot be read: %s", shown.c_str(), why.c_str());
        return QV_USAGE;
    }
    qv_day until;
    if (int st = qv_until_day(ctx, opt.until, &until); st != QV_OK)
        return st;
    // The same last day limits the reader here and is passed to qv_take_apply below.
    ical_read_options ro;
    qv_day_date(until, &ro.until_year, &ro.until_month, &ro.until_day);
    res = ical_read(input.data(), input.size(), ro);
    if (!res.ok) {
        qv_say(ctx, "%s: %s; nothing was imported", shown.c_str(), res.error.c_str());
        return QV_NONE;
    }

    int st = opt.dry_run ? qv_open_read(ctx, &s) : qv_open_write(ctx, &s);
    // All days are loaded because items are matched by UID and instance, and the matching record
    // may stand on another date.
    if (st == QV_OK)
        st = qv_load(&s, QV_DAY_MIN, QV_DAY_MAX);
    if (st != QV_OK) {
        qv_close(&s);
        return st;
    }
    // "a.ics" gives "a.ics.rejected.ics". Standard input has no name to build on, so without
    // --rejects the path is empty and no rejects file is written.
    std::string rejects_path =
        opt.rejects
            ? opt.rejects
            : (std::strcmp(file, "-") == 0 ? std::string() : std::string(file) + ".rejected.ics");
    // Never over the file being read, by whatever name.
    struct stat in_st, rej_st;
    // Equal names are enough by themselves; device and inode find the same file under another
    // name. "-" is not looked up, as it means standard input.
    bool same_as_input =
        rejects_path == file || (std::strcmp(file, "-") != 0 && ::stat(file, &in_st) == 0 &&
                                 ::stat(rejects_path.c_str(), &rej_st) == 0 &&
                                 in_st.st_dev == rej_st.st_dev && in_st.st_ino == rej_st.st_ino);
    // This has to wait for the open session, whose file names qv_own_file compares with.
    if (!rejects_path.empty() && (qv_own_file(&s, rejects_path.c_str()) || same_as_input)) {
        qv_close(&s);
        return qv_usage_error(ctx, "the rejects file may not be %s", rejects_path.c_str());
    }
    take.ctx = ctx;
    take.s = &s;
    take.dry_run = opt.dry_run;
    take.shown = shown;
    qv_take_prepare(&take);
    // The flush runs only when applying succeeded. If either fails, the files are undone and
    // nothing is committed.
    if (qv_take_apply(&take, res, input, until) != DB_OK || qv_take_flush(&take) != DB_OK) {
        st = qv_store_failure(&s, "the import");
        qv_take_undo_files(&take);
        qv_close(&s);
        return st;
    }
    const int fresh = take.fresh, changed = take.changed, unchanged = take.unchanged,
              skipped = take.skipped;

    // With nothing new or changed there is no commit, as when the same file is imported twice.
    if (!opt.dry_run && (fresh > 0 || changed > 0) && qv_commit(&s) != DB_OK) {
        st = qv_store_failure(&s, "the import");
        qv_take_undo_files(&take);
        qv_close(&s);
        return st;
    }
    qv_close(&s);

    if (skipped > 0 && !rejects_path.empty()) {
        ical_read_result kept;
        // The time zones go along because the rejected items may refer to them by name.
        kept.timezones = res.timezones;
        kept.rejects = res.rejects;
        // These were turned down while applying, after ical_read had accepted them, so they are
        // not in res.rejects.
        for (std::string &t : take.extra_rejects) {
            ical_reject j;
            j.raw = std::move(t);
            kept.rejects.push_back(std::move(j));
        }
        if (opt.dry_run) {
            std::printf("the skipped items would be written to %s\n", rejects_path.c_str());
        } else if (!qv_write_beside(rejects_path.c_str(), ical_rejects_text(kept), &why)) {
            // The calendar is already committed by now, so this failure is only reported and does
            // not change the exit status.
            qv_say(ctx, "the rejects file %s cannot be written: %s", rejects_path.c_str(),
                   why.c_str());
        } else {
            std::printf("the skipped items are in %s\n", rejects_path.c_str());
        }
    }
    if (take.missing > 0)
        std::printf("%d character%s without a code page 437 form became ?\n", take.missing,
                    take.missing == 1 ? "" : "s");
    if (take.cut > 0)
        std::printf("%d text%s cut to the field's width\n", take.cut, take.cut == 1 ? "" : "s");
    if (take.withdrawn > 0)
        std::printf("%d record%s the file no longer holds cancelled (qv cancelled lists them)\n",
                    take.withdrawn, take.withdrawn == 1 ? "" : "s");
    if (take.kept_cancelled > 0)
        std::printf("%d item%s cancelled in the calendar left cancelled\n", take.kept_cancelled,
                    take.kept_cancelled == 1 ? "" : "s");
    if (opt.dry_run)
        std::printf("dry run: nothing was written\n");
    std::printf("%d new, %d changed, %d unchanged, %d skipped\n", fresh, changed, unchanged,
                skipped);
    // One skipped item is enough for QV_NONE: 5 new and 1 skipped returns it although the 5 are in
    // the calendar.
    return skipped > 0 ? QV_NONE : QV_OK;
}

int import_exec(qv_context *ctx) {
    import_run r;
    r.ctx = ctx;
    char *words[1];
    int n = 0;
    int st = qv_split_words(ctx, take_option, &r.opt, words, 1, &n);
    if (st != QV_OK)
        return st;
    if (n == 0)
        return qv_usage_error(ctx, "the file to import is missing (- reads standard input)");
    r.file = words[0];
    // r.file stays "-" because run compares against it; only messages use the spoken form.
    r.shown = std::strcmp(r.file, "-") == 0 ? "standard input" : r.file;
    return r.run();
}

} // namespace

// A const at namespace scope is private to its file unless declared extern, and the command table
// needs to reach this one.
extern const qv_command qv_import_entry = {
    .name = "import",
    .usage = "FILE|- [--dry-run] [--until DAY] [--rejects FILE]",
    .summary = "bring in an iCalendar file (all or nothing)",
    .formats = false,
    .exec = import_exec,
};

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
#include "store/store.h"

namespace {

// The colour pair TAGS gives a new tag (blue background, light text), for a tag whose
// file names none.
constexpr char IMPORT_TAG_COLOUR[] = "17";
constexpr int IMPORT_TAG_LABEL = 10; // characters of a tag's label

struct import_options {
    bool dry_run = false;
    const char *until = nullptr;
    const char *rejects = nullptr;
};

int take_option(void *data, const char *word, const char *next) {
    auto *o = static_cast<import_options *>(data);
    if (std::strcmp(word, "--dry-run") == 0) {
        o->dry_run = true;
        return 1;
    }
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
        if (!value || !*value) {
            std::fprintf(stderr, "qv import: %s needs a value\n", name);
            return -1;
        }
        (name[2] == 'u' ? o->until : o->rejects) = value;
        return used;
    }
    return 0;
}

// Field text: UTF-8 into code page 437, cut to width characters. *missing counts the
// characters of the kept part that became '?'; *cut is set when the text was longer.
void to_field(const std::string &utf8, int width, char *out, std::size_t n, int *missing,
              bool *cut) {
    std::string flat = utf8;
    for (char &ch : flat)
        if (ch == '\t' || ch == '\n' || ch == '\r')
            ch = ' '; // a field is one line
    std::size_t end = 0;
    int chars = 0;
    while (end < flat.size() && chars < width) {
        end++;
        while (end < flat.size() && (static_cast<unsigned char>(flat[end]) & 0xC0) == 0x80)
            end++;
        chars++;
    }
    *cut = end < flat.size();
    flat.resize(end);
    qv_cp437(flat.c_str(), out, n, missing);
}

// A name the file gives for an extension file: a plain file name of the field's width
// (letters, digits, '.', '_', '-'; not beginning with '.' or '-').
bool ext_name_ok(const std::string &n) {
    if (n.empty() || n.size() > 14 || n[0] == '.' || n[0] == '-')
        return false;
    for (char ch : n)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '.' || ch == '_' || ch == '-'))
            return false;
    return true;
}

bool colour_ok(const std::string &c) {
    return c.size() == 2 && c[0] >= '0' && c[0] <= '7' && c[1] >= '0' && c[1] <= '7';
}

void pad(char *field, std::size_t size, const char *text) {
    std::snprintf(field, size, "%-*.*s", static_cast<int>(size - 1), static_cast<int>(size - 1),
                  text);
}

std::string key_of(const char *uid, const char *inst) {
    std::string k = uid;
    k += '\0';
    k += inst;
    return k;
}

// A description as an extension file holds it: LF line ends, a final line end.
std::string ext_text(const std::string &description) {
    std::string t;
    for (std::size_t i = 0; i < description.size(); i++) {
        if (description[i] == '\r') {
            if (i + 1 < description.size() && description[i + 1] == '\n')
                continue;
            t += '\n';
            continue;
        }
        t += description[i];
    }
    if (!t.empty() && t.back() != '\n')
        t += '\n';
    return t;
}

struct import_run {
    qv_context *ctx = nullptr;
    qv_session s;
    import_options opt;
    const char *file = nullptr; // as named on the command line
    std::string shown;          // as said in messages
    std::string input;
    ical_read_result res;
    std::string ext_folder; // where extension files go; empty when they cannot

    int fresh = 0, changed = 0, unchanged = 0, skipped = 0;
    int missing = 0, cut = 0, kept_cancelled = 0;
    std::vector<std::string> extra_rejects; // component texts of items refused here
    std::unordered_set<int> refused_lines;
    std::unordered_set<std::string> seen;    // identities met in this file
    std::unordered_set<std::string> partial; // UIDs not read or not imported whole
    int withdrawn = 0;                       // records of an item the file no longer has
    std::vector<std::string> made_files;     // extension files this run created

    std::unordered_map<std::string, std::size_t> by_identity; // key -> record index
    std::unordered_map<qv_day, int> events_on;
    std::unordered_map<qv_day, std::string> tag_on; // the live tag's identity key
    std::unordered_map<int, int> tasks_in;          // year * 12 + month

    int run();
    void refuse(const ical_item &it, const std::string &reason);
    bool make_entry(const ical_item &it, const qv_record *old, cal_entry *e);
    bool ext_name_for(const ical_item &it, const qv_record *old, char *name, std::size_t n);
    void count_room(const cal_entry &e, qv_day d, int step, const std::string &key);
    const char *no_room(const cal_entry &e, qv_day d, const std::string &key);
    void undo_files();
};

void import_run::refuse(const ical_item &it, const std::string &reason) {
    qv_say(ctx, "%s:%d: %s", shown.c_str(), it.line, reason.c_str());
    skipped++;
    partial.insert(it.uid);
    if (refused_lines.insert(it.line).second)
        extra_rejects.push_back(ical_component_text(input.data(), input.size(), it.line));
}

void import_run::count_room(const cal_entry &e, qv_day d, int step, const std::string &key) {
    switch (qv_kind_of(&e)) {
    case qv_kind::event:
        events_on[d] += step;
        break;
    case qv_kind::tag:
        if (step > 0)
            tag_on[d] = key;
        else
            tag_on.erase(d);
        break;
    case qv_kind::task: {
        int y, m, dd;
        qv_day_date(d, &y, &m, &dd);
        tasks_in[y * 12 + m] += step;
        break;
    }
    }
}

// Why the day (or month) of e has no room for it, or nullptr.
const char *import_run::no_room(const cal_entry &e, qv_day d, const std::string &key) {
    switch (qv_kind_of(&e)) {
    case qv_kind::event:
        return events_on[d] >= EVT_MAX ? "the day holds the most events a day may hold" : nullptr;
    case qv_kind::tag: {
        auto it = tag_on.find(d);
        return it != tag_on.end() && it->second != key ? "the day already has a tag" : nullptr;
    }
    case qv_kind::task: {
        int y, m, dd;
        qv_day_date(d, &y, &m, &dd);
        return tasks_in[y * 12 + m] >= TASK_MAX ? "the month holds the most tasks a month may hold"
                                                : nullptr;
    }
    }
    return nullptr;
}

// The extension file for an item's description: the record's own when it holds the
// same text, else a new one named from the item (never another's file, never through
// a link). The name into name; false when the description cannot be kept.
bool import_run::ext_name_for(const ical_item &it, const qv_record *old, char *name,
                              std::size_t n) {
    const std::string text = ext_text(it.description);
    if (old) {
        std::string current = qv_trimmed(old->e.ext_file), content;
        if (!current.empty() &&
            qv_read_ext(ext_folder + "/" + qv_utf8(current.c_str()), &content) && content == text) {
            std::snprintf(name, n, "%s", current.c_str());
            return true;
        }
    }
    // The name the file gives, then names made from the item.
    for (int salt = ext_name_ok(it.ext_name) ? -1 : 0; salt < 64; salt++) {
        char candidate[16];
        if (salt < 0) {
            std::snprintf(candidate, sizeof candidate, "%s", it.ext_name.c_str());
        } else {
            std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(salt);
            for (const std::string *p : {&it.uid, &it.instance, &text})
                for (unsigned char ch : *p)
                    h = (h ^ ch) * 16777619u;
            std::snprintf(candidate, sizeof candidate, "qv%08x.txt", h);
        }
        std::string path = ext_folder + "/" + candidate;
        std::string content;
        if (qv_read_ext(path, &content)) {
            if (content == text) {
                std::snprintf(name, n, "%s", candidate);
                return true;
            }
            continue; // another's file
        }
        if (opt.dry_run) {
            std::snprintf(name, n, "%s", candidate);
            return true;
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            qv_say(ctx, "%s:%d: the description cannot be kept in %s: %s", shown.c_str(), it.line,
                   path.c_str(), std::strerror(errno));
            return false;
        }
        bool ok = qv_write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
        int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(path.c_str());
            qv_say(ctx, "%s:%d: the description cannot be kept in %s: %s", shown.c_str(), it.line,
                   path.c_str(), std::strerror(err));
            return false;
        }
        made_files.push_back(path);
        std::snprintf(name, n, "%s", candidate);
        return true;
    }
    return false;
}

// The record for an item; old is the record it replaces (its colour and extension file
// are kept where the file gives none). False when the item cannot be a record.
bool import_run::make_entry(const ical_item &it, const qv_record *old, cal_entry *e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", it.year, it.month, it.day);
    pad(e->date, sizeof e->date, buf);
    int m = 0;
    bool c = false;
    char text[sizeof e->text];
    switch (it.kind) {
    case ical_kind::event: {
        std::snprintf(buf, sizeof buf, "%02d%02d", it.begin / 60, it.begin % 60);
        pad(e->begin, sizeof e->begin, buf);
        std::snprintf(buf, sizeof buf, "%02d%02d", it.end / 60, it.end % 60);
        pad(e->end, sizeof e->end, buf);
        to_field(it.summary, sizeof e->text - 1, text, sizeof text, &m, &c);
        pad(e->text, sizeof e->text, text);
        char ext[sizeof e->ext_file] = "";
        if (!it.description.empty()) {
            if (ext_folder.empty()) {
                ext[0] = '\0';
            } else if (!ext_name_for(it, old, ext, sizeof ext)) {
                ext[0] = '\0';
            }
        } else if (ext_name_ok(it.ext_name)) {
            std::snprintf(ext, sizeof ext, "%s", it.ext_name.c_str()); // a name without a file
        } else if (old) {
            std::snprintf(ext, sizeof ext, "%s", qv_trimmed(old->e.ext_file).c_str());
        }
        pad(e->ext_file, sizeof e->ext_file, ext);
        const char *colour = colour_ok(it.colour) ? it.colour.c_str() : old ? old->e.color : "  ";
        pad(e->color, sizeof e->color, colour);
        break;
    }
    case ical_kind::tag:
        pad(e->begin, sizeof e->begin, "TAGS");
        pad(e->end, sizeof e->end, "TAGS");
        to_field(it.summary, IMPORT_TAG_LABEL, text, sizeof text, &m, &c);
        pad(e->text, sizeof e->text, text);
        pad(e->ext_file, sizeof e->ext_file, "");
        pad(e->color, sizeof e->color,
            colour_ok(it.colour) ? it.colour.c_str()
            : old                ? old->e.color
                                 : IMPORT_TAG_COLOUR);
        break;
    case ical_kind::task: {
        pad(e->begin, sizeof e->begin, "TASK");
        pad(e->end, sizeof e->end, "TASK");
        to_field(it.summary, sizeof e->text - 1, text, sizeof text, &m, &c);
        pad(e->text, sizeof e->text, text);
        int m2 = 0;
        bool c2 = false;
        char status[sizeof e->ext_file];
        to_field(it.status, sizeof e->ext_file - 1, status, sizeof status, &m2, &c2);
        pad(e->ext_file, sizeof e->ext_file, status);
        pad(e->color, sizeof e->color, "  ");
        m += m2;
        c = c || c2;
        break;
    }
    }
    missing += m;
    cut += c ? 1 : 0;
    return true;
}

bool same_entry(const cal_entry &a, const cal_entry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void import_run::undo_files() {
    for (const std::string &p : made_files)
        ::unlink(p.c_str());
    made_files.clear();
}

int import_run::run() {
    std::string why;
    if (!qv_read_input(file, ICAL_MAX_FILE, &input, &why)) {
        qv_say(ctx, "%s cannot be read: %s", shown.c_str(), why.c_str());
        return QV_USAGE;
    }
    qv_day until;
    if (opt.until) {
        if (!qv_parse_day(opt.until, ctx->now, &until))
            return qv_usage_error(ctx, "--until takes a day (YYYY-MM-DD, today or tomorrow)");
    } else {
        // Two years after today (28 February for a 29th).
        int day = ctx->now.month == 2 && ctx->now.day == 29 ? 28 : ctx->now.day;
        until = qv_day_of(ctx->now.year + 2, ctx->now.month, day);
    }
    ical_read_options ro;
    qv_day_date(until, &ro.until_year, &ro.until_month, &ro.until_day);
    res = ical_read(input.data(), input.size(), ro);
    if (!res.ok) {
        qv_say(ctx, "%s: %s; nothing was imported", shown.c_str(), res.error.c_str());
        return QV_NONE;
    }

    int st = opt.dry_run ? qv_open_read(ctx, &s) : qv_open_write(ctx, &s);
    if (st == QV_OK)
        st = qv_load(&s, QV_DAY_MIN, QV_DAY_MAX);
    if (st != QV_OK) {
        qv_close(&s);
        return st;
    }
    std::string rejects_path =
        opt.rejects
            ? opt.rejects
            : (std::strcmp(file, "-") == 0 ? std::string() : std::string(file) + ".rejected.ics");
    // Never over the file being read, by whatever name.
    struct stat in_st, rej_st;
    bool same_as_input =
        rejects_path == file || (std::strcmp(file, "-") != 0 && ::stat(file, &in_st) == 0 &&
                                 ::stat(rejects_path.c_str(), &rej_st) == 0 &&
                                 in_st.st_dev == rej_st.st_dev && in_st.st_ino == rej_st.st_ino);
    if (!rejects_path.empty() && (qv_own_file(&s, rejects_path.c_str()) || same_as_input)) {
        qv_close(&s);
        return qv_usage_error(ctx, "the rejects file may not be %s", rejects_path.c_str());
    }
    ext_folder = qv_ext_folder(&s);
    struct stat st_dir;
    if (::stat(ext_folder.c_str(), &st_dir) != 0 || !S_ISDIR(st_dir.st_mode)) {
        qv_say(ctx, "the extension directory %s is not there: descriptions are not kept",
               ext_folder.c_str());
        ext_folder.clear();
    }

    for (std::size_t i = 0; i < s.records.size(); i++) {
        const qv_record &r = s.records[i];
        if (r.replaced)
            continue;
        by_identity[key_of(r.id.uid, r.id.inst)] = i;
        if (!r.deleted && r.day >= 0)
            count_room(r.e, r.day, 1, key_of(r.id.uid, r.id.inst));
    }

    for (const ical_reject &j : res.rejects)
        qv_say(ctx, "%s:%d: %s", shown.c_str(), j.line, j.reason.c_str());
    skipped += static_cast<int>(res.rejects.size());
    for (const ical_reject &j : res.rejects)
        partial.insert(j.uid);
    for (const ical_note &n : res.notes) {
        qv_say(ctx, "%s:%d: %s", shown.c_str(), n.line, n.text.c_str());
        if (!n.uid.empty())
            partial.insert(n.uid);
    }

    for (const ical_item &it : res.items) {
        if (!qv_valid_date(it.year, it.month, it.day)) {
            refuse(it, "the date lies outside the calendar's years");
            continue;
        }
        if (it.uid.size() > static_cast<std::size_t>(UID_MAX) ||
            it.instance.size() > static_cast<std::size_t>(INST_MAX)) {
            refuse(it, "the UID (at most " + std::to_string(UID_MAX) +
                           " bytes) or its instance key (" + std::to_string(INST_MAX) +
                           ") is too long");
            continue;
        }
        qv_day d = qv_day_of(it.year, it.month, it.day);
        std::string key = key_of(it.uid.c_str(), it.instance.c_str());
        if (!seen.insert(key).second) {
            refuse(it, "another item of the file has the same UID " + it.uid);
            continue;
        }
        auto found = by_identity.find(key);
        const qv_record *old = found == by_identity.end() ? nullptr : &s.records[found->second];
        if (old && old->deleted) {
            ++unchanged; // cancelled in the calendar: it stays so
            ++kept_cancelled;
            continue;
        }
        cal_entry e;
        std::memset(&e, 0, sizeof e);
        int missing_before = missing, cut_before = cut;
        make_entry(it, old, &e);
        if (old && same_entry(e, old->e)) {
            ++unchanged;
            missing = missing_before, cut = cut_before; // counted when it came in
            continue;
        }
        bool moves = !old || old->day != d || qv_kind_of(&old->e) != qv_kind_of(&e);
        if (moves) {
            if (const char *why_not = no_room(e, d, key)) {
                missing = missing_before, cut = cut_before;
                refuse(it, why_not);
                continue;
            }
        }
        int rc;
        std::int32_t recno = 0;
        if (old) {
            if (opt.dry_run)
                rc = DB_OK;
            else
                rc = qv_change(&s, old->recno, &e, &recno);
            if (moves) {
                count_room(old->e, old->day, -1, key);
                count_room(e, d, 1, key);
            }
            ++changed;
        } else {
            ent_identity id;
            std::snprintf(id.uid, sizeof id.uid, "%s", it.uid.c_str());
            std::snprintf(id.inst, sizeof id.inst, "%s", it.instance.c_str());
            rc = opt.dry_run ? DB_OK : qv_append(&s, &e, &id, &recno);
            count_room(e, d, 1, key);
            ++fresh;
        }
        if (rc != DB_OK) {
            st = qv_store_failure(&s, "the import");
            undo_files();
            qv_close(&s);
            return st;
        }
    }

    // A record of an item the file holds, under an instance the file no longer gives (an
    // occurrence taken out, a day less), up to the until day: cancelled.
    std::unordered_set<std::string> file_uids;
    for (const ical_item &it : res.items)
        file_uids.insert(it.uid);
    for (const qv_record &r : s.records) {
        if (r.deleted || r.replaced || r.day < 0 || r.day > until || !file_uids.count(r.id.uid) ||
            partial.count(r.id.uid) || seen.count(key_of(r.id.uid, r.id.inst)))
            continue;
        if (!opt.dry_run && qv_cancel(&s, r.recno) != DB_OK) {
            st = qv_store_failure(&s, "the import");
            undo_files();
            qv_close(&s);
            return st;
        }
        ++withdrawn;
        ++changed;
    }

    if (!opt.dry_run && (fresh > 0 || changed > 0) && qv_commit(&s) != DB_OK) {
        st = qv_store_failure(&s, "the import");
        undo_files();
        qv_close(&s);
        return st;
    }
    qv_close(&s);

    if (skipped > 0 && !rejects_path.empty()) {
        ical_read_result kept;
        kept.timezones = res.timezones;
        kept.rejects = res.rejects;
        for (std::string &t : extra_rejects) {
            ical_reject j;
            j.raw = std::move(t);
            kept.rejects.push_back(std::move(j));
        }
        if (opt.dry_run) {
            std::printf("the skipped items would be written to %s\n", rejects_path.c_str());
        } else if (!qv_write_beside(rejects_path.c_str(), ical_rejects_text(kept), &why)) {
            qv_say(ctx, "the rejects file %s cannot be written: %s", rejects_path.c_str(),
                   why.c_str());
        } else {
            std::printf("the skipped items are in %s\n", rejects_path.c_str());
        }
    }
    if (missing > 0)
        std::printf("%d character%s without a code page 437 form became ?\n", missing,
                    missing == 1 ? "" : "s");
    if (cut > 0)
        std::printf("%d text%s cut to the field's width\n", cut, cut == 1 ? "" : "s");
    if (withdrawn > 0)
        std::printf("%d record%s the file no longer holds cancelled (qv cancelled lists them)\n",
                    withdrawn, withdrawn == 1 ? "" : "s");
    if (kept_cancelled > 0)
        std::printf("%d item%s cancelled in the calendar left cancelled\n", kept_cancelled,
                    kept_cancelled == 1 ? "" : "s");
    if (opt.dry_run)
        std::printf("dry run: nothing was written\n");
    std::printf("%d new, %d changed, %d unchanged, %d skipped\n", fresh, changed, unchanged,
                skipped);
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
    r.shown = std::strcmp(r.file, "-") == 0 ? "standard input" : r.file;
    return r.run();
}

} // namespace

extern const qv_command qv_import_entry = {
    .name = "import",
    .usage = "FILE|- [--dry-run] [--until DAY] [--rejects FILE]",
    .summary = "bring in an iCalendar file (all or nothing)",
    .formats = false,
    .exec = import_exec,
};

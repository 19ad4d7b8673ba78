// Items read from iCalendar text taken into the calendar (qv/take.h).
#include "qv/take.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/ical_files.h"
#include "store/store.h"

namespace {

// The colour pair TAGS gives a new tag (blue background, light text), for a tag whose
// text names none.
constexpr char IMPORT_TAG_COLOUR[] = "17";
constexpr int IMPORT_TAG_LABEL = 10; // characters of a tag's label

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

void refuse(qv_take *t, const ical_item &it, const std::string &reason) {
    qv_say(t->ctx, "%s:%d: %s", t->shown.c_str(), it.line, reason.c_str());
    t->skipped++;
    t->partial.insert(it.uid);
    if (t->refused_lines.insert(it.line).second)
        t->extra_rejects.push_back(
            ical_component_text(t->input->data(), t->input->size(), it.line));
}

void count_room(qv_take *t, const cal_entry &e, qv_day d, int step, const std::string &key) {
    switch (qv_kind_of(&e)) {
    case qv_kind::event:
        t->events_on[d] += step;
        break;
    case qv_kind::tag:
        if (step > 0)
            t->tag_on[d] = key;
        else
            t->tag_on.erase(d);
        break;
    case qv_kind::task: {
        int y, m, dd;
        qv_day_date(d, &y, &m, &dd);
        t->tasks_in[y * 12 + m] += step;
        break;
    }
    }
}

// Why the day (or month) of e has no room for it, or nullptr.
const char *no_room(qv_take *t, const cal_entry &e, qv_day d, const std::string &key) {
    switch (qv_kind_of(&e)) {
    case qv_kind::event:
        return t->events_on[d] >= EVT_MAX ? "the day holds the most events a day may hold"
                                          : nullptr;
    case qv_kind::tag: {
        auto it = t->tag_on.find(d);
        return it != t->tag_on.end() && it->second != key ? "the day already has a tag" : nullptr;
    }
    case qv_kind::task: {
        int y, m, dd;
        qv_day_date(d, &y, &m, &dd);
        return t->tasks_in[y * 12 + m] >= TASK_MAX
                   ? "the month holds the most tasks a month may hold"
                   : nullptr;
    }
    }
    return nullptr;
}

// The extension file for an item's description: the record's own when it holds the
// same text, else a new one named from the item (never another's file, never through
// a link). The name into name; false when the description cannot be kept.
bool ext_name_for(qv_take *t, const ical_item &it, const qv_record *old, char *name,
                  std::size_t n) {
    const std::string text = qv_ext_text(it.description);
    if (old) {
        std::string current = qv_trimmed(old->e.ext_file), content;
        if (!current.empty() &&
            qv_read_ext(t->ext_folder + "/" + qv_utf8(current.c_str()), &content) &&
            content == text) {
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
        std::string path = t->ext_folder + "/" + candidate;
        std::string content;
        if (qv_read_ext(path, &content)) {
            if (content == text) {
                std::snprintf(name, n, "%s", candidate);
                return true;
            }
            continue; // another's file
        }
        if (t->dry_run) {
            std::snprintf(name, n, "%s", candidate);
            return true;
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            qv_say(t->ctx, "%s:%d: the description cannot be kept in %s: %s", t->shown.c_str(),
                   it.line, path.c_str(), std::strerror(errno));
            return false;
        }
        bool ok = qv_write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
        int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(path.c_str());
            qv_say(t->ctx, "%s:%d: the description cannot be kept in %s: %s", t->shown.c_str(),
                   it.line, path.c_str(), std::strerror(err));
            return false;
        }
        t->made_files.push_back(path);
        std::snprintf(name, n, "%s", candidate);
        return true;
    }
    return false;
}

// The record for an item; old is the record it replaces (its colour and extension file
// are kept where the item names none). ext: an event's extension file name, nullptr for
// the one the item or old names. *missing and *cut count what did not fit.
void fill_entry(const ical_item &it, const qv_record *old, const char *ext_given, cal_entry *e,
                int *missing, bool *cut) {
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
        if (ext_given) {
            std::snprintf(ext, sizeof ext, "%s", ext_given);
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
    *missing = m;
    *cut = c;
}

// The record for an item, its description kept in an extension file when there is one.
void make_entry(qv_take *t, const ical_item &it, const qv_record *old, cal_entry *e) {
    char ext[sizeof e->ext_file] = "";
    bool own_ext = it.kind == ical_kind::event && !it.description.empty();
    if (own_ext && !t->ext_folder.empty() && !ext_name_for(t, it, old, ext, sizeof ext))
        ext[0] = '\0';
    int m = 0;
    bool c = false;
    fill_entry(it, old, own_ext ? ext : nullptr, e, &m, &c);
    t->missing += m;
    t->cut += c ? 1 : 0;
}

bool same_entry(const cal_entry &a, const cal_entry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

void qv_take_undo_files(qv_take *t) {
    for (const std::string &p : t->made_files)
        ::unlink(p.c_str());
    t->made_files.clear();
}

std::string qv_take_key(const char *uid, const char *inst) {
    std::string k = uid;
    k += '\0';
    k += inst;
    return k;
}

std::string qv_ext_text(const std::string &description) {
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

void qv_item_entry(const ical_item &it, const qv_record *old, cal_entry *e) {
    std::memset(e, 0, sizeof *e);
    int m = 0;
    bool c = false;
    fill_entry(it, old, nullptr, e, &m, &c);
}

void qv_take_prepare(qv_take *t) {
    t->ext_folder = qv_ext_folder(t->s);
    struct stat st_dir;
    if (::stat(t->ext_folder.c_str(), &st_dir) != 0 || !S_ISDIR(st_dir.st_mode)) {
        qv_say(t->ctx, "the extension directory %s is not there: descriptions are not kept",
               t->ext_folder.c_str());
        t->ext_folder.clear();
    }
    t->by_identity.clear();
    t->events_on.clear();
    t->tag_on.clear();
    t->tasks_in.clear();
    for (std::size_t i = 0; i < t->s->records.size(); i++) {
        const qv_record &r = t->s->records[i];
        if (r.replaced)
            continue;
        std::string key = qv_take_key(r.id.uid, r.id.inst);
        t->by_identity[key] = i;
        if (!r.deleted && r.day >= 0)
            count_room(t, r.e, r.day, 1, key);
    }
}

int qv_take_apply(qv_take *t, const ical_read_result &res, const std::string &input, qv_day until) {
    t->input = &input;
    t->seen.clear();
    t->refused_lines.clear();
    for (const ical_reject &j : res.rejects) {
        qv_say(t->ctx, "%s:%d: %s", t->shown.c_str(), j.line, j.reason.c_str());
        t->partial.insert(j.uid);
    }
    t->skipped += static_cast<int>(res.rejects.size());
    for (const ical_note &n : res.notes) {
        qv_say(t->ctx, "%s:%d: %s", t->shown.c_str(), n.line, n.text.c_str());
        if (!n.uid.empty())
            t->partial.insert(n.uid);
    }

    for (const ical_item &it : res.items) {
        if (!qv_valid_date(it.year, it.month, it.day)) {
            refuse(t, it, "the date lies outside the calendar's years");
            continue;
        }
        if (it.uid.size() > static_cast<std::size_t>(UID_MAX) ||
            it.instance.size() > static_cast<std::size_t>(INST_MAX)) {
            refuse(t, it,
                   "the UID (at most " + std::to_string(UID_MAX) + " bytes) or its instance key (" +
                       std::to_string(INST_MAX) + ") is too long");
            continue;
        }
        qv_day d = qv_day_of(it.year, it.month, it.day);
        std::string key = qv_take_key(it.uid.c_str(), it.instance.c_str());
        if (!t->seen.insert(key).second) {
            refuse(t, it, "another item of the file has the same UID " + it.uid);
            continue;
        }
        auto found = t->by_identity.find(key);
        const qv_record *old =
            found == t->by_identity.end() ? nullptr : &t->s->records[found->second];
        if (old && old->deleted) {
            ++t->unchanged; // cancelled in the calendar: it stays so
            ++t->kept_cancelled;
            continue;
        }
        cal_entry e;
        std::memset(&e, 0, sizeof e);
        int missing_before = t->missing, cut_before = t->cut;
        make_entry(t, it, old, &e);
        if (old && same_entry(e, old->e)) {
            ++t->unchanged;
            t->missing = missing_before, t->cut = cut_before; // counted when it came in
            continue;
        }
        bool moves = !old || old->day != d || qv_kind_of(&old->e) != qv_kind_of(&e);
        if (moves) {
            if (const char *why_not = no_room(t, e, d, key)) {
                t->missing = missing_before, t->cut = cut_before;
                refuse(t, it, why_not);
                continue;
            }
        }
        int rc = DB_OK;
        std::int32_t recno = 0;
        if (old) {
            if (moves) {
                count_room(t, old->e, old->day, -1, key);
                count_room(t, e, d, 1, key);
            }
            if (old->recno == 0) {
                // Taken in earlier in this run and not yet written: it takes the new text.
                qv_record &p = t->s->records[found->second];
                p.e = e;
                p.day = d;
            } else if (!t->dry_run) {
                rc = qv_change(t->s, old->recno, &e, &recno);
            }
            ++t->changed;
        } else {
            ent_identity id;
            std::snprintf(id.uid, sizeof id.uid, "%s", it.uid.c_str());
            std::snprintf(id.inst, sizeof id.inst, "%s", it.instance.c_str());
            count_room(t, e, d, 1, key);
            ++t->fresh;
            // Known from now on, to what this session takes in next; appended by
            // qv_take_flush (record number 0 until then).
            qv_record added{};
            added.e = e;
            added.id = id;
            added.day = d;
            t->by_identity[key] = t->s->records.size();
            if (!t->dry_run)
                t->appends.push_back(t->s->records.size());
            t->s->records.push_back(added);
        }
        if (rc != DB_OK)
            return rc;
    }

    // A record of an item the text holds, under an instance the text no longer gives (an
    // occurrence taken out, a day less), up to the until day: cancelled.
    std::unordered_set<std::string> uids;
    for (const ical_item &it : res.items)
        uids.insert(it.uid);
    for (qv_record &r : t->s->records) {
        if (r.deleted || r.replaced || r.day < 0 || r.day > until || !uids.count(r.id.uid) ||
            t->partial.count(r.id.uid) || t->seen.count(qv_take_key(r.id.uid, r.id.inst)))
            continue;
        if (!t->dry_run && r.recno != 0) { // one still to append is cancelled there
            int rc = qv_cancel(t->s, r.recno);
            if (rc != DB_OK)
                return rc;
        }
        r.deleted = true;
        count_room(t, r.e, r.day, -1, qv_take_key(r.id.uid, r.id.inst));
        ++t->withdrawn;
        ++t->changed;
    }
    return DB_OK;
}

int qv_take_flush(qv_take *t) {
    // In key order, equal keys in the order taken: a month's records then lie together
    // in the file, and the index keeps equal keys as they came.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(t->appends.size());
    for (std::size_t i : t->appends) {
        char key[ENT_KEY];
        entry_key(&t->s->records[i].e, key);
        order.emplace_back(std::string(key, ENT_KEY), i);
    }
    t->appends.clear();
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[key, i] : order) {
        qv_record &r = t->s->records[i];
        std::int32_t recno = 0;
        int rc = qv_append(t->s, &r.e, &r.id, &recno);
        if (rc == DB_OK && r.deleted)
            rc = qv_cancel(t->s, recno);
        if (rc != DB_OK)
            return rc;
        r.recno = recno;
    }
    return DB_OK;
}

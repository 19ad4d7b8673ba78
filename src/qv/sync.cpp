// qv sync DIR: keeps the calendar and a vdir (a folder of NAME.ics files, one item each,
// as vdirsyncer keeps in step with a CalDAV server) in step, both ways.
//
// What was last sent and taken is kept per UID in NAME.syn beside the pair (a dBASE III
// table: UID, file name, a hash of the file's text and one of the item's records as
// they stood then). A change on either side is what differs from that, by content; one
// on both sides keeps both versions. Files are written as a temporary file in DIR,
// synced and renamed, DIR synced; then the new state is written whole as NAME.syn.new
// (synced) carrying the next sync generation, the calendar's changes are committed
// together with that generation (kept in the identity table, under the pair's journal),
// and NAME.syn.new is renamed over NAME.syn. The journal's commit point so decides which
// state is in force: the next sync takes NAME.syn.new when its generation is the
// calendar's (the commit went through) and removes it otherwise. A sync cut short at any
// point leaves the two sides agreeing where it got to, and an item whose file and records
// agree is taken as in step, so the next sync finishes the work without a duplicate.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ical/ical.h"
#include "platform/fileops.h"
#include "qv/command.h"
#include "qv/ical_files.h"
#include "qv/take.h"
#include "store/store.h"

namespace {

// NAME.syn's layout and rows: platform/calendar_files.h.
constexpr int SYNC_FILE_LEN = cal_sync_fields[1].width;
constexpr int SYNC_SEEN_LEN = cal_sync_fields[4].width;
constexpr const pair_field *sync_fields = cal_sync_fields;
constexpr int SYNC_FIELDS = CAL_SYNC_FIELDS;
constexpr int SYNC_ROW = CAL_SYNC_ROW;
static_assert(CAL_UID_LEN + SYNC_FILE_LEN + 16 + 16 + SYNC_SEEN_LEN == SYNC_ROW, "the row");
constexpr std::size_t SYNC_BATCH = 32; // files written at once are synced with their file system
constexpr const char *SYNC_DIR_ROW = CAL_SYNC_DIR_ROW;
constexpr const char *SYNC_GEN = CAL_SYNC_GEN;
constexpr char PENDING_SUFFIX[] = ".new";
constexpr char CONFLICT_PREFIX[] = "CONFLICT ";
constexpr std::size_t SAFE_NAME_MAX = 100; // longest UID used as a file name

struct sync_row {
    std::string uid, file;
    std::uint64_t fhash = 0, lhash = 0;
    std::string seen; // the file's inode, size and change time when its hash was taken
};

struct vdir_file {
    std::string name, text;
    std::string seen;    // inode, size, change and modification time
    bool loaded = false; // text and hash read
    std::uint64_t hash = 0;
    bool parsed = false;
    ical_read_result res;
    bool claimed = false; // matched to an item
    bool gone = false;    // removed by this sync
};

// One UID: its row, its file and its records.
struct sync_item {
    std::string uid;
    int row = -1;                             // index in rows
    int file = -1;                            // index in files
    std::vector<std::size_t> live, cancelled; // indexes in s.records
    bool blocked = false;                     // its file is there but cannot be read: left as it is
    bool hashed = false;                      // lhash taken from the records
    std::uint64_t lhash = 0;
};

std::uint64_t fnv(const void *data, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
std::uint64_t fnv(const std::string &s, std::uint64_t h = 14695981039346656037ull) {
    return fnv(s.data(), s.size(), h);
}

std::string hex64(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::uint64_t unhex64(const std::string &s) {
    return std::strtoull(s.c_str(), nullptr, 16);
}

// A UID that can stand as a file name as it is.
bool name_safe(const std::string &uid) {
    if (uid.empty() || uid.size() > SAFE_NAME_MAX || uid[0] == '.' || uid[0] == '-')
        return false;
    for (char ch : uid)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '@' || ch == '.' || ch == '_' || ch == '-' || ch == '+'))
            return false;
    return true;
}

// A temporary file this program left in DIR when it was killed: NAME.ics.PID.tmp, its
// process gone.
bool stale_temporary(const char *n) {
    std::size_t len = std::strlen(n);
    if (len < 10 || std::strcmp(n + len - 4, ".tmp") != 0)
        return false;
    std::string head(n, len - 4);
    std::size_t dot = head.rfind('.');
    if (dot == std::string::npos || dot + 1 == head.size() || dot < 4 ||
        head.compare(dot - 4, 4, ".ics") != 0)
        return false;
    for (std::size_t i = dot + 1; i < head.size(); ++i)
        if (head[i] < '0' || head[i] > '9')
            return false;
    long pid = std::strtol(head.c_str() + dot + 1, nullptr, 10);
    return pid > 0 && pid != static_cast<long>(getpid()) &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool vdir_name(const char *n) {
    std::size_t len = std::strlen(n);
    return n[0] != '.' && len > 4 && len <= static_cast<std::size_t>(SYNC_FILE_LEN) &&
           std::strcmp(n + len - 4, ".ics") == 0;
}

// What tells that a file is the same as when it was last read: its inode, size, and the
// change time the system sets on every write and rename (no program can set it back).
std::string seen_key(const struct stat &st) {
    char buf[SYNC_SEEN_LEN + 1];
    std::snprintf(buf, sizeof buf, "%llx:%llx:%llx.%lx:%llx.%lx",
                  static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec,
                  static_cast<unsigned long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    return buf;
}

struct sync_options {
    const char *until = nullptr;
};

int take_option(void *data, const char *word, const char *next) {
    auto *o = static_cast<sync_options *>(data);
    const char *value = nullptr;
    int used = 0;
    if (std::strcmp(word, "--until") == 0)
        value = next, used = 2;
    else if (std::strncmp(word, "--until=", 8) == 0)
        value = word + 8, used = 1;
    else
        return 0;
    if (!value || !*value) {
        std::fprintf(stderr, "qv sync: --until needs a value\n");
        return -1;
    }
    o->until = value;
    return used;
}

struct sync_run {
    qv_context *ctx = nullptr;
    qv_session s;
    std::string dir, state_path, folder;
    std::uint64_t dir_key = 0;
    qv_day until = 0;
    ical_read_options ro;
    std::time_t stamp = 0;

    std::vector<sync_row> rows;
    std::vector<vdir_file> files;
    std::unordered_map<std::string, std::size_t> file_by_name;
    std::vector<sync_item> items;
    std::unordered_map<std::string, std::size_t> item_by_uid;
    qv_take take;
    std::unordered_map<std::string, std::string> heads; // calendar beginnings by years
    struct pending_write {
        std::string name, tmp, text;
    };
    std::vector<pending_write> pending;
    std::unordered_set<std::string> reserved; // names of files being written

    int sent_new = 0, sent_changed = 0, sent_deleted = 0;
    int took_new = 0, took_changed = 0, took_deleted = 0, conflicts = 0;
    bool local_change = false;

    int run(const char *dir_arg, const sync_options &opt);
    bool load_state();
    bool settle_pending();
    bool stage_state(bool *staged);
    bool finish_state();
    bool scan_dir();
    void group();
    sync_item &item_of(const std::string &uid);
    const ical_read_result &parsed(vdir_file &f);
    std::string canonical(const qv_record &r);
    std::string canonical(const ical_item &it, const qv_record *old);
    std::uint64_t local_hash(sync_item &it);
    bool agrees(vdir_file &f, const sync_item &it);
    std::vector<ical_edit> edits_for(const sync_item &it, vdir_file &base);
    int align_days(const sync_item &it, vdir_file &f);
    std::string fresh_text(const sync_item &it);
    std::string new_name(const std::string &uid);
    bool load(vdir_file &f);
    bool write_file(const std::string &name, const std::string &text);
    bool flush_writes();
    bool remove_file(const std::string &name);
    int take_file(vdir_file &f, const std::string &shown);
};

sync_item &sync_run::item_of(const std::string &uid) {
    auto it = item_by_uid.find(uid);
    if (it != item_by_uid.end())
        return items[it->second];
    item_by_uid[uid] = items.size();
    items.push_back(sync_item{});
    items.back().uid = uid;
    return items.back();
}

// Reads a file's text and hash once. False when it cannot be read (said).
bool sync_run::load(vdir_file &f) {
    if (f.loaded)
        return true;
    std::string path = dir + "/" + f.name;
    int got = qv_read_plain(path, ICAL_MAX_FILE, &f.text);
    if (got == QV_PLAIN_LONG)
        qv_say(ctx, "%s is longer than an item may be: left alone", path.c_str());
    if (got != QV_PLAIN_READ)
        return false;
    f.hash = fnv(f.text);
    f.loaded = true;
    return true;
}

const ical_read_result &sync_run::parsed(vdir_file &f) {
    if (!f.parsed) {
        load(f);
        f.res = ical_read(f.text.data(), f.text.size(), ro);
        f.parsed = true;
    }
    return f.res;
}

// The sync generation a state file's DIR row carries (0 for none, or no such file).
std::uint32_t state_generation(const std::string &path) {
    dbf_file *d = nullptr;
    if (fs_ops->is_link(path.c_str()) == 1 || dbf_open(path.c_str(), &d) != DB_OK)
        return 0;
    std::uint8_t data[SYNC_ROW + 1];
    std::uint8_t deleted = 0;
    std::int32_t count = 0;
    std::uint32_t g = 0;
    if (dbf_count(d, &count) == DB_OK && count > 0 &&
        dbf_read(d, 1, data, sizeof data, &deleted) == DB_OK) {
        std::string seen(reinterpret_cast<const char *>(data) + CAL_UID_LEN + SYNC_FILE_LEN + 32,
                         SYNC_SEEN_LEN);
        g = cal_sync_generation(seen.c_str(), SYNC_GEN);
    }
    dbf_close(d);
    return g;
}

// A state written by a sync that ended before renaming it: in force when the calendar
// committed its generation, else never committed and removed.
bool sync_run::settle_pending() {
    std::string pending = state_path + PENDING_SUFFIX;
    if (::access(pending.c_str(), F_OK) != 0 && fs_ops->is_link(pending.c_str()) != 1)
        return true;
    std::uint32_t g = state_generation(pending);
    bool ok = g != 0 && g == uid_sync_generation()
                  ? fs_ops->rename(pending.c_str(), state_path.c_str()) == 0
                  : fs_ops->remove(pending.c_str()) == 0;
    if (ok && fs_ops->sync_dir(state_path.c_str()) == 0)
        return true;
    qv_say(ctx, "%s cannot be settled: %s", pending.c_str(), std::strerror(errno));
    return false;
}

bool sync_run::load_state() {
    rows.clear();
    if (!settle_pending())
        return false;
    if (::access(state_path.c_str(), F_OK) != 0)
        return true;
    dbf_file *d = nullptr;
    if (dbf_open(state_path.c_str(), &d) != DB_OK) {
        qv_say(ctx, "%s cannot be read (error %u): remove it to start the pairing again",
               state_path.c_str(), static_cast<unsigned>(db_error));
        return false;
    }
    std::int32_t count = 0;
    dbf_count(d, &count);
    std::uint8_t data[SYNC_ROW + 1];
    bool ours = false;
    for (std::int32_t r = 1; r <= count; ++r) {
        std::uint8_t deleted = 0;
        if (dbf_read(d, r, data, sizeof data, &deleted) != DB_OK) {
            qv_say(ctx, "%s cannot be read (error %u): remove it to start the pairing again",
                   state_path.c_str(), static_cast<unsigned>(db_error));
            dbf_close(d);
            return false;
        }
        auto field = [&](int at, int width) {
            std::string v(reinterpret_cast<const char *>(data) + at,
                          static_cast<std::size_t>(width));
            while (!v.empty() && v.back() == ' ')
                v.pop_back();
            return v;
        };
        sync_row row;
        row.uid = field(0, CAL_UID_LEN);
        row.file = field(CAL_UID_LEN, SYNC_FILE_LEN);
        row.fhash = unhex64(field(CAL_UID_LEN + SYNC_FILE_LEN, 16));
        row.lhash = unhex64(field(CAL_UID_LEN + SYNC_FILE_LEN + 16, 16));
        row.seen = field(CAL_UID_LEN + SYNC_FILE_LEN + 32, SYNC_SEEN_LEN);
        if (r == 1) {
            ours = row.uid.empty() && row.file == SYNC_DIR_ROW && row.fhash == dir_key;
            if (!ours)
                break;
            continue;
        }
        if (!deleted && !row.uid.empty())
            rows.push_back(row);
    }
    dbf_close(d);
    if (!ours && count > 0)
        qv_say(ctx, "the calendar was last synced with another folder: items on both sides are "
                    "matched by UID, and none is taken as deleted");
    return true;
}

// Writes the state as it stands after this sync into NAME.syn.new, with the next sync
// generation, which the running change of the calendar takes too; *staged false when the
// state is as it was (nothing written).
bool sync_run::stage_state(bool *staged) {
    *staged = false;
    std::vector<sync_row> now;
    for (sync_item &it : items) {
        if (it.blocked && it.row >= 0) {
            now.push_back(rows[static_cast<std::size_t>(it.row)]); // as it was
            continue;
        }
        if (it.file < 0 || files[static_cast<std::size_t>(it.file)].gone)
            continue;
        sync_row r;
        r.uid = it.uid;
        r.file = files[static_cast<std::size_t>(it.file)].name;
        r.fhash = files[static_cast<std::size_t>(it.file)].hash;
        r.lhash = local_hash(it);
        r.seen = files[static_cast<std::size_t>(it.file)].seen;
        now.push_back(r);
    }
    std::sort(now.begin(), now.end(),
              [](const sync_row &a, const sync_row &b) { return a.uid < b.uid; });
    std::vector<sync_row> was = rows;
    std::sort(was.begin(), was.end(),
              [](const sync_row &a, const sync_row &b) { return a.uid < b.uid; });
    bool same = now.size() == was.size() && ::access(state_path.c_str(), F_OK) == 0;
    for (std::size_t i = 0; same && i < now.size(); ++i)
        same = now[i].uid == was[i].uid && now[i].file == was[i].file &&
               now[i].fhash == was[i].fhash && now[i].lhash == was[i].lhash &&
               now[i].seen == was[i].seen;
    if (same)
        return true;
    std::vector<std::uint8_t> data((now.size() + 1) * SYNC_ROW);
    auto put = [&](std::size_t at, const sync_row &r) {
        char *p = reinterpret_cast<char *>(data.data()) + at * SYNC_ROW;
        dbf_fill_field(p, 'l', CAL_UID_LEN, r.uid.c_str());
        dbf_fill_field(p + CAL_UID_LEN, 'l', SYNC_FILE_LEN, r.file.c_str());
        dbf_fill_field(p + CAL_UID_LEN + SYNC_FILE_LEN, 'l', 16, hex64(r.fhash).c_str());
        dbf_fill_field(p + CAL_UID_LEN + SYNC_FILE_LEN + 16, 'l', 16, hex64(r.lhash).c_str());
        dbf_fill_field(p + CAL_UID_LEN + SYNC_FILE_LEN + 32, 'l', SYNC_SEEN_LEN, r.seen.c_str());
    };
    std::uint32_t next = uid_sync_generation() == UINT32_MAX ? 1 : uid_sync_generation() + 1;
    sync_row head;
    head.file = SYNC_DIR_ROW;
    head.fhash = dir_key;
    head.seen = SYNC_GEN + std::to_string(next);
    put(0, head);
    for (std::size_t i = 0; i < now.size(); ++i)
        put(i + 1, now[i]);
    std::string pending = state_path + PENDING_SUFFIX;
    if (dbf_create(pending.c_str(), sync_fields, SYNC_FIELDS, data.data(),
                   static_cast<std::int32_t>(now.size() + 1)) != DB_OK) {
        qv_say(ctx, "%s cannot be written (error %u): the next sync finds the two sides in step",
               pending.c_str(), static_cast<unsigned>(db_error));
        return false;
    }
    if (uid_set_sync_generation(next) != DB_OK) {
        qv_say(ctx,
               "the sync generation cannot be kept (error %u): the next sync finds the two "
               "sides in step",
               static_cast<unsigned>(db_error));
        return false;
    }
    *staged = true;
    return true;
}

// After the commit: the staged state in force.
bool sync_run::finish_state() {
    std::string pending = state_path + PENDING_SUFFIX;
    if (fs_ops->rename(pending.c_str(), state_path.c_str()) == 0 &&
        fs_ops->sync_dir(state_path.c_str()) == 0)
        return true;
    qv_say(ctx, "%s cannot be renamed (%s): the next sync takes it", pending.c_str(),
           std::strerror(errno));
    return false;
}

// Every NAME.ics of DIR (not hidden, a regular file, not a link); read when needed.
bool sync_run::scan_dir() {
    DIR *d = ::opendir(dir.c_str());
    if (!d) {
        qv_say(ctx, "%s cannot be read: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    std::vector<std::string> stale;
    while (struct dirent *e = ::readdir(d)) {
        if (vdir_name(e->d_name))
            names.push_back(e->d_name);
        else if (stale_temporary(e->d_name))
            stale.push_back(e->d_name);
    }
    for (const std::string &n : stale)
        fs_ops->remove((dir + "/" + n).c_str());
    std::sort(names.begin(), names.end());
    files.reserve(names.size() + 64);
    file_by_name.reserve(names.size() + 64);
    int dfd = ::dirfd(d);
    for (const std::string &n : names) {
        struct stat st;
        if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue; // a link, not a file, or gone meanwhile
        vdir_file f;
        f.name = n;
        f.seen = seen_key(st);
        file_by_name[n] = files.size();
        files.push_back(std::move(f));
    }
    ::closedir(d);
    return true;
}

// The items: every UID of the records, the rows and the files.
void sync_run::group() {
    items.clear();
    item_by_uid.clear();
    items.reserve(s.records.size() + files.size() + 16);
    item_by_uid.reserve(s.records.size() + files.size() + 16);
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        const qv_record &r = s.records[i];
        if (r.replaced || !r.id.uid[0])
            continue;
        sync_item &it = item_of(r.id.uid);
        (r.deleted ? it.cancelled : it.live).push_back(i);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        sync_item &it = item_of(rows[i].uid);
        it.row = static_cast<int>(i);
        auto f = file_by_name.find(rows[i].file);
        if (f == file_by_name.end() || files[f->second].claimed)
            continue;
        vdir_file &vf = files[f->second];
        if (!vf.loaded && !rows[i].seen.empty() && vf.seen == rows[i].seen)
            vf.hash = rows[i].fhash; // untouched since it was read: its text is the same
        else if (!load(vf)) {
            it.blocked = true;
            continue;
        }
        it.file = static_cast<int>(f->second);
        vf.claimed = true;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        vdir_file &f = files[i];
        if (f.claimed || !load(f))
            continue;
        const ical_read_result &res = parsed(f);
        std::string uid;
        if (!res.items.empty())
            uid = res.items.front().uid;
        else if (!res.rejects.empty())
            uid = res.rejects.front().uid;
        if (uid.empty()) {
            qv_say(ctx, "%s/%s holds no item that can be taken in: left alone", dir.c_str(),
                   f.name.c_str());
            continue;
        }
        sync_item &it = item_of(uid);
        if (it.file >= 0) {
            qv_say(ctx, "%s/%s holds the UID %s of %s too: left alone", dir.c_str(), f.name.c_str(),
                   uid.c_str(), files[static_cast<std::size_t>(it.file)].name.c_str());
            continue;
        }
        it.file = static_cast<int>(i);
        f.claimed = true;
    }
}

// What the calendar keeps of a record, to tell a change: instance, fields (not an
// event's extension file name) and the description, as its extension file holds it.
std::string canonical_of(const qv_record &r, const std::string &description) {
    std::string c = r.id.inst;
    c += '\0';
    c.append(r.e.date, 8);
    c.append(r.e.begin, 4);
    c.append(r.e.end, 4);
    c.append(r.e.text, 40);
    c.append(r.e.color, 2);
    if (qv_kind_of(&r.e) == qv_kind::task)
        c.append(r.e.ext_file, 14);
    c += '\0';
    return c + description;
}

std::string sync_run::canonical(const qv_record &r) {
    std::string ext = qv_trimmed(r.e.ext_file), text;
    if (qv_kind_of(&r.e) == qv_kind::event && !folder.empty() && !ext.empty() &&
        qv_read_ext(folder + "/" + qv_utf8(ext.c_str()), &text))
        return canonical_of(r, qv_ext_text(text));
    return canonical_of(r, std::string());
}

// The same for an item as taking it in would make its record.
std::string sync_run::canonical(const ical_item &it, const qv_record *old) {
    qv_record r{};
    if (old)
        r = *old;
    qv_item_entry(it, old, &r.e);
    std::snprintf(r.id.inst, sizeof r.id.inst, "%s", it.instance.c_str());
    bool desc = it.kind == ical_kind::event && !folder.empty() && !it.description.empty();
    return canonical_of(r, desc ? qv_ext_text(it.description) : std::string());
}

std::uint64_t sync_run::local_hash(sync_item &it) {
    if (it.hashed)
        return it.lhash;
    std::vector<std::string> parts;
    parts.reserve(it.live.size());
    for (std::size_t i : it.live)
        parts.push_back(canonical(s.records[i]));
    std::sort(parts.begin(), parts.end());
    std::uint64_t h = fnv("", 0);
    for (const std::string &p : parts) {
        h = fnv(p, h);
        h = fnv("\x1e", 1, h);
    }
    it.hashed = true;
    it.lhash = h;
    return h;
}

// True when taking the file in would change none of the item's records.
bool sync_run::agrees(vdir_file &f, const sync_item &it) {
    const ical_read_result &res = parsed(f);
    if (!res.ok || !res.rejects.empty())
        return false;
    std::unordered_map<std::string, const qv_record *> by_inst;
    for (std::size_t i : it.live)
        by_inst[s.records[i].id.inst] = &s.records[i];
    std::size_t met = 0;
    for (const ical_item &x : res.items) {
        auto r = by_inst.find(x.instance);
        if (r == by_inst.end() || canonical(x, r->second) != canonical(*r->second))
            return false;
        ++met;
    }
    return met == by_inst.size();
}

// The edits that bring the file's text to the records: a changed occurrence (or the
// item itself), an occurrence no longer there.
std::vector<ical_edit> sync_run::edits_for(const sync_item &it, vdir_file &base) {
    const ical_read_result &res = parsed(base);
    std::unordered_map<std::string, const ical_item *> in_file, days;
    std::unordered_map<std::string, bool> spans; // an occurrence of more than one day
    for (const ical_item &x : res.items) {
        days[x.instance] = &x;
        std::size_t plus = x.instance.find('+');
        if (plus == std::string::npos)
            in_file[x.instance] = &x;
        else
            spans[x.instance.substr(0, plus)] = true;
    }
    std::vector<ical_edit> edits;
    std::unordered_map<std::string, bool> here, edited;
    // The records come in day order: the first day of an occurrence that differs from the
    // file gives its text (an edit of any of its days is the item's).
    for (std::size_t i : it.live) {
        const qv_record &r = s.records[i];
        std::string inst = r.id.inst;
        std::size_t plus = inst.find('+');
        std::string occurrence = inst.substr(0, plus);
        if (plus != std::string::npos) {
            auto f = days.find(inst);
            if (edited.count(occurrence) || f == days.end() ||
                canonical(*f->second, &r) == canonical(r))
                continue;
        } else {
            here[inst] = true;
            auto f = in_file.find(inst);
            if (f != in_file.end() && canonical(*f->second, &r) == canonical(r))
                continue;
        }
        ical_edit e;
        e.instance = occurrence;
        e.times = plus == std::string::npos && !spans.count(inst);
        if (!qv_record_item(folder, r, &e.item))
            continue;
        edited[occurrence] = true;
        edits.push_back(std::move(e));
    }
    for (const auto &f : in_file) {
        if (f.first.empty() || here.count(f.first))
            continue;
        ical_edit e;
        e.instance = f.first;
        e.removed = true;
        edits.push_back(std::move(e));
    }
    std::sort(edits.begin(), edits.end(),
              [](const ical_edit &a, const ical_edit &b) { return a.instance < b.instance; });
    return edits;
}

// An item spread over days (an all-day item, an event across midnight) has one text: when
// one of its days was changed here, the other days take that day's text too, so that the
// calendar's days agree with the file written from it. DB_OK or the store's failure.
int sync_run::align_days(const sync_item &it, vdir_file &f) {
    const ical_read_result &res = parsed(f);
    std::unordered_map<std::string, const ical_item *> days;
    for (const ical_item &x : res.items)
        days[x.instance] = &x;
    std::map<std::string, std::vector<std::size_t>> by; // occurrence: its days' records
    for (std::size_t i : it.live)
        by[std::string(s.records[i].id.inst).substr(0, std::string(s.records[i].id.inst).find('+'))]
            .push_back(i);
    for (auto &[occurrence, recs] : by) {
        if (recs.size() < 2)
            continue;
        const qv_record *source = nullptr;
        for (std::size_t i : recs) {
            auto d = days.find(s.records[i].id.inst);
            if (d == days.end() ||
                canonical(*d->second, &s.records[i]) != canonical(s.records[i])) {
                source = &s.records[i];
                break;
            }
        }
        if (!source)
            continue;
        const std::string text(source->e.text);
        for (std::size_t i : recs) {
            qv_record &r = s.records[i];
            if (&r == source || text == r.e.text)
                continue;
            cal_entry e = r.e;
            std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
            std::int32_t now = 0;
            if (int db = qv_change(&s, r.recno, &e, &now); db != DB_OK)
                return db;
            r.e = e;
            local_change = true;
        }
    }
    return DB_OK;
}

// A new file's text for an item: a calendar of its records.
std::string sync_run::fresh_text(const sync_item &it) {
    // The records by occurrence (the instance without its day suffix), in day order.
    std::map<std::string, std::vector<ical_item>> by;
    int first = 0, last = 0;
    for (std::size_t i : it.live) {
        ical_item x;
        if (!qv_record_item(folder, s.records[i], &x))
            continue;
        if (first == 0 || x.year < first)
            first = x.year;
        last = std::max(last, x.year);
        by[x.instance.substr(0, x.instance.find('+'))].push_back(std::move(x));
    }
    // One occurrence's records (the days of an item that spans days) as one item.
    auto whole = [](std::vector<ical_item> &parts) {
        std::sort(parts.begin(), parts.end(), [](const ical_item &a, const ical_item &b) {
            qv_day da = qv_day_of(a.year, a.month, a.day), db = qv_day_of(b.year, b.month, b.day);
            return da != db ? da < db : a.begin < b.begin;
        });
        ical_item x = parts.front();
        const ical_item &end = parts.back();
        x.end_days = qv_day_of(end.year, end.month, end.day) - qv_day_of(x.year, x.month, x.day);
        if (x.end_days > 0)
            x.end = end.end;
        x.instance.clear();
        return x;
    };
    ical_writer w;
    w.zone = ical_local_zone_name();
    w.stamp = stamp;
    std::string &head = heads[std::to_string(first) + "-" + std::to_string(last)];
    if (head.empty())
        ical_write_begin(head, w, first, last);
    std::string out = head;
    if (by.empty()) {
        ical_write_end(out);
        return out;
    }
    ical_item master = whole(by.begin()->second);
    if (by.size() == 1) {
        ical_write_item(out, w, master);
        ical_write_end(out);
        return out;
    }
    // Occurrences of a repeating item without its file: the first with the others as
    // RDATEs, each of them an override of its own.
    const char *comp = master.kind == ical_kind::task ? "VTODO" : "VEVENT";
    char buf[32];
    ical_stamp(buf, sizeof buf, stamp);
    ical_write_line(out, "BEGIN", comp, false);
    ical_write_line(out, "UID", it.uid, true);
    ical_write_line(out, "DTSTAMP", buf, false);
    for (auto g = std::next(by.begin()); g != by.end(); ++g)
        ical_write_line(out, g->first.size() == 8 ? "RDATE;VALUE=DATE" : "RDATE", g->first, false);
    ical_write_core(out, w, master, true);
    ical_write_line(out, "END", comp, false);
    for (auto g = std::next(by.begin()); g != by.end(); ++g) {
        ical_item x = whole(g->second);
        ical_write_line(out, "BEGIN", comp, false);
        ical_write_line(out, "UID", it.uid, true);
        ical_write_line(out, "DTSTAMP", buf, false);
        ical_write_line(out, g->first.size() == 8 ? "RECURRENCE-ID;VALUE=DATE" : "RECURRENCE-ID",
                        g->first, false);
        ical_write_core(out, w, x, true);
        ical_write_line(out, "END", comp, false);
    }
    ical_write_end(out);
    return out;
}

std::string sync_run::new_name(const std::string &uid) {
    if (name_safe(uid)) {
        std::string n = uid + ".ics";
        if (!file_by_name.count(n) && !reserved.count(n) &&
            ::access((dir + "/" + n).c_str(), F_OK) != 0)
            return n;
    }
    for (;;) {
        char id[CAL_ID_LEN + 1];
        cal_random_id(id);
        std::string n = std::string(id) + ".ics";
        if (!file_by_name.count(n) && !reserved.count(n) &&
            ::access((dir + "/" + n).c_str(), F_OK) != 0)
            return n;
    }
}

// Writes DIR/name as a temporary file in DIR; flush_writes syncs it and renames it over
// name.
bool sync_run::write_file(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    std::string tmp = path + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    int fd = fs_ops->create(tmp.c_str());
    bool ok = fd >= 0 && fs_ops->truncate(fd, 0) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        long w = fs_ops->write(fd, text.data() + done, text.size() - done);
        ok = w > 0;
        if (ok)
            done += static_cast<std::size_t>(w);
    }
    int err = errno;
    if (fd >= 0 && fs_ops->close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        fs_ops->remove(tmp.c_str());
        qv_say(ctx, "%s cannot be written: %s", path.c_str(), std::strerror(err));
        return false;
    }
    pending.push_back({name, tmp, text});
    reserved.insert(name);
    return true;
}

// The written files synced (each, or a large batch with its file system at once), then
// renamed into place.
bool sync_run::flush_writes() {
    bool ok = true;
    int err = 0;
    if (pending.size() >= SYNC_BATCH) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dfd >= 0 && ::syncfs(dfd) == 0;
        err = errno;
        if (dfd >= 0)
            ::close(dfd);
    } else {
        for (const pending_write &p : pending) {
            int fd = fs_ops->open_rw(p.tmp.c_str());
            ok = fd >= 0 && fs_ops->sync(fd) == 0;
            err = errno;
            if (fd >= 0)
                fs_ops->close(fd);
            if (!ok)
                break;
        }
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const pending_write &p = pending[i];
        std::string path = dir + "/" + p.name;
        if (ok && fs_ops->rename(p.tmp.c_str(), path.c_str()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            qv_say(ctx, "%s cannot be written: %s", path.c_str(), std::strerror(err));
            for (std::size_t j = i; j < pending.size(); ++j)
                fs_ops->remove(pending[j].tmp.c_str());
            break;
        }
        auto f = file_by_name.find(p.name);
        std::size_t at;
        if (f == file_by_name.end()) {
            at = files.size();
            file_by_name[p.name] = at;
            files.push_back(vdir_file{});
            files.back().name = p.name;
        } else {
            at = f->second;
        }
        vdir_file &vf = files[at];
        vf.text = p.text;
        vf.hash = fnv(p.text);
        vf.loaded = true;
        vf.parsed = false;
        vf.gone = false;
        vf.claimed = true;
        struct stat st;
        vf.seen = ::lstat(path.c_str(), &st) == 0 ? seen_key(st) : std::string();
    }
    pending.clear();
    reserved.clear();
    return ok;
}

bool sync_run::remove_file(const std::string &name) {
    std::string path = dir + "/" + name;
    if (fs_ops->remove(path.c_str()) != 0 && errno != ENOENT) {
        qv_say(ctx, "%s cannot be removed: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    auto f = file_by_name.find(name);
    if (f != file_by_name.end())
        files[f->second].gone = true;
    return true;
}

// Takes a file's items in, as the import command does. DB_OK or the store's failure.
int sync_run::take_file(vdir_file &f, const std::string &shown) {
    take.shown = shown;
    const ical_read_result &res = parsed(f);
    if (!res.ok) {
        qv_say(ctx, "%s: %s; not taken in", shown.c_str(), res.error.c_str());
        ++take.skipped;
        return DB_OK;
    }
    local_change = true;
    return qv_take_apply(&take, res, f.text, until);
}

int sync_run::run(const char *dir_arg, const sync_options &opt) {
    struct stat st;
    if (::stat(dir_arg, &st) != 0 || !S_ISDIR(st.st_mode))
        return qv_usage_error(ctx, "%s is not a folder", dir_arg);
    char real[PATH_MAX];
    if (!::realpath(dir_arg, real))
        return qv_usage_error(ctx, "%s cannot be found: %s", dir_arg, std::strerror(errno));
    dir = real;
    dir_key = fnv(dir);
    if (int st = qv_until_day(ctx, opt.until, &until); st != QV_OK)
        return st;
    qv_day_date(until, &ro.until_year, &ro.until_month, &ro.until_day);
    stamp = qv_epoch(ctx->now);

    int rc = qv_open_write(ctx, &s);
    if (rc == QV_OK)
        rc = qv_load(&s, QV_DAY_MIN, QV_DAY_MAX);
    if (rc != QV_OK) {
        qv_close(&s);
        return rc;
    }
    char home[PATH_MAX];
    if (::realpath(s.home, home) && dir == home) {
        qv_close(&s);
        return qv_usage_error(ctx, "the data folder cannot be the vdir");
    }
    state_path = std::string(s.home) + "/" + s.name + ".syn";
    if (!load_state() || !scan_dir()) {
        qv_close(&s);
        return QV_NONE;
    }
    take.ctx = ctx;
    take.s = &s;
    qv_take_prepare(&take);
    folder = take.ext_folder;
    group();

    // What happened on each side since the last sync, and what is done about it.
    enum class act { take, restore_take, cancel, send_changed, send_new, remove, conflict };
    std::vector<std::pair<std::string, act>> plan;
    for (sync_item &it : items) {
        if (it.blocked)
            continue;
        const sync_row *row = it.row >= 0 ? &rows[static_cast<std::size_t>(it.row)] : nullptr;
        vdir_file *f = it.file >= 0 ? &files[static_cast<std::size_t>(it.file)] : nullptr;
        bool live = !it.live.empty();
        bool none = false;
        act a = act::take;
        if (row) {
            bool there_changed = f && f->hash != row->fhash;
            bool here_changed = live && local_hash(it) != row->lhash;
            if (!f)
                none = !live, a = here_changed ? act::send_new : act::cancel;
            else if (!live && !there_changed)
                // Removed here; a file that never gave a record (nothing in it can be
                // taken in) is not the calendar's to remove.
                none = row->lhash == fnv("", 0), a = act::remove;
            else if (!live)
                a = it.cancelled.empty() ? act::take : act::restore_take;
            else if (there_changed && here_changed)
                none = agrees(*f, it), a = act::conflict;
            else if (there_changed)
                a = act::take;
            else if (here_changed)
                a = act::send_changed;
            else
                none = true;
        } else if (f) {
            if (!live)
                a = it.cancelled.empty() ? act::take : act::restore_take;
            else
                none = agrees(*f, it), a = act::conflict;
        } else {
            none = !live, a = act::send_new;
        }
        if (!none)
            plan.emplace_back(it.uid, a);
    }

    // The calendar's side first, all pending until the commit.
    int db = DB_OK;
    std::vector<std::pair<std::string, std::string>> copies; // conflict copies: UID, text
    for (const auto &[uid, a] : plan) {
        if (db != DB_OK)
            break;
        sync_item &it = items[item_by_uid[uid]];
        vdir_file *f = it.file >= 0 ? &files[static_cast<std::size_t>(it.file)] : nullptr;
        std::string shown = f ? dir + "/" + f->name : it.uid;
        int before = take.fresh + take.changed;
        switch (a) {
        case act::restore_take:
            for (std::size_t r : it.cancelled) {
                if ((db = qv_restore(&s, s.records[r].recno)) != DB_OK)
                    break;
                s.records[r].deleted = false;
            }
            local_change = true;
            qv_take_prepare(&take);
            if (db == DB_OK)
                db = take_file(*f, shown);
            ++took_changed;
            break;
        case act::take:
            db = take_file(*f, shown);
            if (take.fresh + take.changed > before)
                ++(it.row >= 0 || !it.cancelled.empty() ? took_changed : took_new);
            break;
        case act::cancel:
            for (std::size_t r : it.live) {
                if ((db = qv_cancel(&s, s.records[r].recno)) != DB_OK)
                    break;
                s.records[r].deleted = true;
            }
            local_change = true;
            ++took_deleted;
            break;
        case act::conflict: {
            std::string suffix = "-conflict-" + hex64(f->hash).substr(0, 8);
            std::string cuid = it.uid.substr(0, UID_MAX - suffix.size()) + suffix;
            vdir_file copy;
            load(*f);
            copy.text = ical_renamed(f->text, cuid, CONFLICT_PREFIX);
            db = take_file(copy, shown);
            copies.emplace_back(cuid, copy.text);
            ++conflicts;
            qv_say(ctx,
                   "%s was changed on both sides: the calendar's version stays, the other is "
                   "taken in as %s",
                   it.uid.c_str(), cuid.c_str());
            break;
        }
        case act::send_changed:
            if (f)
                db = align_days(it, *f);
            break;
        default:
            break;
        }
    }
    if (db == DB_OK)
        db = qv_take_flush(&take);
    if (db != DB_OK) {
        int st = qv_store_failure(&s, "the sync");
        qv_take_undo_files(&take);
        qv_close(&s);
        return st;
    }
    // The records as they stand now, pending changes included, to write the files from.
    if (local_change) {
        if (qv_load(&s, QV_DAY_MIN, QV_DAY_MAX) != QV_OK) {
            qv_take_undo_files(&take);
            qv_close(&s);
            return QV_UNREADABLE;
        }
        for (vdir_file &f : files)
            f.claimed = false;
        group();
    }

    // The vdir's side: conflict copies first (the other version is on the disk before
    // the calendar's is written over it), then the changed and new files, the removals;
    // then DIR synced.
    bool ok = true;
    std::unordered_map<std::string, std::string> names_written;
    for (const auto &[cuid, text] : copies) {
        sync_item &c = item_of(cuid);
        std::string name =
            c.file >= 0 ? files[static_cast<std::size_t>(c.file)].name : new_name(cuid);
        if (!(ok = write_file(name, text)))
            break;
        names_written[cuid] = name;
    }
    ok = ok && flush_writes();
    for (const auto &[cuid, name] : names_written)
        item_of(cuid).file = static_cast<int>(file_by_name[name]);
    names_written.clear();
    std::vector<std::string> removals;
    for (const auto &[uid, a] : plan) {
        if (!ok)
            break;
        sync_item &it = item_of(uid);
        vdir_file *f = it.file >= 0 ? &files[static_cast<std::size_t>(it.file)] : nullptr;
        if (a == act::remove) {
            removals.push_back(f->name);
            continue;
        }
        if (a == act::send_new || (a == act::conflict && f == nullptr)) {
            std::string name =
                it.row >= 0 ? rows[static_cast<std::size_t>(it.row)].file : new_name(uid);
            if (!vdir_name(name.c_str()) || file_by_name.count(name))
                name = new_name(uid);
            ok = write_file(name, fresh_text(it));
            names_written[uid] = name;
            ++sent_new;
            continue;
        }
        if (a != act::send_changed && a != act::conflict)
            continue;
        std::vector<ical_edit> edits = edits_for(it, *f);
        if (edits.empty())
            continue;
        std::string text, why;
        if (!load(*f) || !ical_merge(f->text, edits, stamp, &text, &why))
            text = fresh_text(it);
        std::string name = f->name;
        ok = write_file(name, text);
        if (a == act::send_changed)
            ++sent_changed;
    }
    ok = ok && flush_writes();
    for (const auto &[uid, name] : names_written)
        if (file_by_name.count(name))
            item_of(uid).file = static_cast<int>(file_by_name[name]);
    for (const std::string &name : removals) {
        if (!ok)
            break;
        ok = remove_file(name);
        ++sent_deleted;
    }
    if (ok && fs_ops->sync_dir((dir + "/.").c_str()) != 0) {
        qv_say(ctx, "%s cannot be synced: %s", dir.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        qv_take_undo_files(&take);
        qv_close(&s);
        return QV_NONE;
    }
    bool staged = false;
    bool saved = stage_state(&staged);
    if ((local_change || staged) && qv_commit(&s) != DB_OK) {
        int st = qv_store_failure(&s, "the sync");
        qv_take_undo_files(&take);
        if (staged)
            fs_ops->remove((state_path + PENDING_SUFFIX).c_str());
        qv_close(&s);
        return st;
    }
    if (staged)
        saved = finish_state() && saved;
    qv_close(&s);
    if (take.missing > 0)
        std::printf("%d character%s without a code page 437 form became ?\n", take.missing,
                    take.missing == 1 ? "" : "s");
    if (take.cut > 0)
        std::printf("%d text%s cut to the field's width\n", take.cut, take.cut == 1 ? "" : "s");
    std::printf("sent %d new, %d changed, %d deleted; took %d new, %d changed, %d deleted; "
                "%d conflict%s\n",
                sent_new, sent_changed, sent_deleted, took_new, took_changed, took_deleted,
                conflicts, conflicts == 1 ? "" : "s");
    return saved && take.skipped == 0 ? QV_OK : QV_NONE;
}

int sync_exec(qv_context *ctx) {
    sync_options opt;
    char *words[1];
    int n = 0;
    int st = qv_split_words(ctx, take_option, &opt, words, 1, &n);
    if (st != QV_OK)
        return st;
    if (n == 0)
        return qv_usage_error(ctx, "the vdir folder to sync with is missing");
    sync_run r;
    r.ctx = ctx;
    return r.run(words[0], opt);
}

} // namespace

extern const qv_command qv_sync_entry = {
    .name = "sync",
    .usage = "DIR [--until DAY]",
    .summary = "keep the calendar and a vdir (one .ics file per item) in step, both ways",
    .formats = false,
    .exec = sync_exec,
};

// The calendar of a qv run (qv/session.h): file names from the data folder rule, the
// consistent read beside a running ra3, the writing session under the lock and journal.
#include "qv/session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "store/store.h"

namespace {

constexpr int READ_TRIES = 1000;        // looks at a writer's journal before giving up
constexpr long READ_PAUSE_NS = 5000000; // between them: 5 ms, 5 s in all
constexpr int INDEX_WALK_DAYS = 62;     // shorter ranges are read through the index

// A look at what tells a reader that a commit happened: the lock file's journal state
// and the three files' identity, size and change time.
struct file_look {
    bool present;
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};
struct calendar_look {
    db_lock_look lock;
    file_look lck, files[3];
};

file_look look_at(const char *path) {
    file_look l{};
    struct stat st {};
    if (::stat(path, &st) != 0)
        return l;
    l.present = true;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.size = st.st_size;
    l.mtime = st.st_mtim;
    return l;
}

bool same_file_look(const file_look &a, const file_look &b) {
    return a.present == b.present && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

calendar_look look_at_calendar(const qv_session *s) {
    calendar_look l{};
    db_peek_lock(s->lck_name, &l.lock);
    l.lck = look_at(s->lck_name);
    l.files[0] = look_at(s->dbf_name);
    l.files[1] = look_at(s->ndx_name);
    l.files[2] = look_at(s->uid_name);
    return l;
}

// No commit between the two looks. With a lock file at both: the same file, no change
// being written, the same change counter (every change written into the files raises
// it). Otherwise the files themselves must be unchanged.
bool unchanged(const calendar_look &a, const calendar_look &b) {
    if (a.lock.present && b.lock.present) {
        return a.lock.valid && b.lock.valid && !a.lock.hot && !b.lock.hot &&
               a.lock.seq == b.lock.seq && a.lck.dev == b.lck.dev && a.lck.ino == b.lck.ino;
    }
    for (int i = 0; i < 3; ++i)
        if (!same_file_look(a.files[i], b.files[i]))
            return false;
    return a.lock.present == b.lock.present;
}

void pause_briefly() {
    struct timespec ts {
        0, READ_PAUSE_NS
    };
    nanosleep(&ts, nullptr);
}

bool missing(const char *path) {
    return ::access(path, F_OK) != 0 && errno == ENOENT;
}

int set_names(const qv_context *ctx, qv_session *s) {
    s->ctx = ctx;
    const char *qv = std::getenv("QV");
    if (qv && *qv) {
        if (std::strlen(qv) >= sizeof s->home) {
            qv_say(ctx, "the value of QV is longer than a path may be");
            return QV_USAGE;
        }
        std::snprintf(s->home, sizeof s->home, "%s", qv);
    } else if (!cal_default_home(s->home, sizeof s->home)) {
        qv_say(ctx, "no data folder: set QV, or HOME");
        return QV_USAGE;
    }
    const char *name = ctx->calendar ? ctx->calendar : "qv";
    std::snprintf(s->name, sizeof s->name, "%s", name);
    std::snprintf(s->dbf_name, sizeof s->dbf_name, "%s/%s.cal", s->home, name);
    std::snprintf(s->ndx_name, sizeof s->ndx_name, "%s/%s.loc", s->home, name);
    std::snprintf(s->lck_name, sizeof s->lck_name, "%s/%s.lck", s->home, name);
    std::snprintf(s->uid_name, sizeof s->uid_name, "%s/%s.uid", s->home, name);
    char cfg[CFG_PATH + 16];
    std::snprintf(cfg, sizeof cfg, "%s/qv.cfg", s->home);
    if (settings_load(cfg))
        std::snprintf(s->ext_dir, sizeof s->ext_dir, "%s", ext_dir);
    return QV_OK;
}

int not_there(const qv_session *s) {
    if (std::strcmp(s->name, "qv") == 0)
        qv_say(s->ctx, "the calendar qv does not exist in %s: create it with qvconfig", s->home);
    else
        qv_say(s->ctx,
               "the calendar %s does not exist in %s: create it with qvconfig --calendar %s",
               s->name, s->home, s->name);
    return QV_UNREADABLE;
}

int unreadable(const qv_session *s) {
    qv_say(s->ctx, "the calendar %s cannot be read (error %u): run qvconfig --check%s%s", s->name,
           static_cast<unsigned>(db_error), std::strcmp(s->name, "qv") ? " --calendar " : "",
           std::strcmp(s->name, "qv") ? s->name : "");
    return QV_UNREADABLE;
}

int in_use(const qv_session *s, std::int32_t holder) {
    qv_say(s->ctx, "the calendar %s is in use by process %ld; try again when it has ended", s->name,
           static_cast<long>(holder));
    return QV_USAGE;
}

// A pair of another layout is never read: its records would not fit the calendar's.
bool layout_ok(const qv_session *s) {
    char why[128];
    if (db_check_layout(s->dbf_name, s->ndx_name, &cal_layout, why, sizeof why) != DB_BADFILE)
        return true;
    qv_say(s->ctx, "%s is not a calendar (error %u): %s; qvconfig --check tells more", s->dbf_name,
           static_cast<unsigned>(db_error), why);
    return false;
}

void close_files() {
    uid_close();
    if (ent_ndx)
        ndx_close(ent_ndx);
    if (ent_dbf)
        dbf_close(ent_dbf);
    ent_ndx = nullptr;
    ent_dbf = nullptr;
}

// Opens the pair and the identity table into ent_dbf, ent_ndx, uid_dbf. DB_OK or the
// failure of the first that could not be opened.
int open_files(const qv_session *s, bool create_uid) {
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    int rc = dbf_open(s->dbf_name, &d);
    if (rc != DB_OK)
        return rc;
    rc = ndx_open(s->ndx_name, &x);
    if (rc != DB_OK) {
        std::uint16_t code = db_error;
        dbf_close(d);
        db_error = code;
        return rc;
    }
    ent_dbf = d;
    ent_ndx = x;
    rc = uid_open(s->uid_name, create_uid);
    if (rc != DB_OK) {
        std::uint16_t code = db_error;
        close_files();
        db_error = code;
    }
    return rc;
}

// Under the lock: the recovery an earlier session left owed, and the identity table
// made when it is missing. QV_OK or the status (said).
int mend_under_lock(const qv_session *s) {
    db_recovery rec{};
    if (db_recover(s->dbf_name, s->ndx_name, &cal_layout, false, &rec) != DB_OK) {
        qv_say(s->ctx, "the calendar %s needs repair (error %u): run qvconfig --repair", s->name,
               static_cast<unsigned>(db_error));
        return QV_UNREADABLE;
    }
    if (missing(s->uid_name) && uid_open(s->uid_name, true) != DB_OK)
        return unreadable(s);
    uid_close();
    return QV_OK;
}

// A reader found a journal cut short with nobody holding the lock, or no identity table:
// it takes the lock for a moment to mend that. QV_OK (try the read again), or a status.
int mend(const qv_session *s) {
    std::int32_t holder = 0;
    if (db_lock_writer(s->lck_name, &holder) != DB_OK)
        return db_error == DB_E_HELD ? -1 : unreadable(s);
    int st = mend_under_lock(s);
    db_unlock();
    return st;
}

bool key_in(const cal_entry *e, const char *from, const char *to) {
    return std::strncmp(e->date, from, 8) >= 0 && std::strncmp(e->date, to, 8) <= 0;
}

// The filter of the running load (none: every record).
qv_keep_fn load_keep = nullptr;
void *load_data = nullptr;

void add_record(qv_session *s, std::int32_t recno, bool deleted, const std::uint8_t *data) {
    qv_record r;
    r.recno = recno;
    r.deleted = deleted;
    ent_from_data(data, &r.e);
    if (load_keep && !load_keep(load_data, recno, deleted, &r.e))
        return;
    bool has = uid_of(recno, &r.id);
    r.replaced = deleted && !has;
    if (!has)
        r.id = ent_identity{};
    r.day = -1;
    qv_field_day(r.e.date, &r.day);
    s->records.push_back(r);
}

// Every record of the file in order, those of the range kept.
int read_all(qv_session *s, const char *from, const char *to) {
    std::int32_t count = 0;
    int rc = dbf_count(ent_dbf, &count);
    if (rc != DB_OK)
        return rc;
    std::uint8_t data[ENT_DATA];
    if (!load_keep)
        s->records.reserve(static_cast<std::size_t>(count));
    dbf_read_in_order(ent_dbf, true);
    for (std::int32_t r = 1; r <= count && rc == DB_OK; ++r) {
        std::uint8_t deleted = 0;
        rc = dbf_read(ent_dbf, r, data, sizeof data, &deleted);
        cal_entry probe{};
        std::memcpy(probe.date, data, 8);
        if (rc == DB_OK && key_in(&probe, from, to))
            add_record(s, r, deleted != 0, data);
    }
    dbf_read_in_order(ent_dbf, false);
    return rc;
}

// The keys from the range's first day on, while their date lies in the range.
int read_by_index(qv_session *s, const char *from, const char *to) {
    char key[ENT_KEY];
    dbf_fill_field(key, 'l', ENT_KEY, from);
    std::int32_t recno = 0;
    int rc = ndx_find(ent_ndx, reinterpret_cast<const std::uint8_t *>(key), sizeof key, &recno);
    if (rc == DB_EOF || rc == DB_EMPTY)
        return DB_OK;
    if (rc != DB_OK && rc != DB_NEAR)
        return rc;
    std::uint8_t data[ENT_DATA];
    std::uint8_t deleted = 0;
    rc = dbf_read(ent_dbf, recno, data, sizeof data, &deleted);
    while (rc == DB_OK) {
        cal_entry probe{};
        std::memcpy(probe.date, data, 8);
        if (std::strncmp(probe.date, to, 8) > 0)
            break;
        add_record(s, recno, deleted != 0, data);
        rc = dbf_read_next(ent_dbf, ent_ndx, data, sizeof data, &deleted);
        if (rc == DB_OK) {
            std::uint8_t k[NDX_MAX_KEY];
            rc = ndx_current(ent_ndx, k, sizeof k, &recno);
        }
    }
    return rc == DB_EOF ? DB_OK : rc;
}

int read_range(qv_session *s, qv_day from, qv_day to) {
    s->records.clear();
    char f[9], t[9];
    qv_day_field(from < QV_DAY_MIN ? QV_DAY_MIN : from, f);
    qv_day_field(to > QV_DAY_MAX ? QV_DAY_MAX : to, t);
    if (from <= qv_day_of(1, 1, 1))
        std::memcpy(f, "00000000", 9); // dates before year 1 too, whatever they hold
    if (to >= QV_DAY_MAX)
        std::memcpy(t, "99999999", 9);
    int rc = (to - from) < INDEX_WALK_DAYS ? read_by_index(s, f, t) : read_all(s, f, t);
    if (rc != DB_OK)
        return rc;
    // The records are large: their order is found on small keys, then each is moved once.
    struct order_key {
        char key[ENT_KEY];
        std::int32_t recno;
        std::uint32_t at;
    };
    std::vector<order_key> keys(s->records.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const qv_record &r = s->records[i];
        std::memcpy(keys[i].key, r.e.date, 8);
        std::memcpy(keys[i].key + 8, r.e.begin, 4);
        keys[i].recno = r.recno;
        keys[i].at = static_cast<std::uint32_t>(i);
    }
    std::sort(keys.begin(), keys.end(), [](const order_key &a, const order_key &b) {
        int c = std::memcmp(a.key, b.key, ENT_KEY);
        return c != 0 ? c < 0 : a.recno < b.recno;
    });
    bool in_order = true;
    for (std::size_t i = 0; i < keys.size() && in_order; ++i)
        in_order = keys[i].at == i;
    // Each cycle of the permutation is followed once, so no second copy is made.
    for (std::size_t i = 0; i < keys.size() && !in_order; ++i) {
        if (keys[i].at == i)
            continue;
        qv_record held = s->records[i];
        std::size_t to = i;
        for (;;) {
            std::size_t from = keys[to].at;
            keys[to].at = static_cast<std::uint32_t>(to);
            if (from == i) {
                s->records[to] = held;
                break;
            }
            s->records[to] = s->records[from];
            to = from;
        }
    }
    return DB_OK;
}

// The consistent read: the records between two looks that show no commit in between.
int snapshot(qv_session *s, qv_day from, qv_day to) {
    std::int32_t holder = 0;
    bool no_table = false;
    for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
        calendar_look before = look_at_calendar(s);
        holder = before.lock.pid;
        if (!before.files[0].present && !before.files[1].present)
            return not_there(s);
        if (before.lock.present && (before.lock.hot || before.lock.owed) &&
            !db_lock_held(s->lck_name)) {
            // A change cut short, or committed changes the files may lack after a
            // crash: nobody holds the lock, and the recovery is run here first.
            int st = mend(s);
            if (st > 0)
                return st;
            pause_briefly();
            continue;
        }
        if (before.lock.present && before.lock.hot) {
            pause_briefly(); // a change is being written into the files
            continue;
        }
        if (!before.files[2].present) {
            // A calendar from before identities: its table is made once, under the lock.
            int st = mend(s);
            if (st > 0)
                return st;
            no_table = st < 0;
            if (no_table)
                pause_briefly();
            continue;
        }
        if (before.lock.present && !before.lock.valid) {
            pause_briefly(); // its header is being written
            continue;
        }
        int rc = open_files(s, false);
        if (rc == DB_OK) {
            rc = read_range(s, from, to);
            close_files();
        }
        calendar_look after = look_at_calendar(s);
        if (!unchanged(before, after)) {
            pause_briefly();
            continue;
        }
        if (rc != DB_OK)
            return unreadable(s);
        return QV_OK;
    }
    if (no_table)
        qv_say(s->ctx, "the calendar %s has no identity table yet and process %ld has it open",
               s->name, static_cast<long>(holder));
    else
        qv_say(s->ctx, "the calendar %s is being changed by process %ld without end; try again",
               s->name, static_cast<long>(holder));
    return QV_USAGE;
}

} // namespace

int qv_open_read(const qv_context *ctx, qv_session *s) {
    int st = set_names(ctx, s);
    if (st != QV_OK)
        return st;
    s->writing = false;
    if (missing(s->dbf_name) && missing(s->ndx_name))
        return not_there(s);
    return layout_ok(s) ? QV_OK : QV_UNREADABLE;
}

int qv_open_write(const qv_context *ctx, qv_session *s) {
    int st = set_names(ctx, s);
    if (st != QV_OK)
        return st;
    if (missing(s->dbf_name) && missing(s->ndx_name))
        return not_there(s);
    std::int32_t holder = 0;
    // The write lock only: the screen program may have the calendar open, and this waits
    // for the change it (or another writer) is making.
    db_set_write_wait(ctx->wait_ms);
    if (db_lock_writer(s->lck_name, &holder) != DB_OK) {
        if (db_error == DB_E_HELD)
            return in_use(s, holder);
        qv_say(ctx, "the lock file %s cannot be made (error %u)", s->lck_name,
               static_cast<unsigned>(db_error));
        return QV_UNREADABLE;
    }
    st = layout_ok(s) ? mend_under_lock(s) : QV_UNREADABLE;
    if (st == QV_OK && open_files(s, true) != DB_OK)
        st = unreadable(s);
    if (st == QV_OK && db_attach(ent_dbf, ent_ndx) != DB_OK)
        st = unreadable(s);
    if (st == QV_OK && db_attach_table(uid_dbf, s->uid_name) != DB_OK)
        st = unreadable(s);
    if (st != QV_OK) {
        close_files();
        db_unlock();
        return st;
    }
    s->writing = true;
    return QV_OK;
}

int qv_load(qv_session *s, qv_day from, qv_day to) {
    return qv_load_if(s, from, to, nullptr, nullptr);
}

int qv_load_if(qv_session *s, qv_day from, qv_day to, qv_keep_fn keep, void *data) {
    load_keep = keep;
    load_data = data;
    int st = QV_OK;
    if (!s->writing)
        st = snapshot(s, from, to);
    else if (read_range(s, from, to) != DB_OK)
        st = unreadable(s);
    load_keep = nullptr;
    load_data = nullptr;
    return st;
}

int qv_append(qv_session *s, const cal_entry *e, const ent_identity *id, std::int32_t *recno) {
    *recno = 0;
    if (!s->writing)
        return db_fail(390, DB_FAIL);
    ent_cur = *e;
    int rc = ent_write(0);
    if (rc != DB_OK)
        return rc;
    *recno = ent_recno;
    return id ? uid_set(*recno, id) : DB_OK;
}

int qv_change(qv_session *s, std::int32_t recno, const cal_entry *e, std::int32_t *new_recno) {
    *new_recno = 0;
    if (!s->writing)
        return db_fail(390, DB_FAIL);
    std::uint8_t data[ENT_DATA];
    std::uint8_t deleted = 0;
    int rc = dbf_read(ent_dbf, recno, data, sizeof data, &deleted);
    if (rc != DB_OK)
        return rc;
    cal_entry old{};
    ent_from_data(data, &old);
    char k1[ENT_KEY], k2[ENT_KEY];
    entry_key(&old, k1);
    entry_key(e, k2);
    ent_cur = *e;
    if (std::memcmp(k1, k2, ENT_KEY) == 0) {
        rc = ent_write(recno);
        if (rc == DB_OK && deleted)
            rc = dbf_delete(ent_dbf, recno); // a rewrite keeps the record's mark
        if (rc == DB_OK)
            *new_recno = recno;
        return rc;
    }
    rc = ent_write(0);
    if (rc != DB_OK)
        return rc;
    std::int32_t moved = ent_recno;
    rc = ent_replace(recno, moved);
    if (rc == DB_OK)
        *new_recno = moved;
    return rc;
}

int qv_cancel(qv_session *s, std::int32_t recno) {
    if (!s->writing)
        return db_fail(390, DB_FAIL);
    ent_recno = recno;
    return ent_delete();
}

int qv_restore(qv_session *s, std::int32_t recno) {
    if (!s->writing)
        return db_fail(390, DB_FAIL);
    return dbf_recall(ent_dbf, recno);
}

int qv_commit(qv_session *s) {
    if (!s->writing)
        return db_fail(390, DB_FAIL);
    return ent_commit();
}

int qv_store_failure(const qv_session *s, const char *what) {
    qv_say(s->ctx, "%s was not saved (error %u): %s", what, static_cast<unsigned>(db_error),
           ent_failure_reason());
    if (db_error == DB_E_UNDO_FAILED) {
        qv_say(s->ctx, "the calendar %s needs repair: run qvconfig --repair", s->name);
        return QV_UNREADABLE;
    }
    return QV_NONE;
}

void qv_close(qv_session *s) {
    if (s->writing) {
        if (ent_dbf && ent_ndx) {
            db_rollback(ent_dbf, ent_ndx);
            db_close_pair(ent_dbf, ent_ndx);
            ent_dbf = nullptr;
            ent_ndx = nullptr;
        }
        close_files();
        db_unlock();
    }
    s->writing = false;
    s->records.clear();
}

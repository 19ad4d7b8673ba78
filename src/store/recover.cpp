// Recovery of a pair that a session left unfinished, the pair check, and the index
// rebuilt from the database. The store knows the pair only as two file names: the keys
// come from the fields that the index header's key expression names ("DATE+BEGIN").
// The journal's part of recovery is in commit.cpp.
#include "platform/fileops.h"
#include "store/store_int.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int KEY_EXPR = 24;     // offset of the key expression in the index header
constexpr int KEY_PARTS_MAX = 8; // fields one key may join
constexpr int QUIT_EVERY = 1024; // records between looks at a quit request

struct key_part {
    int offset; // in the data bytes
    int length;
};

// The fields of the key expression, in key order.
struct key_layout {
    int parts;
    key_part part[KEY_PARTS_MAX];
};

bool same_name(const char *field, const char *word, std::size_t n) {
    if (std::strlen(field) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(field[i])) !=
            std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Reads the key expression of an index header as character fields of the database
// joined with '+', their widths adding up to the key length. False for anything else
// (a function, a numeric key, an unknown field).
bool key_layout_for(const std::uint8_t *head, const dbf_layout &dl, key_layout *out) {
    unsigned key_length = head[12] | head[13] << 8;
    if (head[16] != 0 || key_length == 0 || key_length > NDX_MAX_KEY)
        return false;
    char expr[NDX_BLOCK - KEY_EXPR + 1];
    std::memcpy(expr, head + KEY_EXPR, NDX_BLOCK - KEY_EXPR);
    expr[NDX_BLOCK - KEY_EXPR] = '\0';
    out->parts = 0;
    unsigned total = 0;
    const char *p = expr;
    for (;;) {
        while (*p == ' ')
            ++p;
        const char *w = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')
            ++p;
        std::size_t n = static_cast<std::size_t>(p - w);
        while (*p == ' ')
            ++p;
        if (n == 0 || out->parts == KEY_PARTS_MAX)
            return false;
        int f = 0;
        while (f < dl.fields && !same_name(dl.name[f], w, n))
            ++f;
        if (f == dl.fields || dl.type[f] != 'C')
            return false;
        out->part[out->parts++] = {dl.offset[f], dl.length[f]};
        total += dl.length[f];
        if (*p == '\0')
            return total == key_length;
        if (*p++ != '+')
            return false;
    }
}

void key_of(const key_layout &kl, const std::uint8_t *data, std::uint8_t *key) {
    int at = 0;
    for (int i = 0; i < kl.parts; ++i) {
        std::memcpy(key + at, data + kl.part[i].offset,
                    static_cast<std::size_t>(kl.part[i].length));
        at += kl.part[i].length;
    }
}

// A database file opened without the engine, with its header and size.
struct raw_dbf {
    int fd = -1;
    dbf_layout layout;
    std::int64_t size = 0;
    std::int64_t present = 0; // whole records in the file
    std::int64_t rest = 0;    // bytes behind them, an end-of-file mark right behind them aside
    bool torn = false;        // the rest is the start of a record cut short, else no record
};

bool read_at(int fd, std::int64_t at, void *buf, std::size_t n);

// The records of the file: the counted ones, then each whole one behind them that
// begins with a deletion mark (blank or '*'); the first that does not (an end-of-file
// mark, zero bytes, anything else) ends them, and what follows is no record, apart from
// the start of a record cut short at the very end. A count past the format's record
// numbers stops the scan one beyond them.
void find_records(raw_dbf *f) {
    const dbf_layout &l = f->layout;
    std::int64_t body = f->size - l.header_length;
    std::int64_t whole = body > 0 ? body / l.record_length : 0;
    std::int64_t n = std::min<std::int64_t>(whole, l.count);
    std::uint8_t mark = 0;
    while (n < whole && n <= INT32_MAX &&
           read_at(f->fd, l.header_length + n * l.record_length, &mark, 1) &&
           (mark == ' ' || mark == '*'))
        ++n;
    f->present = n;
    std::int64_t end = l.header_length + n * l.record_length;
    f->rest = f->size > end ? f->size - end : 0;
    f->torn = false;
    if (f->rest > 0 && read_at(f->fd, end, &mark, 1)) {
        if (mark == DBF_EOF_MARK)
            --f->rest; // the end-of-file mark; anything behind it is no record
        else
            f->torn = n == whole && (mark == ' ' || mark == '*');
    }
}

int open_raw(const char *name, raw_dbf *f) {
    static std::uint8_t hdr[DBF_HEADER_READ];
    f->fd = fs_ops->open_rw(name);
    if (f->fd < 0)
        return db_fail(3430, DB_FAIL);
    long got = fs_ops->read(f->fd, hdr, sizeof hdr);
    int r = dbf_parse_header(hdr, got, &f->layout);
    f->size = fs_ops->size(f->fd);
    if (r == DB_OK && f->size < 0)
        r = db_fail(207, DB_FAIL);
    if (r != DB_OK) {
        fs_ops->close(f->fd);
        f->fd = -1;
        return r;
    }
    find_records(f);
    return DB_OK;
}

bool read_at(int fd, std::int64_t at, void *buf, std::size_t n) {
    return fs_ops->seek(fd, at) == 0 && fs_ops->read(fd, buf, n) == static_cast<long>(n);
}

bool write_at(int fd, std::int64_t at, const void *buf, std::size_t n) {
    return fs_ops->seek(fd, at) == 0 && fs_ops->write(fd, buf, n) == static_cast<long>(n);
}

// The index header (block 0) of a file.
bool read_index_head(const char *name, std::uint8_t *head) {
    int fd = fs_ops->open_rw(name);
    if (fd < 0)
        return false;
    bool ok = read_at(fd, 0, head, NDX_BLOCK);
    fs_ops->close(fd);
    return ok;
}

// Sets the count of a database to the whole records it holds and cuts what follows
// them down to the end-of-file mark; raise_only keeps a count above them (and leaves the
// file alone unless the count rises). The counts as found and as set in *before, *after.
int fit_count(const char *name, bool raise_only, std::int64_t *before, std::int64_t *after) {
    raw_dbf f;
    int r = open_raw(name, &f);
    if (r != DB_OK)
        return r;
    std::int64_t count = f.layout.count;
    std::int64_t fixed = raise_only && count >= f.present ? count : f.present;
    *before = count;
    *after = fixed;
    if (fixed > INT32_MAX) {
        fs_ops->close(f.fd);
        return db_fail(3449, DB_FAIL);
    }
    bool ok = true;
    bool touched = fixed != count;
    if (fixed != count) {
        std::uint8_t stamp[7];
        dbf_stamp(stamp, static_cast<std::int32_t>(fixed));
        ok = write_at(f.fd, 1, stamp, sizeof stamp);
    }
    std::int64_t end = f.layout.header_length + fixed * f.layout.record_length;
    std::uint8_t last = 0;
    bool clean_end = f.size <= end ||
                     (f.size == end + 1 && read_at(f.fd, end, &last, 1) && last == DBF_EOF_MARK);
    if (ok && !clean_end && (touched || !raise_only)) {
        const std::uint8_t eof = DBF_EOF_MARK;
        ok = fs_ops->truncate(f.fd, end) == 0 && write_at(f.fd, end, &eof, 1);
        touched = true;
    }
    ok = ok && (!touched || fs_ops->sync(f.fd) == 0);
    fs_ops->close(f.fd);
    return ok ? DB_OK : db_fail(3432, DB_WRITEFAIL);
}

// Fills the new index tmp with every record's key; the files are opened by the engine.
int fill_index(const char *dbf_name, const char *tmp, const key_layout &kl) {
    static std::uint8_t data[16384];
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    int r = dbf_open(dbf_name, &d);
    if (r != DB_OK)
        return r;
    r = ndx_open(tmp, &x);
    if (r != DB_OK) {
        dbf_close(d);
        return r;
    }
    std::int32_t count = 0;
    dbf_count(d, &count);
    for (std::int32_t n = 1; r == DB_OK && n <= count; ++n) {
        std::uint8_t deleted = 0;
        std::uint8_t key[NDX_MAX_KEY];
        if (n % QUIT_EVERY == 0 && db_quit_requested())
            r = db_fail(3433, DB_FAIL);
        else if ((r = dbf_read(d, n, data, sizeof data, &deleted)) == DB_OK) {
            key_of(kl, data, key);
            r = ndx_add(x, key, sizeof key, n);
        }
    }
    int c = ndx_close(x);
    if (r == DB_OK)
        r = c;
    dbf_close(d);
    return r;
}

// An index header the rebuild can start from: the old index's when the engine opens it
// and its key expression names fields of the database, else (when want is given) one
// made from want's key. False when there is neither.
bool header_for_rebuild(const char *ndx_name, const dbf_layout &dl, const pair_layout *want,
                        std::uint8_t *head, key_layout *kl) {
    ndx_file *x = nullptr;
    if (read_index_head(ndx_name, head) && ndx_open(ndx_name, &x) == DB_OK) {
        ndx_close(x);
        if (key_layout_for(head, dl, kl))
            return true;
    }
    if (!want)
        return false;
    ndx_header_image(want, head);
    return key_layout_for(head, dl, kl);
}

} // namespace

int db_rebuild_index(const char *dbf_name, const char *ndx_name, const pair_layout *want) {
    char tmp[PATH_MAX], bak[PATH_MAX];
    if (std::snprintf(tmp, sizeof tmp, "%s.new", ndx_name) >= static_cast<int>(sizeof tmp) ||
        std::snprintf(bak, sizeof bak, "%s.bak", ndx_name) >= static_cast<int>(sizeof bak))
        return db_fail(3441, DB_FAIL);
    // Files of our own are never written through a link someone put in their place.
    if (fs_ops->is_link(tmp) == 1)
        return db_fail(3447, DB_FAIL);
    if (fs_ops->is_link(bak) == 1)
        return db_fail(3448, DB_FAIL);
    raw_dbf f;
    int r = open_raw(dbf_name, &f);
    if (r != DB_OK)
        return r;
    fs_ops->close(f.fd);
    std::uint8_t head[NDX_BLOCK];
    key_layout kl{};
    if (!header_for_rebuild(ndx_name, f.layout, want, head, &kl)) {
        std::uint8_t probe[NDX_BLOCK];
        return db_fail(read_index_head(ndx_name, probe) ? 3440 : 3446, DB_FAIL);
    }

    // The new index: the header with root 1 and two blocks, and an empty root leaf.
    std::uint8_t image[2 * NDX_BLOCK] = {};
    std::memcpy(image, head, NDX_BLOCK);
    put_u32(image, 1);
    put_u32(image + 4, 2);
    fs_ops->remove(tmp);
    int fd = fs_ops->create(tmp);
    bool ok = fd >= 0 && fs_ops->truncate(fd, 0) == 0 && write_at(fd, 0, image, sizeof image);
    if (fd >= 0)
        fs_ops->close(fd);
    if (!ok) {
        if (fd >= 0)
            fs_ops->remove(tmp);
        return db_fail(3441, DB_WRITEFAIL);
    }
    r = fill_index(dbf_name, tmp, kl);
    if (r == DB_OK) {
        fd = fs_ops->open_rw(tmp);
        if (fd < 0 || fs_ops->sync(fd) != 0)
            r = db_fail(3441, DB_WRITEFAIL);
        if (fd >= 0)
            fs_ops->close(fd);
    }
    // The old index becomes NAME.bak as it is, by name: nothing of it is copied, however
    // large or sparse it is. Should the new one fail to take its name, the old one is put
    // back.
    int old = r == DB_OK ? fs_ops->open_rw(ndx_name) : -1;
    bool had_old = old >= 0;
    if (had_old)
        fs_ops->close(old);
    if (r == DB_OK && had_old && fs_ops->rename(ndx_name, bak) != 0)
        r = db_fail(3442, DB_WRITEFAIL);
    if (r == DB_OK && fs_ops->rename(tmp, ndx_name) != 0) {
        r = db_fail(3443, DB_WRITEFAIL);
        if (had_old)
            fs_ops->rename(bak, ndx_name);
    }
    if (r == DB_OK && fs_ops->sync_dir(ndx_name) != 0)
        r = db_fail(3443, DB_WRITEFAIL);
    if (r != DB_OK)
        fs_ops->remove(tmp);
    return r;
}

int db_check(const char *dbf_name, const char *ndx_name, db_check_report *rep) {
    *rep = db_check_report{};
    raw_dbf f;
    int r = open_raw(dbf_name, &f);
    if (r != DB_OK)
        return r;
    const dbf_layout &l = f.layout;
    rep->header_count = l.count;
    rep->records = f.present;
    (f.torn ? rep->torn_bytes : rep->trailing_bytes) = f.rest;

    std::uint8_t head[NDX_BLOCK];
    key_layout kl{};
    rep->keys_checked = read_index_head(ndx_name, head) && key_layout_for(head, l, &kl);
    ndx_file *x = nullptr;
    r = ndx_open(ndx_name, &x);
    if (r != DB_OK) {
        fs_ops->close(f.fd);
        return r;
    }
    std::int64_t counted = std::min<std::int64_t>(l.count, f.present);
    auto *seen = static_cast<std::uint8_t *>(mem_alloc(static_cast<std::size_t>(counted / 8 + 1)));
    if (!seen) {
        ndx_close(x);
        fs_ops->close(f.fd);
        return db_fail(3444, DB_FAIL);
    }
    std::memset(seen, 0, static_cast<std::size_t>(counted / 8 + 1));
    static std::uint8_t rec[16384];
    r = DB_OK;
    for (;;) {
        std::uint8_t key[NDX_MAX_KEY], want[NDX_MAX_KEY];
        std::int32_t recno = 0;
        int w = ndx_next(x, key, sizeof key, &recno);
        if (w == DB_EOF || w == DB_EMPTY)
            break;
        if (w != DB_OK) {
            rep->walk_error = db_error;
            break;
        }
        if (++rep->keys % QUIT_EVERY == 0 && db_quit_requested()) {
            r = db_fail(3433, DB_FAIL);
            break;
        }
        if (recno < 1 || recno > counted) {
            ++rep->keys_without_record;
            continue;
        }
        std::uint8_t &byte = seen[(recno - 1) / 8];
        std::uint8_t bit = static_cast<std::uint8_t>(1u << ((recno - 1) % 8));
        if (byte & bit)
            ++rep->records_twice;
        byte |= bit;
        if (!rep->keys_checked)
            continue;
        std::int64_t at = l.header_length + std::int64_t{recno - 1} * l.record_length;
        if (!read_at(f.fd, at, rec, l.record_length)) {
            ++rep->keys_without_record;
            continue;
        }
        key_of(kl, rec + 1, want);
        if (std::memcmp(key, want, x->key_length) != 0)
            ++rep->keys_wrong;
    }
    for (std::int64_t n = 0; n < counted; ++n)
        if (!(seen[n / 8] & (1u << (n % 8))))
            ++rep->records_without_key;
    mem_free(seen);
    ndx_close(x);
    fs_ops->close(f.fd);
    return r;
}

bool db_check_clean(const db_check_report *r) {
    return r->header_count == r->records && r->torn_bytes == 0 && r->trailing_bytes == 0 &&
           r->keys_without_record == 0 && r->keys_wrong == 0 && r->records_twice == 0 &&
           r->records_without_key == 0 && r->walk_error == 0;
}

int db_recover(const char *dbf_name, const char *ndx_name, const pair_layout *want, bool rebuild,
               db_recovery *rec) {
    *rec = db_recovery{};
    if (!jr_locked())
        return db_fail(3424, DB_FAIL);
    // A pair of another layout is not the one expected: nothing of it is touched. (No
    // change rewrites descriptors or the key, so the journal cannot alter this finding.)
    if (want && db_check_layout(dbf_name, ndx_name, want, nullptr, 0) == DB_BADFILE)
        return DB_BADFILE;
    rec->unclean = db_lock_unclean();
    if (rec->unclean) {
        int r = jr_recover_files(dbf_name, ndx_name, rec);
        if (r != DB_OK)
            return r;
        if (rec->set_aside)
            return DB_OK; // the journal was not the pair's: the pair stays as it is
    }
    // Records behind an old count (a crash of a program without the journal) are kept;
    // after an unfinished session, or on request, the count follows the whole records.
    std::int64_t before = 0, after = 0;
    bool owed = rec->unclean || rebuild;
    int r = fit_count(dbf_name, !owed, &before, &after);
    if (r != DB_OK)
        return owed ? r : DB_OK; // the database's own open will say what is wrong
    if (after > before)
        rec->restored = after - before;
    else
        rec->missing = before - after;
    if (!owed && rec->restored == 0)
        return DB_OK;
    if (!rebuild) {
        db_check_report cr;
        rebuild = db_check(dbf_name, ndx_name, &cr) != DB_OK || !db_check_clean(&cr);
    }
    if (rebuild) {
        r = db_rebuild_index(dbf_name, ndx_name, want);
        if (r != DB_OK)
            return r;
        rec->rebuilt = true;
    }
    return jr_recovered();
}

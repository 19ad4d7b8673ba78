// Commits, the one-writer lock and the rollback journal of a database and index pair.
// The store's own buffering (a record run, the block path, headers at close) is left as
// it is; a commit brings everything since the last one to the disk at once.
//
// Invariant: between two commits, every byte of the committed part of the pair that
// the store overwrites has its earlier content saved in a hot journal in the lock file,
// and that journal entry is on the disk (fdatasync) before the byte is overwritten. The
// committed part is the database up to its last counted record and the index up to its
// block count, as the headers stood at the last commit; bytes past them (appended
// records, new blocks) need no entry, since cutting the files back removes them. A
// commit syncs both files before it clears the journal, and a change that failed
// anywhere is undone, never committed. So at any moment, a crash included, playing a
// hot journal back and cutting both files to their committed ends gives exactly the last
// commit: every key there names a record of the file, and every record has its key.
//
// The lock file (NAME.lck) is held with flock while a program uses the pair and removed
// at a clean close; found with content when claimed, it shows that the last session did
// not close, and the recovery (recover.cpp) is owed.
//   OFFSET  SIZE  CONTENT
//      0      8   "QVLOCK1\n"
//      8      4   process id of the holder (outside the checksum)
//     12      4   sequence number of the last journal started here
//     16      4   1 while the journal is hot, 0 once its change was committed or undone
//     20      4   0
//     24      8   committed end of the database: header + counted records, in bytes
//     32      4   1 when an end-of-file mark followed the counted records
//     36      4   0
//     40      8   committed end of the index: block count x 512 (or the smaller size)
//     48      4   checksum of bytes 12..47
//     52     12   0
//     64          journal entries; the rest of a reserved 64 KB is zero
// Journal entry:
//      0      4   sequence number of its journal
//      4      4   file: 0 database, 1 index
//      8      8   file offset, a multiple of 512
//     16      4   length, 1..512
//     20      4   checksum of bytes 0..19 and the data
//     24    len   the bytes as they were at the last commit
// Each 512-byte piece of a file is saved at most once per journal, so entries never
// overlap and play back in any order; the first entry that fails its checks ends the
// journal (entries of older journals carry older sequence numbers).
#include "platform/fileops.h"
#include "platform/platform.h"
#include "store/ndx_int.h"
#include "store/store_int.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int LOCK_HEADER = 64;
constexpr int JR_ENTRY = 24;
constexpr int JR_PIECE = 512;
constexpr int JR_PIECES = 512;        // pieces one change may save (256 KB)
constexpr int JR_RESERVE = 64 * 1024; // room kept for the journal, for a full disk
const char LOCK_MAGIC[8] = {'Q', 'V', 'L', 'O', 'C', 'K', '1', '\n'};

struct jr_piece {
    int file;
    std::int64_t index;
};

// The lock this process holds and the journal of the attached pair.
struct session {
    int lock_fd = -1;
    char lock_name[PATH_MAX] = {};
    bool unclean = false; // the lock file had content when claimed: recovery owed
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    dbf_file *t = nullptr; // the attached table, when there is one
    std::uint32_t seq = 0;
    bool hot = false;             // the journal on disk is in force
    std::int64_t end[2] = {0, 0}; // committed ends of the database and the index
    bool mark = false;            // an end-of-file mark followed the counted records
    std::int32_t count0 = 0;      // the database header's count at the last commit
    std::uint32_t root0 = 0, blocks0 = 0;
    std::int64_t jr_end = LOCK_HEADER; // where the next entry goes
    jr_piece pieces[JR_PIECES] = {};
    int npieces = 0;
    bool unsynced = false; // entries written since the last sync of the lock file
    bool defer = false;    // the commit saves several pieces before one sync
    bool wrote[2] = {false, false};
    bool broken = false; // an undo failed: the pair is left for the next start's recovery
};
session sess;

std::uint32_t checksum(const std::uint8_t *p, std::size_t n, std::uint32_t h = 2166136261u) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

void put_u64(std::uint8_t *p, std::int64_t v) {
    put_u32(p, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    put_u32(p + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

std::int64_t get_u64(const std::uint8_t *p) {
    return static_cast<std::int64_t>(std::uint64_t{get_u32(p)} | std::uint64_t{get_u32(p + 4)}
                                                                     << 32);
}

// The lock file's header as read.
struct lock_header {
    bool ours; // the magic is there
    std::uint32_t pid;
    std::uint32_t seq;
    bool hot; // a journal is in force (flag set and checksum right)
    std::int64_t end[2];
    bool mark;
};

lock_header read_lock_header(int fd) {
    lock_header h{};
    std::uint8_t b[LOCK_HEADER];
    if (fs_ops->seek(fd, 0) != 0 || fs_ops->read(fd, b, sizeof b) != LOCK_HEADER ||
        std::memcmp(b, LOCK_MAGIC, sizeof LOCK_MAGIC) != 0)
        return h;
    h.ours = true;
    h.pid = get_u32(b + 8);
    h.seq = get_u32(b + 12);
    h.hot = get_u32(b + 16) == 1 && get_u32(b + 48) == checksum(b + 12, 36);
    h.end[0] = get_u64(b + 24);
    h.mark = get_u32(b + 32) == 1;
    h.end[1] = get_u64(b + 40);
    return h;
}

bool write_at(int fd, std::int64_t at, const void *p, std::size_t n) {
    return fs_ops->seek(fd, at) == 0 && fs_ops->write(fd, p, n) == static_cast<long>(n);
}

// Writes the lock file's header with the session's journal state.
bool write_lock_header(bool hot) {
    std::uint8_t b[LOCK_HEADER] = {};
    std::memcpy(b, LOCK_MAGIC, sizeof LOCK_MAGIC);
    put_u32(b + 8, static_cast<std::uint32_t>(plat_pid()));
    put_u32(b + 12, sess.seq);
    put_u32(b + 16, hot ? 1 : 0);
    put_u64(b + 24, sess.end[0]);
    put_u32(b + 32, sess.mark ? 1 : 0);
    put_u64(b + 40, sess.end[1]);
    put_u32(b + 48, checksum(b + 12, 36));
    return write_at(sess.lock_fd, 0, b, sizeof b);
}

int jr_sync() {
    if (fs_ops->sync(sess.lock_fd) != 0)
        return db_fail(3403, DB_WRITEFAIL);
    sess.unsynced = false;
    return DB_OK;
}

bool journaled(int file, std::int64_t index) {
    for (int i = 0; i < sess.npieces; ++i)
        if (sess.pieces[i].file == file && sess.pieces[i].index == index)
            return true;
    return false;
}

int data_fd(int file) {
    return file == 0 ? sess.d->file : sess.x->file;
}

// Saves piece index of a file (its bytes inside the committed part) as a journal entry;
// the first entry of a change makes the journal hot.
int save_piece(int file, std::int64_t index) {
    if (sess.npieces == JR_PIECES)
        return db_fail(3404, DB_FAIL);
    if (!sess.hot) {
        sess.seq = sess.seq == UINT32_MAX ? 1 : sess.seq + 1;
        sess.jr_end = LOCK_HEADER;
        if (!write_lock_header(true))
            return db_fail(3402, DB_WRITEFAIL);
        sess.hot = true;
        sess.unsynced = true;
    }
    std::int64_t at = index * JR_PIECE;
    std::size_t len =
        static_cast<std::size_t>(std::min<std::int64_t>(JR_PIECE, sess.end[file] - at));
    std::uint8_t entry[JR_ENTRY + JR_PIECE] = {};
    int fd = data_fd(file);
    if (fs_ops->seek(fd, at) != 0 ||
        fs_ops->read(fd, entry + JR_ENTRY, len) != static_cast<long>(len))
        return db_fail(3401, DB_FAIL);
    put_u32(entry, sess.seq);
    put_u32(entry + 4, static_cast<std::uint32_t>(file));
    put_u64(entry + 8, at);
    put_u32(entry + 16, static_cast<std::uint32_t>(len));
    put_u32(entry + 20, checksum(entry + JR_ENTRY, len, checksum(entry, 20)));
    if (!write_at(sess.lock_fd, sess.jr_end, entry, JR_ENTRY + len))
        return db_fail(3402, DB_WRITEFAIL);
    sess.jr_end += JR_ENTRY + static_cast<std::int64_t>(len);
    sess.pieces[sess.npieces++] = {file, index};
    sess.unsynced = true;
    return DB_OK;
}

// Plays back the entries of journal seq found in the lock file onto the two files.
// False when a write back fails; *entries counts those played.
bool play_journal(int lock_fd, const int fds[2], std::uint32_t seq, int *entries) {
    *entries = 0;
    std::int64_t at = LOCK_HEADER;
    for (;;) {
        std::uint8_t entry[JR_ENTRY + JR_PIECE];
        if (fs_ops->seek(lock_fd, at) != 0 || fs_ops->read(lock_fd, entry, JR_ENTRY) != JR_ENTRY)
            return true;
        std::uint32_t file = get_u32(entry + 4);
        std::int64_t off = get_u64(entry + 8);
        std::uint32_t len = get_u32(entry + 16);
        if (get_u32(entry) != seq || file > 1 || len == 0 || len > JR_PIECE || off < 0 ||
            off % JR_PIECE != 0)
            return true;
        if (fs_ops->read(lock_fd, entry + JR_ENTRY, len) != static_cast<long>(len) ||
            get_u32(entry + 20) != checksum(entry + JR_ENTRY, len, checksum(entry, 20)))
            return true;
        if (!write_at(fds[file], off, entry + JR_ENTRY, len))
            return false;
        ++*entries;
        at += JR_ENTRY + len;
    }
}

// Cuts both files back to their committed ends; the database gets back the end-of-file
// mark that followed its counted records (an append writes over it). *cut gets the bytes
// the database lost. False when a step fails.
bool cut_back(const int fds[2], const std::int64_t end[2], bool mark, std::int64_t *cut) {
    *cut = 0;
    std::int64_t size = fs_ops->size(fds[0]);
    if (size < 0)
        return false;
    std::uint8_t at_end = 0;
    bool marked = size == end[0] + 1 && fs_ops->seek(fds[0], end[0]) == 0 &&
                  fs_ops->read(fds[0], &at_end, 1) == 1 && at_end == DBF_EOF_MARK;
    if (size > end[0] && !(mark && marked)) {
        // The mark is written over the byte kept behind the records, so that even a
        // full disk takes it.
        *cut = size - end[0] - (mark ? 1 : 0);
        if (fs_ops->truncate(fds[0], end[0] + (mark ? 1 : 0)) != 0)
            return false;
        if (mark) {
            const std::uint8_t eof = DBF_EOF_MARK;
            if (!write_at(fds[0], end[0], &eof, 1))
                return false;
        }
    }
    std::int64_t isize = fs_ops->size(fds[1]);
    if (isize < 0)
        return false;
    return isize <= end[1] || fs_ops->truncate(fds[1], end[1]) == 0;
}

// Takes the committed state of the attached pair as it stands now.
void note_committed() {
    dbf_file *d = sess.d;
    ndx_file *x = sess.x;
    std::int64_t dend = d->header_length + std::int64_t{d->header_count} * d->record_length;
    std::int64_t dsize = fs_ops->size(d->file);
    sess.end[0] = dsize < 0 ? dend : std::min(dsize, dend);
    sess.mark = dsize > dend;
    std::int64_t xend = std::int64_t{x->blocks_at_open} * NDX_BLOCK;
    std::int64_t xsize = fs_ops->size(x->file);
    sess.end[1] = xsize < 0 ? xend : std::min(xsize, xend);
    sess.count0 = d->header_count;
    sess.root0 = x->root_at_open;
    sess.blocks0 = x->blocks_at_open;
    sess.npieces = 0;
    sess.jr_end = LOCK_HEADER;
    sess.wrote[0] = sess.wrote[1] = false;
}

// Puts the attached pair back at its last commit: the journal played back, both files
// cut to their committed ends and synced, the journal cleared; both control blocks drop
// what they hold. When a step fails the pair is left for the next start's recovery.
void rollback() {
    dbf_file *d = sess.d;
    ndx_file *x = sess.x;
    const int fds[2] = {d->file, x->file};
    bool ok = true;
    if (sess.hot) {
        int entries = 0;
        ok = play_journal(sess.lock_fd, fds, sess.seq, &entries);
    }
    std::int64_t cut = 0;
    ok = ok && cut_back(fds, sess.end, sess.mark, &cut);
    ok = ok && fs_ops->sync(fds[0]) == 0 && fs_ops->sync(fds[1]) == 0;
    if (ok && sess.hot)
        ok = write_lock_header(false) && fs_ops->sync(sess.lock_fd) == 0;
    dbf_discard(d);
    d->header_count = d->record_count = sess.count0;
    x->root_at_open = sess.root0;
    x->blocks_at_open = sess.blocks0;
    ndx_discard(x);
    if (ok) {
        sess.hot = false;
        note_committed();
    } else {
        sess.broken = true;
    }
}

bool changed(const dbf_file *d, const ndx_file *x, bool attached) {
    std::int64_t at = 0;
    std::size_t n = 0;
    return dbf_pending_region(d, &at, &n) || d->written || d->record_count != d->header_count ||
           ndx_dirty(x) || x->root != x->root_at_open || x->next_free != x->blocks_at_open ||
           (attached && (sess.hot || sess.wrote[0] || sess.wrote[1]));
}

// Saves, in one go and with one sync, every piece the commit is about to overwrite.
int save_for_commit(dbf_file *d, ndx_file *x) {
    sess.defer = true;
    std::int64_t at = 0;
    std::size_t n = 0;
    int r = DB_OK;
    if (dbf_pending_region(d, &at, &n))
        r = jr_guard(d->file, at, n);
    if (r == DB_OK)
        r = jr_guard(d->file, 1, 7);
    for (int lv = 0; r == DB_OK && lv < NDX_MAX_LEVELS; ++lv) {
        const path_level &p = x->path[lv];
        if (p.loaded && p.dirty)
            r = jr_guard(x->file, std::int64_t{p.block} * NDX_BLOCK, NDX_BLOCK);
    }
    if (r == DB_OK)
        r = jr_guard(x->file, 0, 8);
    sess.defer = false;
    if (r == DB_OK && sess.unsynced)
        r = jr_sync();
    return r;
}

int commit_writes(dbf_file *d, ndx_file *x, bool attached) {
    int r = attached ? save_for_commit(d, x) : DB_OK;
    if (r == DB_OK)
        r = dbf_flush(d);
    if (r == DB_OK)
        r = ndx_flush(x);
    if (r == DB_OK && (d->written || d->record_count != d->header_count))
        r = dbf_write_header(d, 3410, 3410);
    if (r == DB_OK && (x->root != x->root_at_open || x->next_free != x->blocks_at_open))
        r = ndx_write_header(x, 3411);
    if (r == DB_OK && (!attached || sess.wrote[0]) && fs_ops->sync(d->file) != 0)
        r = db_fail(3412, DB_WRITEFAIL);
    if (r == DB_OK && (!attached || sess.wrote[1]) && fs_ops->sync(x->file) != 0)
        r = db_fail(3413, DB_WRITEFAIL);
    if (r == DB_OK && attached && sess.hot) {
        // The commit point: both files are on the disk, the journal is no longer needed.
        if (!write_lock_header(false) || fs_ops->sync(sess.lock_fd) != 0)
            r = db_fail(3414, DB_WRITEFAIL);
        else
            sess.hot = false;
    }
    if (r != DB_OK)
        return r;
    d->written = 0;
    if (attached)
        note_committed();
    return DB_OK;
}

struct failure {
    std::uint16_t code;
    int result;
    int os;
};

int give_back(const failure &f) {
    db_error = f.code;
    db_os_error = f.os;
    return f.result;
}

// After a failed change or commit: the attached pair goes back to its last commit. When
// even that fails the result becomes 3415 (errno of the first failure kept).
int undo(failure f, bool attached) {
    if (attached) {
        rollback();
        if (sess.broken)
            f = {3415, DB_FAIL, f.os};
    }
    return give_back(f);
}

bool attached_pair(const dbf_file *d, const ndx_file *x) {
    return sess.d != nullptr && sess.d == d && sess.x == x;
}

} // namespace

int jr_guard(int fd, std::int64_t off, std::size_t n) {
    if (!sess.d || fd < 0)
        return DB_OK;
    int file = fd == sess.d->file ? 0 : fd == sess.x->file ? 1 : -1;
    if (file < 0)
        return DB_OK;
    sess.wrote[file] = true;
    std::int64_t last = std::min(off + static_cast<std::int64_t>(n), sess.end[file]);
    for (std::int64_t i = off / JR_PIECE; off < last && i * JR_PIECE < last; ++i)
        if (!journaled(file, i)) {
            int r = save_piece(file, i);
            if (r != DB_OK)
                return r;
        }
    if (sess.unsynced && !sess.defer)
        return jr_sync();
    return DB_OK;
}

int db_commit(dbf_file *d, ndx_file *x) {
    if (!dbf_handle_ok(d))
        return db_fail(390, DB_FAIL);
    if (ndx_check(x) != DB_OK)
        return DB_FAIL;
    bool attached = attached_pair(d, x);
    if (attached && sess.broken)
        return db_fail(3415, DB_FAIL);
    if (d->failed || x->failed) {
        failure f = d->failed ? failure{d->failed, d->failed_result, d->failed_os}
                              : failure{x->failed, x->failed_result, x->failed_os};
        d->failed = 0;
        x->failed = 0;
        return undo(f, attached);
    }
    if (!changed(d, x, attached))
        return DB_OK;
    int r = commit_writes(d, x, attached);
    if (r != DB_OK)
        return undo({db_error, r, db_os_error}, attached);
    return DB_OK;
}

int db_lock(const char *lock_name, std::int32_t *holder) {
    *holder = 0;
    if (sess.lock_fd >= 0)
        return db_fail(3423, DB_FAIL);
    if (std::strlen(lock_name) >= sizeof sess.lock_name)
        return db_fail(3420, DB_FAIL);
    int fd = -1;
    for (int tries = 0;; ++tries) {
        fd = fs_ops->create(lock_name);
        if (fd < 0)
            return db_fail(3420, DB_FAIL);
        if (fs_ops->lock(fd) != 0) {
            lock_header h = read_lock_header(fd);
            *holder = h.ours ? static_cast<std::int32_t>(h.pid) : 0;
            fs_ops->close(fd);
            return db_fail(3421, DB_FAIL);
        }
        // The holder before us may have removed the file while we waited for it.
        if (fs_ops->same_file(fd, lock_name) == 1)
            break;
        fs_ops->close(fd);
        if (tries == 3)
            return db_fail(3420, DB_FAIL);
    }
    sess = session{};
    sess.lock_fd = fd;
    std::strcpy(sess.lock_name, lock_name);
    std::int64_t size = fs_ops->size(fd);
    sess.unclean = size != 0;
    lock_header h = read_lock_header(fd);
    sess.seq = h.seq;
    bool ok;
    if (!sess.unclean) {
        // A fresh lock file, with room for the journal, on the disk with its name.
        ok = write_lock_header(false);
        auto *zero = static_cast<std::uint8_t *>(mem_alloc(JR_RESERVE - LOCK_HEADER));
        if (ok && zero) {
            std::memset(zero, 0, JR_RESERVE - LOCK_HEADER);
            write_at(fd, LOCK_HEADER, zero, JR_RESERVE - LOCK_HEADER); // best effort
        }
        if (zero)
            mem_free(zero);
        ok = ok && fs_ops->sync(fd) == 0 && fs_ops->sync_dir(lock_name) == 0;
    } else {
        // Keep the journal for the recovery; only say who holds the file now.
        std::uint8_t pid[4];
        put_u32(pid, static_cast<std::uint32_t>(plat_pid()));
        ok = write_at(fd, 8, pid, sizeof pid);
    }
    if (!ok) {
        if (!sess.unclean)
            fs_ops->remove(lock_name);
        fs_ops->close(fd);
        sess = session{};
        return db_fail(3422, DB_WRITEFAIL);
    }
    return DB_OK;
}

bool db_lock_unclean() {
    return sess.lock_fd >= 0 && sess.unclean;
}

bool jr_locked() {
    return sess.lock_fd >= 0;
}

void db_unlock() {
    if (sess.lock_fd < 0)
        return;
    if (!sess.unclean && !sess.broken && !sess.hot)
        fs_ops->remove(sess.lock_name);
    fs_ops->close(sess.lock_fd);
    sess = session{};
}

int db_attach(dbf_file *d, ndx_file *x) {
    if (sess.lock_fd < 0 || sess.d || sess.unclean || !dbf_handle_ok(d) || ndx_check(x) != DB_OK)
        return db_fail(3424, DB_FAIL);
    sess.d = d;
    sess.x = x;
    note_committed();
    return DB_OK;
}

int db_attach_table(dbf_file *t) {
    if (!sess.d || sess.t || !dbf_handle_ok(t))
        return db_fail(3424, DB_FAIL);
    sess.t = t;
    return DB_OK;
}

int db_close_pair(dbf_file *d, ndx_file *x) {
    bool attached = attached_pair(d, x);
    int result = DB_OK;
    if (!attached || !sess.broken)
        result = db_commit(d, x);
    if (attached) {
        if (sess.broken) {
            // Nothing more is written: the files wait for the recovery as they are.
            dbf_discard(d);
            ndx_discard(x);
        }
        sess.d = nullptr;
        sess.x = nullptr;
        sess.t = nullptr;
    }
    failure f{db_error, result, db_os_error};
    int r = ndx_close(x);
    if (r != DB_OK && f.result == DB_OK)
        f = {db_error, r, db_os_error};
    r = dbf_close(d);
    if (r != DB_OK && f.result == DB_OK)
        f = {db_error, r, db_os_error};
    result = f.result == DB_OK ? DB_OK : give_back(f);
    db_unlock();
    return result;
}

int jr_recover_files(const char *dbf_name, const char *ndx_name, db_recovery *rec) {
    lock_header h = read_lock_header(sess.lock_fd);
    int fds[2] = {fs_ops->open_rw(dbf_name), fs_ops->open_rw(ndx_name)};
    int result = DB_OK;
    if (fds[0] < 0 || fds[1] < 0)
        result = db_fail(3430, DB_FAIL);
    std::int64_t end[2] = {0, 0};
    bool mark = false;
    if (result == DB_OK && h.hot) {
        int entries = 0;
        if (!play_journal(sess.lock_fd, fds, h.seq, &entries))
            result = db_fail(3432, DB_WRITEFAIL);
        rec->undone = entries > 0;
        end[0] = h.end[0];
        end[1] = h.end[1];
        mark = h.mark;
    } else if (result == DB_OK) {
        // No journal in force: the headers hold the last commit; what lies past their
        // counts was written by the change that did not commit.
        static std::uint8_t hdr[DBF_HEADER_READ];
        static dbf_layout layout;
        std::uint8_t ihdr[8];
        long got = fs_ops->seek(fds[0], 0) == 0 ? fs_ops->read(fds[0], hdr, sizeof hdr) : -1;
        if (dbf_parse_header(hdr, got, &layout) != DB_OK)
            result = DB_FAIL; // the database cannot be opened: its own open says so
        else if (fs_ops->seek(fds[1], 0) != 0 || fs_ops->read(fds[1], ihdr, 8) != 8)
            result = db_fail(3431, DB_FAIL);
        if (result == DB_OK) {
            end[0] = layout.header_length + std::int64_t{layout.count} * layout.record_length;
            end[1] = std::int64_t{get_u32(ihdr + 4)} * NDX_BLOCK;
            std::int64_t size = fs_ops->size(fds[0]);
            mark = size > end[0];
            std::int64_t isize = fs_ops->size(fds[1]);
            if (isize >= 0 && isize < end[1])
                end[1] = isize;
        }
    }
    std::int64_t cut = 0;
    if (result == DB_OK && !cut_back(fds, end, mark, &cut))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK && (fs_ops->sync(fds[0]) != 0 || fs_ops->sync(fds[1]) != 0))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK && cut > 0) {
        std::uint8_t hdr[12];
        if (fs_ops->seek(fds[0], 0) == 0 && fs_ops->read(fds[0], hdr, sizeof hdr) == 12) {
            int rl = hdr[10] | hdr[11] << 8;
            rec->dropped = rl > 0 ? (cut + rl - 1) / rl : 0;
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            fs_ops->close(fd);
    if (result == DB_OK && h.hot) {
        sess.seq = h.seq;
        sess.end[0] = h.end[0];
        sess.end[1] = h.end[1];
        sess.mark = h.mark;
        if (!write_lock_header(false) || fs_ops->sync(sess.lock_fd) != 0)
            result = db_fail(3432, DB_WRITEFAIL);
    }
    return result;
}

int jr_recovered() {
    sess.end[0] = sess.end[1] = 0;
    sess.mark = false;
    if (!write_lock_header(false) || fs_ops->sync(sess.lock_fd) != 0)
        return db_fail(3432, DB_WRITEFAIL);
    sess.unclean = false;
    return DB_OK;
}

int db_peek_lock(const char *lock_name, db_lock_look *out) {
    *out = db_lock_look{};
    int fd = fs_ops->open_rw(lock_name);
    if (fd < 0)
        return DB_OK;
    out->present = true;
    std::uint8_t b[LOCK_HEADER];
    if (fs_ops->seek(fd, 0) == 0 && fs_ops->read(fd, b, sizeof b) == LOCK_HEADER &&
        std::memcmp(b, LOCK_MAGIC, sizeof LOCK_MAGIC) == 0 &&
        get_u32(b + 48) == checksum(b + 12, 36)) {
        out->valid = true;
        out->pid = static_cast<std::int32_t>(get_u32(b + 8));
        out->seq = get_u32(b + 12);
        out->hot = get_u32(b + 16) == 1;
    }
    fs_ops->close(fd);
    return DB_OK;
}

bool db_lock_held(const char *lock_name) {
    int fd = fs_ops->open_rw(lock_name);
    if (fd < 0)
        return false;
    bool held = fs_ops->lock(fd) != 0;
    fs_ops->close(fd);
    return held;
}

int db_rollback(dbf_file *d, ndx_file *x) {
    if (!attached_pair(d, x))
        return db_fail(3424, DB_FAIL);
    if (!sess.broken)
        rollback();
    d->failed = 0;
    x->failed = 0;
    return sess.broken ? db_fail(3415, DB_FAIL) : DB_OK;
}

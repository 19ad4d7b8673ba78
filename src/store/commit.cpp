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
// not close, and the recovery (recover.cpp) is owed. Its header says which pair the
// journal belongs to; recovery plays a journal back only onto that pair, as it stood
// when the change began, and otherwise keeps the lock file aside as NAME.lck.stale.
//   OFFSET  SIZE  CONTENT
//      0      8   "QVLOCK2\n"
//      8      4   process id of the holder (outside the checksum)
//     12      4   checksum of bytes 16..511
//     16      4   sequence number of the last journal started here
//     20      4   1 while the journal is hot, 0 once its change was committed or undone
//     24      4   files the journal covers: 2, the database (file 0) and the index (1),
//                 or 3 with an attached table (2), a database file beside the pair
//     28      4   1 when an end-of-file mark followed the database's counted records
//     32   96 each  one description per file, as it stood at the last commit:
//               0      8   committed end: the database's header + counted records, the
//                          index's block count x 512 (or the smaller size), in bytes
//               8      8   identity (inode number)
//              16      8   size
//              24      4   1 when bytes 64..95 hold the header the running commit writes
//              28      4   the table: 1 when an end-of-file mark followed its records
//              32     32   the file's first 32 bytes
//              64     32   ... as the running commit writes them (date bytes aside)
//    320    192   the table's file name (in the database's directory), NUL-padded
//    512          journal entries; the rest of a reserved 64 KB is zero, and the journal
//                 grows past it as a change needs
// Journal entry:
//      0      4   sequence number of its journal
//      4      4   file: 0 database, 1 index, 2 table
//      8      8   file offset, a multiple of 512
//     16      4   length, 1..512
//     20      4   checksum of bytes 0..19 and the data
//     24    len   the bytes as they were at the last commit
// Each 512-byte piece of a file is saved at most once per journal, so entries never
// overlap and play back in any order; the first entry that fails its checks ends the
// journal (entries of older journals carry older sequence numbers). An entry of the
// journal that reaches past its file's committed end is not the pair's: the journal is
// refused whole.
#include "platform/fileops.h"
#include "platform/platform.h"
#include "store/ndx_int.h"
#include "store/store_int.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LOCK_HEADER = 512;
constexpr int JR_FILES = 3;     // the database, the index and an attached table
constexpr int TABLE_NAME = 320; // offset of the table's file name
constexpr int TABLE_NAME_MAX = LOCK_HEADER - TABLE_NAME - 1;
constexpr int FILE_NOTE = 96;
constexpr int FILE_NOTES = 32; // offset of the first file description
constexpr int HEAD_BYTES = 32; // header bytes a file description keeps
constexpr int JR_ENTRY = 24;
constexpr int JR_PIECE = 512;
constexpr int JR_RESERVE = 64 * 1024; // room kept for the journal, for a full disk
const char LOCK_MAGIC[8] = {'Q', 'V', 'L', 'O', 'C', 'K', '2', '\n'};
constexpr std::size_t MAGIC_STEM = 6; // "QVLOCK": a lock file of any version
constexpr char ASIDE_SUFFIX[] = ".stale";

static_assert(FILE_NOTES + JR_FILES * FILE_NOTE <= LOCK_HEADER, "the descriptions fit");

// The pieces saved by the running journal: an open-addressing set of file + 4 x index
// + 1 (0 marks a free slot), grown as a change needs.
struct piece_set {
    std::int64_t *slot = nullptr;
    std::size_t capacity = 0; // a power of two, or 0
    std::size_t count = 0;
};

// What the journal records of one file of the pair, as it stood at the last commit.
struct file_note {
    std::int64_t end = 0;   // committed end
    std::int64_t ident = 0; // identity (inode number)
    std::int64_t size = 0;
    bool target_known = false; // target holds the header the running commit writes
    bool mark = false;         // the table: an end-of-file mark followed its records
    std::uint8_t head[HEAD_BYTES] = {};
    std::uint8_t target[HEAD_BYTES] = {};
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
    bool hot = false; // the journal on disk is in force
    file_note f[JR_FILES];
    bool mark = false;       // an end-of-file mark followed the counted records
    std::int32_t count0 = 0; // the database header's count at the last commit
    std::uint32_t root0 = 0, blocks0 = 0;
    std::int32_t table_count0 = 0; // the table header's count at the last commit
    int files = 2;                 // files the journal covers: 3 with a table
    char table_name[TABLE_NAME_MAX + 1] = {};
    std::int64_t jr_end = LOCK_HEADER; // where the next entry goes
    piece_set pieces;
    bool unsynced = false; // entries written since the last sync of the lock file
    bool defer = false;    // the commit saves several pieces before one sync
    bool wrote[JR_FILES] = {false, false, false};
    bool broken = false; // an undo failed: the pair is left for the next start's recovery
    bool lost = false;   // the lock file was removed or replaced under us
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
    bool claims; // it says a journal is hot, in whatever version or state
    std::uint32_t seq;
    bool hot; // a journal of this version is in force (its header whole and checked)
    bool mark;
    int files; // 2, or 3 with a table
    char table_name[TABLE_NAME_MAX + 1];
    file_note f[JR_FILES];
};

lock_header read_lock_header(int fd) {
    lock_header h{};
    std::uint8_t b[LOCK_HEADER] = {};
    long got = fs_ops->seek(fd, 0) == 0 ? fs_ops->read(fd, b, sizeof b) : -1;
    if (got < 24 || std::memcmp(b, LOCK_MAGIC, MAGIC_STEM) != 0)
        return h;
    // The hot flag of this version is at 20, the first version's at 16.
    bool current = std::memcmp(b, LOCK_MAGIC, sizeof LOCK_MAGIC) == 0;
    h.claims = get_u32(b + (current ? 20 : 16)) == 1;
    std::uint32_t files = get_u32(b + 24);
    if (!current || got != LOCK_HEADER || get_u32(b + 12) != checksum(b + 16, LOCK_HEADER - 16) ||
        files < 2 || files > JR_FILES)
        return h;
    h.seq = get_u32(b + 16);
    h.hot = get_u32(b + 20) == 1;
    h.mark = get_u32(b + 28) == 1;
    h.files = static_cast<int>(files);
    std::memcpy(h.table_name, b + TABLE_NAME, TABLE_NAME_MAX);
    h.table_name[TABLE_NAME_MAX] = '\0';
    for (int i = 0; i < h.files; ++i) {
        const std::uint8_t *n = b + FILE_NOTES + i * FILE_NOTE;
        file_note &f = h.f[i];
        f.end = get_u64(n);
        f.ident = get_u64(n + 8);
        f.size = get_u64(n + 16);
        f.target_known = get_u32(n + 24) == 1;
        f.mark = get_u32(n + 28) == 1;
        std::memcpy(f.head, n + 32, HEAD_BYTES);
        std::memcpy(f.target, n + 64, HEAD_BYTES);
    }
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
    put_u32(b + 16, sess.seq);
    put_u32(b + 20, hot ? 1 : 0);
    put_u32(b + 24, static_cast<std::uint32_t>(sess.files));
    put_u32(b + 28, sess.mark ? 1 : 0);
    std::memcpy(b + TABLE_NAME, sess.table_name, std::strlen(sess.table_name));
    for (int i = 0; i < sess.files; ++i) {
        std::uint8_t *n = b + FILE_NOTES + i * FILE_NOTE;
        const file_note &f = sess.f[i];
        put_u64(n, f.end);
        put_u64(n + 8, f.ident);
        put_u64(n + 16, f.size);
        put_u32(n + 24, f.target_known ? 1 : 0);
        put_u32(n + 28, f.mark ? 1 : 0);
        std::memcpy(n + 32, f.head, HEAD_BYTES);
        std::memcpy(n + 64, f.target, HEAD_BYTES);
    }
    put_u32(b + 12, checksum(b + 16, LOCK_HEADER - 16));
    return write_at(sess.lock_fd, 0, b, sizeof b);
}

int jr_sync() {
    if (fs_ops->sync(sess.lock_fd) != 0)
        return db_fail(3403, DB_WRITEFAIL);
    sess.unsynced = false;
    return DB_OK;
}

std::size_t piece_slot(const piece_set &p, std::int64_t key) {
    std::uint64_t h = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL;
    std::size_t i = static_cast<std::size_t>(h >> 20) & (p.capacity - 1);
    while (p.slot[i] != 0 && p.slot[i] != key)
        i = (i + 1) & (p.capacity - 1);
    return i;
}

std::int64_t piece_key(int file, std::int64_t index) {
    return index * 4 + file + 1;
}

bool journaled(int file, std::int64_t index) {
    const piece_set &p = sess.pieces;
    return p.capacity != 0 && p.slot[piece_slot(p, piece_key(file, index))] != 0;
}

// Adds a piece to the set, growing it at half full. False when memory runs out.
bool note_piece(int file, std::int64_t index) {
    piece_set &p = sess.pieces;
    if ((p.count + 1) * 2 > p.capacity) {
        piece_set bigger;
        bigger.capacity = p.capacity ? p.capacity * 2 : 1024;
        bigger.slot =
            static_cast<std::int64_t *>(mem_alloc(bigger.capacity * sizeof(std::int64_t)));
        if (!bigger.slot)
            return false;
        std::memset(bigger.slot, 0, bigger.capacity * sizeof(std::int64_t));
        for (std::size_t i = 0; i < p.capacity; ++i)
            if (p.slot[i] != 0)
                bigger.slot[piece_slot(bigger, p.slot[i])] = p.slot[i];
        bigger.count = p.count;
        if (p.slot)
            mem_free(p.slot);
        p = bigger;
    }
    p.slot[piece_slot(p, piece_key(file, index))] = piece_key(file, index);
    ++p.count;
    return true;
}

void forget_pieces() {
    if (sess.pieces.slot)
        mem_free(sess.pieces.slot);
    sess.pieces = piece_set{};
}

int data_fd(int file) {
    return file == 0 ? sess.d->file : file == 1 ? sess.x->file : sess.t->file;
}

// The database files of the journal: the database, and the table.
bool is_dbf(int file) {
    return file != 1;
}

// Saves piece index of a file (its bytes inside the committed part) as a journal entry;
// the first entry of a change makes the journal hot.
int save_piece(int file, std::int64_t index) {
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
        static_cast<std::size_t>(std::min<std::int64_t>(JR_PIECE, sess.f[file].end - at));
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
    if (!note_piece(file, index))
        return db_fail(3404, DB_FAIL);
    sess.jr_end += JR_ENTRY + static_cast<std::int64_t>(len);
    sess.unsynced = true;
    return DB_OK;
}

// The entries of journal seq in the lock file, from the first on: each checked against
// the committed ends, and when play is set written back onto its file. Reading stops at
// the first entry that fails its checks (the end of the journal). False when an entry
// of the journal reaches past its file's committed end (*bad) or a write back fails.
bool walk_journal(int lock_fd, const int fds[JR_FILES], int files, std::uint32_t seq,
                  const std::int64_t end[JR_FILES], bool play, int *entries, bool *bad) {
    *entries = 0;
    *bad = false;
    std::int64_t at = LOCK_HEADER;
    for (;;) {
        std::uint8_t entry[JR_ENTRY + JR_PIECE];
        if (fs_ops->seek(lock_fd, at) != 0 || fs_ops->read(lock_fd, entry, JR_ENTRY) != JR_ENTRY)
            return true;
        std::uint32_t file = get_u32(entry + 4);
        std::int64_t off = get_u64(entry + 8);
        std::uint32_t len = get_u32(entry + 16);
        if (get_u32(entry) != seq || file >= static_cast<std::uint32_t>(files) || len == 0 ||
            len > JR_PIECE)
            return true;
        if (fs_ops->read(lock_fd, entry + JR_ENTRY, len) != static_cast<long>(len) ||
            get_u32(entry + 20) != checksum(entry + JR_ENTRY, len, checksum(entry, 20)))
            return true;
        if (off < 0 || off % JR_PIECE != 0 || off > end[file] - len) {
            *bad = true;
            return false;
        }
        if (play && !write_at(fds[file], off, entry + JR_ENTRY, len))
            return false;
        ++*entries;
        at += JR_ENTRY + len;
    }
}

// Plays back the entries of the session's journal onto the attached pair.
bool play_journal(const int fds[JR_FILES], const std::int64_t end[JR_FILES]) {
    int entries = 0;
    bool bad = false;
    return walk_journal(sess.lock_fd, fds, sess.files, sess.seq, end, true, &entries, &bad);
}

// Cuts both files back to their committed ends; the database gets back the end-of-file
// mark that followed its counted records (an append writes over it). *cut gets the bytes
// the database lost. False when a step fails.
// Cuts a database file back to its committed end, with its end-of-file mark.
bool cut_dbf(int fd, std::int64_t end, bool mark, std::int64_t *cut) {
    *cut = 0;
    std::int64_t size = fs_ops->size(fd);
    if (size < 0)
        return false;
    std::uint8_t at_end = 0;
    bool marked = size == end + 1 && fs_ops->seek(fd, end) == 0 &&
                  fs_ops->read(fd, &at_end, 1) == 1 && at_end == DBF_EOF_MARK;
    if (size > end && !(mark && marked)) {
        // The mark is written over the byte kept behind the records, so that even a
        // full disk takes it.
        *cut = size - end - (mark ? 1 : 0);
        if (fs_ops->truncate(fd, end + (mark ? 1 : 0)) != 0)
            return false;
        if (mark) {
            const std::uint8_t eof = DBF_EOF_MARK;
            if (!write_at(fd, end, &eof, 1))
                return false;
        }
    }
    return true;
}

bool cut_back(const int fds[JR_FILES], const std::int64_t end[JR_FILES], bool mark,
              std::int64_t *cut) {
    if (!cut_dbf(fds[0], end[0], mark, cut))
        return false;
    if (fds[1] < 0)
        return true; // a lost index is rebuilt from the records
    std::int64_t isize = fs_ops->size(fds[1]);
    if (isize < 0)
        return false;
    return isize <= end[1] || fs_ops->truncate(fds[1], end[1]) == 0;
}

// The first bytes of a file; false when they cannot be read (a shorter file's rest zero).
bool read_head(int fd, std::uint8_t head[HEAD_BYTES]) {
    std::memset(head, 0, HEAD_BYTES);
    return fs_ops->seek(fd, 0) == 0 && fs_ops->read(fd, head, HEAD_BYTES) >= 0;
}

// The committed end a file's header gives (the smaller size when the file is shorter),
// within the format's limits: -1 for a header that gives none.
std::int64_t committed_end(int file, const std::uint8_t head[HEAD_BYTES], std::int64_t size) {
    std::int64_t end;
    if (is_dbf(file)) {
        std::uint32_t count = get_u32(head + 4);
        std::int64_t header = head[8] | head[9] << 8, record = head[10] | head[11] << 8;
        if (count > static_cast<std::uint32_t>(INT32_MAX) || record == 0)
            return -1;
        end = header + std::int64_t{count} * record;
    } else {
        end = std::int64_t{get_u32(head + 4)} * NDX_BLOCK;
    }
    return std::min(end, size);
}

// Two headers of a file alike, apart from the date of last update a commit sets.
bool same_head(int file, const std::uint8_t *a, const std::uint8_t *b) {
    int skip_from = is_dbf(file) ? 1 : 0, skip_to = is_dbf(file) ? 4 : 0;
    for (int i = 0; i < HEAD_BYTES; ++i)
        if ((i < skip_from || i >= skip_to) && a[i] != b[i])
            return false;
    return true;
}

// Takes the committed state of the attached pair as it stands now.
void note_committed() {
    dbf_file *d = sess.d;
    ndx_file *x = sess.x;
    for (int i = 0; i < sess.files; ++i) {
        file_note &f = sess.f[i];
        int fd = data_fd(i);
        f = file_note{};
        f.size = fs_ops->size(fd);
        f.ident = fs_ops->identity(fd);
        read_head(fd, f.head);
    }
    std::int64_t dend = d->header_length + std::int64_t{d->header_count} * d->record_length;
    std::int64_t dsize = sess.f[0].size;
    sess.f[0].end = dsize < 0 ? dend : std::min(dsize, dend);
    sess.mark = dsize > dend;
    std::int64_t xend = std::int64_t{x->blocks_at_open} * NDX_BLOCK;
    std::int64_t xsize = sess.f[1].size;
    sess.f[1].end = xsize < 0 ? xend : std::min(xsize, xend);
    if (dbf_file *t = sess.t) {
        std::int64_t tend = t->header_length + std::int64_t{t->header_count} * t->record_length;
        std::int64_t tsize = sess.f[2].size;
        sess.f[2].end = tsize < 0 ? tend : std::min(tsize, tend);
        sess.f[2].mark = tsize > tend;
        sess.table_count0 = t->header_count;
    }
    sess.count0 = d->header_count;
    sess.root0 = x->root_at_open;
    sess.blocks0 = x->blocks_at_open;
    forget_pieces();
    sess.jr_end = LOCK_HEADER;
    sess.wrote[0] = sess.wrote[1] = sess.wrote[2] = false;
}

// The headers the commit about to run writes: the database's count, the index's root
// and block count.
void note_targets(dbf_file *d, ndx_file *x) {
    std::int32_t count = 0;
    dbf_count(d, &count);
    for (file_note &f : sess.f) {
        std::memcpy(f.target, f.head, HEAD_BYTES);
        f.target_known = true;
    }
    dbf_stamp(sess.f[0].target + 1, count);
    put_u32(sess.f[1].target, x->root);
    put_u32(sess.f[1].target + 4, x->next_free);
    if (sess.t) {
        std::int32_t rows = 0;
        dbf_count(sess.t, &rows);
        dbf_stamp(sess.f[2].target + 1, rows);
    }
}

// Puts the attached pair back at its last commit: the journal played back, both files
// cut to their committed ends and synced, the journal cleared; both control blocks drop
// what they hold. When a step fails the pair is left for the next start's recovery.
void rollback() {
    dbf_file *d = sess.d;
    ndx_file *x = sess.x;
    dbf_file *t = sess.t;
    const int fds[JR_FILES] = {d->file, x->file, t ? t->file : -1};
    const std::int64_t end[JR_FILES] = {sess.f[0].end, sess.f[1].end, sess.f[2].end};
    bool ok = true;
    if (sess.hot)
        ok = play_journal(fds, end);
    std::int64_t cut = 0;
    ok = ok && cut_back(fds, end, sess.mark, &cut);
    ok = ok && (!t || cut_dbf(fds[2], end[2], sess.f[2].mark, &cut));
    ok = ok && fs_ops->sync(fds[0]) == 0 && fs_ops->sync(fds[1]) == 0 &&
         (!t || fs_ops->sync(fds[2]) == 0);
    if (ok && sess.hot)
        ok = write_lock_header(false) && fs_ops->sync(sess.lock_fd) == 0;
    dbf_discard(d);
    d->header_count = d->record_count = sess.count0;
    x->root_at_open = sess.root0;
    x->blocks_at_open = sess.blocks0;
    ndx_discard(x);
    if (t) {
        dbf_discard(t);
        t->header_count = t->record_count = sess.table_count0;
    }
    if (ok) {
        sess.hot = false;
        note_committed();
    } else {
        sess.broken = true;
    }
}

bool dbf_changed(const dbf_file *d) {
    std::int64_t at = 0;
    std::size_t n = 0;
    return dbf_pending_region(d, &at, &n) || d->written || d->record_count != d->header_count;
}

bool changed(const dbf_file *d, const ndx_file *x, bool attached) {
    return dbf_changed(d) || ndx_dirty(x) || x->root != x->root_at_open ||
           x->next_free != x->blocks_at_open ||
           (attached && (sess.hot || sess.wrote[0] || sess.wrote[1] || sess.wrote[2] ||
                         (sess.t && dbf_changed(sess.t))));
}

// Saves, in one go and with one sync, every piece the commit is about to overwrite, with
// the headers it will write noted in the lock file's header.
int save_for_commit(dbf_file *d, ndx_file *x) {
    note_targets(d, x);
    bool was_hot = sess.hot;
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
    if (dbf_file *t = sess.t) {
        if (r == DB_OK && dbf_pending_region(t, &at, &n))
            r = jr_guard(t->file, at, n);
        if (r == DB_OK)
            r = jr_guard(t->file, 1, 7);
    }
    sess.defer = false;
    if (r == DB_OK && was_hot) {
        // The journal went hot before the commit, without the headers it writes.
        if (!write_lock_header(true))
            r = db_fail(3402, DB_WRITEFAIL);
        sess.unsynced = true;
    }
    if (r == DB_OK && sess.unsynced)
        r = jr_sync();
    return r;
}

int commit_writes(dbf_file *d, ndx_file *x, bool attached) {
    int r = attached ? save_for_commit(d, x) : DB_OK;
    dbf_file *t = attached ? sess.t : nullptr;
    if (r == DB_OK)
        r = dbf_flush(d);
    if (r == DB_OK)
        r = ndx_flush(x);
    if (r == DB_OK && t)
        r = dbf_flush(t);
    if (r == DB_OK && t && (t->written || t->record_count != t->header_count))
        r = dbf_write_header(t, 3410, 3410);
    if (r == DB_OK && t && sess.wrote[2] && fs_ops->sync(t->file) != 0)
        r = db_fail(3412, DB_WRITEFAIL);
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
        // A journal that grew past its reserve gives the room back (best effort).
        if (r == DB_OK && sess.jr_end > JR_RESERVE)
            fs_ops->truncate(sess.lock_fd, JR_RESERVE);
    }
    if (r != DB_OK)
        return r;
    d->written = 0;
    if (t)
        t->written = 0;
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

// The code of a lock file that cannot be made or written, by the system's reason.
std::uint16_t lock_failure(int err, std::uint16_t otherwise) {
    switch (err) {
    case EISDIR:
        return 3425;
    case ELOOP:
        return 3426;
    case EACCES:
    case EPERM:
    case EROFS:
        return 3427;
    case ENOSPC:
    case EDQUOT:
        return 3428;
    default:
        return otherwise;
    }
}

bool full_disk(int err) {
    return err == ENOSPC || err == EDQUOT;
}

int lock_fail(std::uint16_t code, int err) {
    db_error = code;
    db_os_error = err;
    return DB_FAIL;
}

// Opens (creating it when missing) and flocks the lock file name. DB_OK with *fd, else
// the failure of db_lock (3420, 3421, 3425-3428).
int claim_file(const char *name, std::int32_t *holder, int *fd_out) {
    for (int tries = 0;; ++tries) {
        errno = 0;
        int fd = fs_ops->create(name);
        if (fd < 0)
            return lock_fail(lock_failure(errno, 3420), errno);
        if (fs_ops->lock(fd) != 0) {
            std::uint8_t b[12] = {};
            if (fs_ops->seek(fd, 0) == 0 && fs_ops->read(fd, b, sizeof b) == 12 &&
                std::memcmp(b, LOCK_MAGIC, MAGIC_STEM) == 0)
                *holder = static_cast<std::int32_t>(get_u32(b + 8));
            fs_ops->close(fd);
            return db_fail(3421, DB_FAIL);
        }
        // The holder before us may have removed the file while we waited for it.
        if (fs_ops->same_file(fd, name) == 1) {
            *fd_out = fd;
            return DB_OK;
        }
        fs_ops->close(fd);
        if (tries == 3)
            return db_fail(3420, DB_FAIL);
    }
}

// Makes the claimed lock file fresh: the header and the room for the journal written
// and, with its name, on the disk. Without that room there is no lock: a change could
// not be journaled. DB_OK, else 3422 or 3428 (the disk is full).
int make_fresh(const char *name) {
    sess.mark = false;
    for (file_note &f : sess.f)
        f = file_note{};
    errno = 0;
    bool ok = write_lock_header(false);
    auto *zero = static_cast<std::uint8_t *>(mem_alloc(JR_RESERVE - LOCK_HEADER));
    if (ok && zero) {
        std::memset(zero, 0, JR_RESERVE - LOCK_HEADER);
        ok = write_at(sess.lock_fd, LOCK_HEADER, zero, JR_RESERVE - LOCK_HEADER);
    }
    if (zero)
        mem_free(zero);
    ok = ok && fs_ops->sync(sess.lock_fd) == 0 && fs_ops->sync_dir(name) == 0;
    if (ok)
        return DB_OK;
    return lock_fail(full_disk(errno) ? 3428 : 3422, errno);
}

// The lock file still is the file this process claimed (not removed, not replaced).
bool lock_in_place() {
    return fs_ops->same_file(sess.lock_fd, sess.lock_name) == 1;
}

// A lock file whose journal is not the pair's: it is renamed NAME.lck.stale, a fresh
// lock file takes its place and the pair is left as it is; rec notes why (the code).
int set_aside(std::uint16_t why, db_recovery *rec) {
    char aside[PATH_MAX];
    if (std::snprintf(aside, sizeof aside, "%s%s", sess.lock_name, ASIDE_SUFFIX) >=
        static_cast<int>(sizeof aside))
        return db_fail(3434, DB_FAIL);
    if (fs_ops->is_link(aside) == 1)
        return db_fail(3429, DB_FAIL);
    if (fs_ops->rename(sess.lock_name, aside) != 0 || fs_ops->sync_dir(sess.lock_name) != 0)
        return db_fail(3434, DB_WRITEFAIL);
    int old_fd = sess.lock_fd;
    std::int32_t holder = 0;
    int fd = -1;
    int r = claim_file(sess.lock_name, &holder, &fd);
    if (r != DB_OK)
        return r; // the old file stays held under its new name until db_unlock
    sess.lock_fd = fd;
    sess.seq = 0;
    sess.hot = false;
    r = make_fresh(sess.lock_name);
    if (r != DB_OK) {
        fs_ops->remove(sess.lock_name);
        fs_ops->close(fd);
        sess.lock_fd = old_fd;
        return r;
    }
    fs_ops->close(old_fd);
    sess.unclean = false;
    rec->set_aside = why;
    return DB_OK;
}

// The table's path: its name from the lock file (a plain file name, nothing else) in the
// database's directory. False when the name is none or does not fit.
bool table_path(const char *dbf_name, const char *name, char *out, std::size_t n) {
    if (name[0] == '\0' || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    const char *slash = std::strrchr(dbf_name, '/');
    int dir = slash ? static_cast<int>(slash - dbf_name + 1) : 0;
    int w = std::snprintf(out, n, "%.*s%s", dir, dbf_name, name);
    return w > 0 && static_cast<std::size_t>(w) < n;
}

// Whether the hot journal of the lock file h belongs to the pair open on fds as it
// stands: the same files, each at least as long as its committed end, each header as
// the change found it or as its commit writes it, the committed ends those headers
// give, and every entry inside them. 0 when it does, else the code of what differs.
std::uint16_t journal_mismatch(const lock_header &h, const int fds[JR_FILES]) {
    std::int64_t end[JR_FILES] = {0, 0, 0};
    for (int i = 0; i < h.files; ++i) {
        const file_note &f = h.f[i];
        std::uint8_t head[HEAD_BYTES];
        std::int64_t size = fs_ops->size(fds[i]);
        if (fs_ops->identity(fds[i]) != f.ident)
            return 3435;
        if (size < 0 || !read_head(fds[i], head) || f.end < 0 || f.end > size || f.end > f.size ||
            committed_end(i, f.head, f.size) != f.end)
            return 3436;
        if (!same_head(i, head, f.head) && !(f.target_known && same_head(i, head, f.target)))
            return 3436;
        end[i] = f.end;
    }
    int entries = 0;
    bool bad = false;
    if (!walk_journal(sess.lock_fd, fds, h.files, h.seq, end, false, &entries, &bad) || bad)
        return 3437;
    return 0;
}

} // namespace

int jr_guard(int fd, std::int64_t off, std::size_t n) {
    if (!sess.d || fd < 0)
        return DB_OK;
    int file = fd == sess.d->file ? 0 : fd == sess.x->file ? 1 : -1;
    if (file < 0 && sess.t && fd == sess.t->file)
        file = 2;
    if (file < 0)
        return DB_OK;
    sess.wrote[file] = true;
    std::int64_t last = std::min(off + static_cast<std::int64_t>(n), sess.f[file].end);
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
    dbf_file *t = attached ? sess.t : nullptr;
    if (d->failed || x->failed || (t && t->failed)) {
        failure f = d->failed   ? failure{d->failed, d->failed_result, d->failed_os}
                    : x->failed ? failure{x->failed, x->failed_result, x->failed_os}
                                : failure{t->failed, t->failed_result, t->failed_os};
        d->failed = 0;
        x->failed = 0;
        if (t)
            t->failed = 0;
        return undo(f, attached);
    }
    if (!changed(d, x, attached))
        return DB_OK;
    // Another program may use the pair once the lock file is gone: nothing more is
    // committed, and the change goes back through the journal still open here.
    if (attached && (sess.lost || !lock_in_place())) {
        sess.lost = true;
        return undo({3416, DB_FAIL, 0}, attached);
    }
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
    int r = claim_file(lock_name, holder, &fd);
    if (r != DB_OK)
        return r;
    sess = session{};
    sess.lock_fd = fd;
    std::strcpy(sess.lock_name, lock_name);
    std::int64_t size = fs_ops->size(fd);
    sess.unclean = size != 0;
    lock_header h = read_lock_header(fd);
    sess.seq = h.seq;
    if (!sess.unclean) {
        r = make_fresh(lock_name);
    } else {
        // Keep the journal for the recovery; only say who holds the file now.
        std::uint8_t pid[4];
        put_u32(pid, static_cast<std::uint32_t>(plat_pid()));
        if (!write_at(fd, 8, pid, sizeof pid))
            r = lock_fail(full_disk(errno) ? 3428 : 3422, errno);
    }
    if (r != DB_OK) {
        std::uint16_t code = db_error;
        int err = db_os_error;
        if (!sess.unclean)
            fs_ops->remove(lock_name);
        fs_ops->close(fd);
        sess = session{};
        return lock_fail(code, err);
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
    // A lock file that is no longer ours (removed, or made anew by another program) is
    // left alone.
    if (!sess.unclean && !sess.broken && !sess.hot && lock_in_place())
        fs_ops->remove(sess.lock_name);
    fs_ops->close(sess.lock_fd);
    forget_pieces();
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

int db_attach_table(dbf_file *t, const char *name) {
    const char *base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (!sess.d || sess.t || sess.hot || !dbf_handle_ok(t) ||
        std::strlen(base) > static_cast<std::size_t>(TABLE_NAME_MAX))
        return db_fail(3424, DB_FAIL);
    // Commit what the pair holds first, so that the journal from now on covers all three.
    int r = db_commit(sess.d, sess.x);
    if (r != DB_OK)
        return r;
    sess.t = t;
    sess.files = 3;
    std::snprintf(sess.table_name, sizeof sess.table_name, "%s", base);
    note_committed();
    // The lock file names the table from now on: after a crash before the next commit
    // makes a journal, the recovery finds it there and cuts the rows that change added.
    if (!write_lock_header(false) || jr_sync() != DB_OK)
        return db_fail(3403, DB_WRITEFAIL);
    return DB_OK;
}

int db_close_pair(dbf_file *d, ndx_file *x) {
    bool attached = attached_pair(d, x);
    int result = DB_OK;
    if (!attached || !sess.broken)
        result = db_commit(d, x);
    if (attached) {
        if (sess.broken || sess.lost) {
            // Nothing more is written: the files wait for the recovery as they are, or
            // belong to whoever holds the lock now.
            dbf_discard(d);
            ndx_discard(x);
        }
        if (sess.t && (sess.broken || sess.lost))
            dbf_discard(sess.t);
        sess.d = nullptr;
        sess.x = nullptr;
        sess.t = nullptr;
        sess.files = 2;
        sess.table_name[0] = '\0';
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
    int fds[JR_FILES] = {fs_ops->open_rw(dbf_name), fs_ops->open_rw(ndx_name), -1};
    int result = DB_OK;
    if (fds[0] < 0)
        result = db_fail(3430, DB_FAIL);
    std::int64_t end[JR_FILES] = {0, 0, 0};
    bool mark = false, table_mark = false;
    std::uint16_t why = 0;
    bool table = h.files == 3; // set only for a whole, checked header
    if (table) {
        char path[PATH_MAX];
        if (table_path(dbf_name, h.table_name, path, sizeof path))
            fds[2] = fs_ops->open_rw(path);
        else if (h.hot)
            why = 3436;
    }
    if (result == DB_OK && why == 0) {
        if (h.claims && !h.hot)
            why = 3438; // a journal this program cannot read: an older version's, or damaged
        else if (h.hot)
            why = fds[1] < 0 ? 3436 : journal_mismatch(h, fds);
    }
    if (result == DB_OK && why != 0) {
        for (int fd : fds)
            if (fd >= 0)
                fs_ops->close(fd);
        return set_aside(why, rec);
    }
    if (result == DB_OK && h.hot) {
        int entries = 0;
        bool bad = false;
        for (int i = 0; i < JR_FILES; ++i)
            end[i] = h.f[i].end;
        if (!walk_journal(sess.lock_fd, fds, h.files, h.seq, end, true, &entries, &bad))
            result = db_fail(3432, DB_WRITEFAIL);
        rec->undone = entries > 0;
        mark = h.mark;
        table_mark = h.f[2].mark;
    } else if (result == DB_OK) {
        // No journal in force: the headers hold the last commit; what lies past their
        // counts was written by the change that did not commit.
        static std::uint8_t hdr[DBF_HEADER_READ];
        static dbf_layout layout;
        std::uint8_t ihdr[8];
        long got = fs_ops->seek(fds[0], 0) == 0 ? fs_ops->read(fds[0], hdr, sizeof hdr) : -1;
        // An index without a header to read is left to the rebuild.
        bool index_head =
            fds[1] >= 0 && fs_ops->seek(fds[1], 0) == 0 && fs_ops->read(fds[1], ihdr, 8) == 8;
        if (dbf_parse_header(hdr, got, &layout) != DB_OK)
            result = DB_FAIL; // the database cannot be opened: its own open says so
        if (result == DB_OK) {
            end[0] = layout.header_length + std::int64_t{layout.count} * layout.record_length;
            std::int64_t size = fs_ops->size(fds[0]);
            mark = size > end[0];
            end[1] = INT64_MAX;
            if (index_head) {
                end[1] = std::int64_t{get_u32(ihdr + 4)} * NDX_BLOCK;
                std::int64_t isize = fs_ops->size(fds[1]);
                if (isize >= 0 && isize < end[1])
                    end[1] = isize;
            }
        }
        // The table's rows past its count were not committed either.
        if (result == DB_OK && fds[2] >= 0) {
            long tgot = fs_ops->seek(fds[2], 0) == 0 ? fs_ops->read(fds[2], hdr, sizeof hdr) : -1;
            if (dbf_parse_header(hdr, tgot, &layout) == DB_OK) {
                end[2] = layout.header_length + std::int64_t{layout.count} * layout.record_length;
                table_mark = fs_ops->size(fds[2]) > end[2];
            } else {
                fs_ops->close(fds[2]); // its own open says what is wrong with it
                fds[2] = -1;
            }
        }
    }
    std::int64_t cut = 0, table_cut = 0;
    if (result == DB_OK && !cut_back(fds, end, mark, &cut))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK && fds[2] >= 0 &&
        (!cut_dbf(fds[2], end[2], table_mark, &table_cut) || fs_ops->sync(fds[2]) != 0))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK &&
        (fs_ops->sync(fds[0]) != 0 || (fds[1] >= 0 && fs_ops->sync(fds[1]) != 0)))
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
        for (int i = 0; i < JR_FILES; ++i)
            sess.f[i] = h.f[i];
        sess.mark = h.mark;
        if (!write_lock_header(false) || fs_ops->sync(sess.lock_fd) != 0)
            result = db_fail(3432, DB_WRITEFAIL);
    }
    return result;
}

int jr_recovered() {
    for (file_note &f : sess.f)
        f = file_note{};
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
        get_u32(b + 12) == checksum(b + 16, LOCK_HEADER - 16)) {
        out->valid = true;
        out->pid = static_cast<std::int32_t>(get_u32(b + 8));
        out->seq = get_u32(b + 16);
        out->hot = get_u32(b + 20) == 1;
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
    if (!sess.broken && (changed(d, x, true) || d->failed || x->failed))
        rollback();
    d->failed = 0;
    x->failed = 0;
    return sess.broken ? db_fail(3415, DB_FAIL) : DB_OK;
}

// Commits, the one-writer lock and the journal of a database and index pair (and an
// attached table). The store's own buffering (a record run, the block path, headers at
// close) is left as it is; what it writes between two commits is held here.
//
// Invariant: the data files on the disk, with the journal in the lock file played over
// them, give exactly the last commit. Between two commits nothing reaches the data files:
// the store's writes are held in memory, page by page (reads see them), and a commit
// writes them out in this order:
//   1. one redo record in the lock file: the changed bytes of every held page, then an
//      end entry with the files' new committed ends, sizes and first bytes and a
//      checksum over the record;
//   2. fdatasync of the lock file: the commit point, the one sync of a commit;
//   3. the held pages into the data files, unsynced (readers see them at once).
// Records follow one another in the log; the data files are synced only at a checkpoint
// (sync of each data file written since the last one, then the lock file's header, which
// describes the files as synced, and its sync), when the next record would not fit in
// the reserved 64 KB and at the close. Recovery plays every whole record from the
// header's sequence number on, in order, and cuts each file to the last record's ends:
// a record cut short ends the log, and it never reached the data files. A record never
// names a file the change did not write, and a file it does not name is never synced.
// A change too large to hold (more than HOLD_MAX pages) falls back to the undo journal:
// the data files are synced (the log is then redundant), the earlier content of every
// piece of the committed part a write replaces is saved as an undo entry and synced
// before the write, and the commit syncs each file it wrote, then the header (4 syncs).
//
// The lock file (NAME.lck) stays when a program ends; a start that finds its header clean
// writes nothing. Two locks on it, apart from one another:
//   - the write lock (an OFD lock on its first byte) is held by whoever changes the pair,
//     the journal or its header, from before it reads the header until it has written
//     its last byte: every writer (the screen program, a command-line writer, the
//     configuration program) waits for it, so changes of two processes never mix;
//   - the flock is held for the whole run by the screen program and the configuration
//     program, so that there is one of them per calendar; a command-line writer takes
//     the write lock only and so runs while the screen is open.
// The screen program parks between two commands (db_park): with nothing pending it gives
// the write lock back and keeps its files, its state and a copy of the header. Taking it
// again (db_unpark) it compares the header: the same bytes, and nobody wrote anything;
// else another process committed (or played the log this one left, which any holder of
// the write lock may do, as recovery does) and the pair is opened anew. A header in another
// state shows that the last session did not close, and the recovery (recover.cpp) is
// owed. The header says which pair the journal belongs to; recovery plays a journal only
// onto that pair, as it stood, and otherwise keeps the lock file aside as NAME.lck.stale.
//   OFFSET  SIZE  CONTENT
//      0      8   "QVLOCK3\n"
//      8      4   process id of the holder at its last change (outside the checksum)
//     12      4   change counter: rises with every change written into the files
//     16      4   1 while a change is being written into the files (both outside the
//                 checksum: readers look at them)
//     20      4   checksum of bytes 24..511
//     24      4   state: 0 clean, 1 an undo journal is in force, 2 redo records may follow
//     28      4   sequence number: of the undo journal, or of the first redo record
//     32      4   files the journal covers: 2, the database (file 0) and the index (1),
//                 or 3 with an attached table (2), a database file beside the pair
//     36      4   1 when an end-of-file mark followed the database's counted records
//     40   96 each  one description per file, as synced (at the last checkpoint):
//               0      8   committed end: the database's header + counted records, the
//                          index's block count x 512 (or the smaller size), in bytes
//               8      8   identity (inode number)
//              16      8   size
//              24      4   1 when bytes 64..95 hold the header the running commit writes
//              28      4   the table: 1 when an end-of-file mark followed its records
//              32     32   the file's first 32 bytes
//              64     32   ... as the running commit writes them (date bytes aside)
//    328    184   the table's file name (in the database's directory), NUL-padded
//    512          journal entries; the rest of a reserved 64 KB is zero
// The previous version's header ("QVLOCK2\n": checksum at 12, sequence number 16, hot
// flag 20, files 24, mark 28, descriptions from 32, the name from 320) is still read,
// so that its undo journal is played back.
// Journal entry:
//      0      4   sequence number of its journal or record
//      4      4   file (0 database, 1 index, 2 table) + 256 x kind: 0 undo, 1 redo, 2 end
//      8      8   file offset (an undo entry's a multiple of 512); an end entry: the
//                 number of redo entries before it
//     16      4   length, 1..512 (an end entry: 160)
//     20      4   checksum of bytes 0..19 and the data
//     24    len   undo: the bytes as they were at the last commit; redo: as committed;
//                 end: checksum of the record's redo entries, then per file (3) the
//                 committed end (8), size (8), end-of-file mark (4), first 32 bytes
// Each 512-byte piece of a file is saved at most once per undo journal, so undo entries
// never overlap and play back in any order. The first entry that fails its checks ends
// the journal (older entries carry older sequence numbers). An entry that reaches past
// its file's committed end (undo) or the size its record gives (redo) is not the
// pair's: the journal is refused whole.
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
constexpr int JR_FILES = 3; // the database, the index and an attached table
constexpr int FILE_NOTE = 96;
constexpr int HEAD_BYTES = 32; // header bytes a file description keeps
constexpr int JR_ENTRY = 24;
constexpr int JR_PIECE = 512;
constexpr int JR_RESERVE = 64 * 1024; // room kept for the journal, for a full disk
constexpr int HOLD_MAX = 96;          // pages a change holds before the undo journal
constexpr int END_BODY = 4 + JR_FILES * 52;
constexpr std::uint32_t KIND_UNDO = 0, KIND_REDO = 1, KIND_END = 2;
constexpr std::uint32_t STATE_CLEAN = 0, STATE_HOT = 1, STATE_LOG = 2;
const char LOCK_MAGIC[8] = {'Q', 'V', 'L', 'O', 'C', 'K', '3', '\n'};
const char LOCK_MAGIC2[8] = {'Q', 'V', 'L', 'O', 'C', 'K', '2', '\n'};
constexpr std::size_t MAGIC_STEM = 6; // "QVLOCK": a lock file of any version
constexpr char ASIDE_SUFFIX[] = ".stale";

// Where the fields lie in the two versions of the header.
struct header_shape {
    int check, state, seq, files, mark, notes, name;
};
constexpr header_shape SHAPE3 = {20, 24, 28, 32, 36, 40, 328};
constexpr header_shape SHAPE2 = {12, 20, 16, 24, 28, 32, 320};
constexpr int TABLE_NAME_MAX = LOCK_HEADER - SHAPE3.name - 1;

static_assert(SHAPE3.notes + JR_FILES * FILE_NOTE <= SHAPE3.name, "the descriptions fit");

// The pieces saved by the running undo journal: an open-addressing set of file + 4 x
// index + 1 (0 marks a free slot), grown as a change needs.
struct piece_set {
    std::int64_t *slot = nullptr;
    std::size_t capacity = 0; // a power of two, or 0
    std::size_t count = 0;
};

// One page of a data file as the running change has written it, and as it was.
struct held_page {
    int file;
    std::int64_t index;     // page number: offset / 512
    std::uint16_t len;      // bytes of the page the file holds after the change
    std::uint16_t old_len;  // ... and held before it
    std::uint16_t from, to; // the changed bytes, set when the record is made
    std::uint8_t now[JR_PIECE];
    std::uint8_t old[JR_PIECE];
};

// What the journal records of one file of the pair.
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
    bool unclean = false; // the lock file's header was not clean when claimed
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    dbf_file *t = nullptr; // the attached table, when there is one
    std::uint32_t seq = 0; // of the running undo journal or the next redo record
    std::uint32_t counter = 0;
    std::uint32_t state = STATE_CLEAN; // as the header on the disk says
    std::uint32_t log_first = 0;       // sequence number of the record at 512
    bool hot = false;                  // an undo journal on disk is in force
    file_note f[JR_FILES];             // the files at the last commit
    file_note base[JR_FILES];          // ... at the last checkpoint, as the header has them
    bool base_mark = false;
    bool mark = false;       // an end-of-file mark followed the counted records
    std::int32_t count0 = 0; // the database header's count at the last commit
    std::uint32_t root0 = 0, blocks0 = 0;
    std::int32_t table_count0 = 0; // the table header's count at the last commit
    int files = 2;                 // files the journal covers: 3 with a table
    char table_name[TABLE_NAME_MAX + 1] = {};
    std::int64_t jr_end = LOCK_HEADER; // where the next entry goes
    piece_set pieces;
    held_page *held = nullptr; // HOLD_MAX pages, allocated with the first
    int held_count = 0;
    bool classic = false;  // the running change writes to the files under the undo journal
    bool unsynced = false; // entries written since the last sync of the lock file
    bool defer = false;    // the commit saves several pieces before one sync
    bool wrote[JR_FILES] = {false, false, false}; // the running change wrote the file
    bool dirty[JR_FILES] = {false, false, false}; // written since the last checkpoint
    bool broken = false; // an undo failed: the pair is left for the next start's recovery
    bool lost = false;   // the lock file was removed or replaced under us
    bool shared = false; // a command-line writer: the write lock only, no flock
    bool parked = false; // the write lock given back between two commands
    std::uint8_t parked_head[LOCK_HEADER] = {}; // the header as it stood when parked
};
session sess;

// How long a writer waits for the write lock that another process holds.
int write_wait_ms_value = 10000;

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
    bool claims; // it says a journal is in force, in whatever version or state
    bool clean;  // a whole header of this version in the clean state
    std::uint32_t seq;
    std::uint32_t counter;
    bool busy;           // the readers' word: a change was being written into the files
    std::uint32_t state; // of a whole, checked header (else clean)
    bool hot;            // an undo journal is in force (its header whole and checked)
    bool mark;
    int files; // 2, or 3 with a table
    char table_name[TABLE_NAME_MAX + 1];
    file_note f[JR_FILES];
};

lock_header read_lock_header(int fd) {
    lock_header h{};
    std::uint8_t b[LOCK_HEADER] = {};
    long got = fs_ops->seek(fd, 0) == 0 ? fs_ops->read(fd, b, sizeof b) : -1;
    if (got < 28 || std::memcmp(b, LOCK_MAGIC, MAGIC_STEM) != 0)
        return h;
    bool v3 = std::memcmp(b, LOCK_MAGIC, sizeof LOCK_MAGIC) == 0;
    bool v2 = std::memcmp(b, LOCK_MAGIC2, sizeof LOCK_MAGIC2) == 0;
    // The state of this version is at 24, the hot flag of the second at 20, of the
    // first at 16.
    const header_shape &s = v3 ? SHAPE3 : SHAPE2;
    h.claims = v3 ? get_u32(b + s.state) != STATE_CLEAN : get_u32(b + (v2 ? 20 : 16)) == 1;
    h.counter = v3 ? get_u32(b + 12) : 0;
    h.busy = v3 && get_u32(b + 16) == 1;
    std::uint32_t files = get_u32(b + s.files);
    if ((!v3 && !v2) || got != LOCK_HEADER ||
        get_u32(b + s.check) != checksum(b + s.check + 4, LOCK_HEADER - s.check - 4) || files < 2 ||
        files > JR_FILES)
        return h;
    std::uint32_t state = get_u32(b + s.state);
    if (state > STATE_LOG || (v2 && state > STATE_HOT))
        return h;
    h.state = state;
    h.clean = v3 && state == STATE_CLEAN;
    h.seq = get_u32(b + s.seq);
    h.hot = state == STATE_HOT;
    h.mark = get_u32(b + s.mark) == 1;
    h.files = static_cast<int>(files);
    int name_max = LOCK_HEADER - s.name - 1;
    std::memcpy(h.table_name, b + s.name,
                static_cast<std::size_t>(std::min(name_max, TABLE_NAME_MAX)));
    h.table_name[TABLE_NAME_MAX] = '\0';
    if (!v3 && std::strlen(reinterpret_cast<const char *>(b + s.name)) > TABLE_NAME_MAX)
        h.files = 0; // a name this version cannot keep: no journal it can play
    for (int i = 0; i < h.files; ++i) {
        const std::uint8_t *n = b + s.notes + i * FILE_NOTE;
        file_note &f = h.f[i];
        f.end = get_u64(n);
        f.ident = get_u64(n + 8);
        f.size = get_u64(n + 16);
        f.target_known = get_u32(n + 24) == 1;
        f.mark = get_u32(n + 28) == 1;
        std::memcpy(f.head, n + 32, HEAD_BYTES);
        std::memcpy(f.target, n + 64, HEAD_BYTES);
    }
    if (h.files == 0)
        h.state = STATE_CLEAN, h.hot = false, h.clean = false;
    return h;
}

bool write_at(int fd, std::int64_t at, const void *p, std::size_t n) {
    st_map_grown(fd);
    return fs_ops->seek(fd, at) == 0 && fs_ops->write(fd, p, n) == static_cast<long>(n);
}

// The lock file's header with the session's state: the base descriptions, and the
// sequence number of the undo journal (hot) or of the first record of the log.
void lock_header_image(std::uint32_t state, std::uint8_t b[LOCK_HEADER]) {
    std::memset(b, 0, LOCK_HEADER);
    const header_shape &s = SHAPE3;
    std::memcpy(b, LOCK_MAGIC, sizeof LOCK_MAGIC);
    put_u32(b + 8, static_cast<std::uint32_t>(plat_pid()));
    put_u32(b + 12, sess.counter);
    put_u32(b + s.state, state);
    put_u32(b + s.seq, state == STATE_HOT ? sess.seq : sess.log_first);
    put_u32(b + s.files, static_cast<std::uint32_t>(sess.files));
    put_u32(b + s.mark, sess.base_mark ? 1 : 0);
    std::memcpy(b + s.name, sess.table_name, std::strlen(sess.table_name));
    for (int i = 0; i < sess.files; ++i) {
        std::uint8_t *n = b + s.notes + i * FILE_NOTE;
        const file_note &f = sess.base[i];
        put_u64(n, f.end);
        put_u64(n + 8, f.ident);
        put_u64(n + 16, f.size);
        put_u32(n + 24, f.target_known ? 1 : 0);
        put_u32(n + 28, f.mark ? 1 : 0);
        std::memcpy(n + 32, f.head, HEAD_BYTES);
        std::memcpy(n + 64, f.target, HEAD_BYTES);
    }
    put_u32(b + s.check, checksum(b + s.check + 4, LOCK_HEADER - s.check - 4));
}

bool write_lock_header(std::uint32_t state) {
    std::uint8_t b[LOCK_HEADER];
    lock_header_image(state, b);
    if (!write_at(sess.lock_fd, 0, b, sizeof b))
        return false;
    sess.state = state;
    return true;
}

// The words readers look at: a change is being written into the files (busy), or it is
// done and the counter has risen. Outside the checksum, so that a torn write of them
// never makes the journal unreadable.
bool write_reader_words(bool busy) {
    std::uint8_t w[12];
    if (busy)
        ++sess.counter;
    put_u32(w, static_cast<std::uint32_t>(plat_pid()));
    put_u32(w + 4, sess.counter);
    put_u32(w + 8, busy ? 1 : 0);
    return write_at(sess.lock_fd, 8, w, sizeof w);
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

void drop_hold() {
    sess.held_count = 0;
}

void free_hold() {
    if (sess.held)
        mem_free(sess.held);
    sess.held = nullptr;
    sess.held_count = 0;
}

int data_fd(int file) {
    return file == 0 ? sess.d->file : file == 1 ? sess.x->file : sess.t->file;
}

// The file of the attached pair open on fd, or -1.
int file_of(int fd) {
    if (!sess.d || fd < 0)
        return -1;
    if (fd == sess.d->file)
        return 0;
    if (fd == sess.x->file)
        return 1;
    if (sess.t && fd == sess.t->file)
        return 2;
    return -1;
}

// The database files of the journal: the database, and the table.
bool is_dbf(int file) {
    return file != 1;
}

// Saves piece index of a file (its bytes inside the committed part) as an undo entry;
// the first entry of a change makes the undo journal hot.
// Starts the undo journal: the lock file's header, naming the files, in the hot state.
int start_journal() {
    sess.seq = sess.seq == UINT32_MAX ? 1 : sess.seq + 1;
    sess.jr_end = LOCK_HEADER;
    if (!write_lock_header(STATE_HOT))
        return db_fail(3402, DB_WRITEFAIL);
    sess.hot = true;
    sess.unsynced = true;
    return DB_OK;
}

int save_piece(int file, std::int64_t index) {
    if (!sess.hot) {
        int r = start_journal();
        if (r != DB_OK)
            return r;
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
    put_u32(entry + 4, static_cast<std::uint32_t>(file) | KIND_UNDO << 8);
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

// The undo entries of journal seq in the lock file, from the first on: each checked
// against the committed ends, and when play is set written back onto its file. Reading
// stops at the first entry that fails its checks (the end of the journal). False when
// an entry of the journal reaches past its file's committed end (*bad) or a write back
// fails.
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

// What the log of redo records holds, as far as it is whole and the pair's.
struct log_walk {
    int records = 0;
    std::int64_t end[JR_FILES] = {0, 0, 0}; // the files as the last whole record leaves them
    std::int64_t size[JR_FILES] = {0, 0, 0};
    bool mark[JR_FILES] = {false, false, false};
    bool head_seen[JR_FILES] = {false, false, false}; // a record's first bytes are the file's
    bool bad = false;                                 // an entry outside its record's sizes
    bool failed = false;                              // a write back failed
};

bool same_head(int file, const std::uint8_t *a, const std::uint8_t *b);

// The redo records of the log in buf (n bytes from offset 512 of the lock file) from
// sequence number first on, each whole one checked and, when play is set, written onto
// its files. heads: each file's first bytes now, to find among the records'.
void walk_log(const std::uint8_t *buf, std::int64_t n, std::uint32_t first, int files,
              const file_note base[JR_FILES], const std::uint8_t heads[JR_FILES][HEAD_BYTES],
              const int fds[JR_FILES], bool play, log_walk *w) {
    for (int i = 0; i < files; ++i) {
        w->end[i] = base[i].end;
        w->size[i] = base[i].size;
    }
    std::int64_t at = 0;
    std::uint32_t seq = first;
    for (;;) {
        // One record: its redo entries, then its end entry.
        std::int64_t start = at;
        std::uint32_t sum = 2166136261u;
        std::int64_t entries = 0;
        const std::uint8_t *end_entry = nullptr;
        while (at + JR_ENTRY <= n) {
            const std::uint8_t *e = buf + at;
            std::uint32_t word = get_u32(e + 4), len = get_u32(e + 16);
            std::uint32_t kind = word >> 8, file = word & 0xFF;
            if (get_u32(e) != seq || len == 0 || len > JR_PIECE || at + JR_ENTRY + len > n ||
                get_u32(e + 20) != checksum(e + JR_ENTRY, len, checksum(e, 20)))
                break;
            if (kind == KIND_END) {
                if (len == END_BODY && get_u64(e + 8) == entries && get_u32(e + JR_ENTRY) == sum)
                    end_entry = e;
                break;
            }
            if (kind != KIND_REDO || file >= static_cast<std::uint32_t>(files))
                break;
            sum = checksum(e, JR_ENTRY + len, sum);
            ++entries;
            at += JR_ENTRY + len;
        }
        if (!end_entry)
            return;
        // The record is whole: its sizes bound its entries.
        const std::uint8_t *body = end_entry + JR_ENTRY + 4;
        std::int64_t size[JR_FILES], fend[JR_FILES];
        std::int64_t bytes = at + JR_ENTRY + END_BODY - start;
        for (int i = 0; i < files; ++i) {
            const std::uint8_t *p = body + i * 52;
            fend[i] = get_u64(p);
            size[i] = get_u64(p + 8);
            if (fend[i] < 0 || size[i] < fend[i] || size[i] > w->size[i] + bytes) {
                w->bad = true;
                return;
            }
        }
        for (std::int64_t e = start; e < at;) {
            const std::uint8_t *p = buf + e;
            std::uint32_t file = get_u32(p + 4) & 0xFF, len = get_u32(p + 16);
            std::int64_t off = get_u64(p + 8);
            if (off < 0 || off > size[file] - len) {
                w->bad = true;
                return;
            }
            if (play && !write_at(fds[file], off, p + JR_ENTRY, len)) {
                w->failed = true;
                return;
            }
            e += JR_ENTRY + len;
        }
        for (int i = 0; i < files; ++i) {
            const std::uint8_t *p = body + i * 52;
            w->end[i] = fend[i];
            w->size[i] = size[i];
            w->mark[i] = get_u32(p + 16) == 1;
            if (heads && same_head(i, heads[i], p + 20))
                w->head_seen[i] = true;
        }
        ++w->records;
        seq = seq == UINT32_MAX ? 1 : seq + 1;
        at += JR_ENTRY + END_BODY;
    }
}

// Plays back the entries of the session's undo journal onto the attached pair.
bool play_journal(const int fds[JR_FILES], const std::int64_t end[JR_FILES]) {
    int entries = 0;
    bool bad = false;
    return walk_journal(sess.lock_fd, fds, sess.files, sess.seq, end, true, &entries, &bad);
}

// Cuts a database file back to its committed end, with its end-of-file mark (an append
// writes over it). *cut gets the bytes the file lost. False when a step fails.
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
        st_map_drop(fd);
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

// Cuts the database and the index back to their committed ends.
bool cut_back(const int fds[JR_FILES], const std::int64_t end[JR_FILES], bool mark,
              std::int64_t *cut) {
    if (!cut_dbf(fds[0], end[0], mark, cut))
        return false;
    if (fds[1] < 0)
        return true; // a lost index is rebuilt from the records
    std::int64_t isize = fs_ops->size(fds[1]);
    if (isize < 0)
        return false;
    if (isize <= end[1])
        return true;
    st_map_drop(fds[1]);
    return fs_ops->truncate(fds[1], end[1]) == 0;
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

// The committed ends and counts of the attached pair's control blocks.
void note_ends() {
    dbf_file *d = sess.d;
    ndx_file *x = sess.x;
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
    sess.wrote[0] = sess.wrote[1] = sess.wrote[2] = false;
}

// Takes the committed state of the attached pair as the files hold it now.
void note_committed() {
    for (int i = 0; i < sess.files; ++i) {
        file_note &f = sess.f[i];
        int fd = data_fd(i);
        f = file_note{};
        f.size = fs_ops->size(fd);
        f.ident = fs_ops->identity(fd);
        read_head(fd, f.head);
    }
    note_ends();
}

// The files as committed are the files as synced: the header's descriptions.
void take_base() {
    for (int i = 0; i < JR_FILES; ++i) {
        sess.base[i] = sess.f[i];
        sess.base[i].target_known = false;
    }
    sess.base_mark = sess.mark;
}

// The headers the commit about to run writes: the database's count, the index's root
// and block count.
void note_targets(dbf_file *d, ndx_file *x) {
    std::int32_t count = 0;
    dbf_count(d, &count);
    for (file_note &f : sess.base) {
        std::memcpy(f.target, f.head, HEAD_BYTES);
        f.target_known = true;
    }
    dbf_stamp(sess.base[0].target + 1, count);
    put_u32(sess.base[1].target, x->root);
    put_u32(sess.base[1].target + 4, x->next_free);
    if (sess.t) {
        std::int32_t rows = 0;
        dbf_count(sess.t, &rows);
        dbf_stamp(sess.base[2].target + 1, rows);
    }
}

// Syncs each data file written since the last checkpoint. False when one fails.
bool sync_dirty() {
    for (int i = 0; i < sess.files; ++i) {
        if (!sess.dirty[i])
            continue;
        if (fs_ops->sync(data_fd(i)) != 0)
            return false;
        sess.dirty[i] = false;
    }
    return true;
}

// The checkpoint: the data files synced, then the header describing them as they stand
// (the log empty; clean when state is), synced. DB_OK or DB_WRITEFAIL 3414.
int checkpoint(std::uint32_t state) {
    if (!sync_dirty())
        return db_fail(3414, DB_WRITEFAIL);
    take_base();
    sess.log_first = sess.seq;
    if (!write_lock_header(state) || fs_ops->sync(sess.lock_fd) != 0)
        return db_fail(3414, DB_WRITEFAIL);
    sess.jr_end = LOCK_HEADER;
    return DB_OK;
}

held_page *find_held(int file, std::int64_t index) {
    for (int i = 0; i < sess.held_count; ++i)
        if (sess.held[i].file == file && sess.held[i].index == index)
            return &sess.held[i];
    return nullptr;
}

int spill();

// Takes a write of the store into the hold: each page it touches is read once (its
// content before the change kept) and changed in memory. A change that would hold more
// than HOLD_MAX pages goes over to the undo journal first (the write then goes to the
// file). DB_OK, 1 when the write is left to the file, or the failure.
int hold_write(int file, std::int64_t off, const std::uint8_t *buf, std::size_t n) {
    std::int64_t first = off / JR_PIECE, last = (off + static_cast<std::int64_t>(n) - 1) / JR_PIECE;
    int more = 0;
    for (std::int64_t p = first; p <= last; ++p)
        if (!find_held(file, p))
            ++more;
    if (sess.held_count + more > HOLD_MAX) {
        int r = spill();
        return r == DB_OK ? 1 : r;
    }
    if (!sess.held) {
        sess.held = static_cast<held_page *>(mem_alloc(sizeof(held_page) * HOLD_MAX));
        if (!sess.held)
            return db_fail(3404, DB_FAIL);
    }
    int fd = data_fd(file);
    for (std::int64_t p = first; p <= last; ++p) {
        held_page *h = find_held(file, p);
        if (!h) {
            h = &sess.held[sess.held_count];
            h->file = file;
            h->index = p;
            long got =
                fs_ops->seek(fd, p * JR_PIECE) == 0 ? fs_ops->read(fd, h->old, JR_PIECE) : -1;
            if (got < 0)
                return db_fail(3401, DB_FAIL);
            std::memset(h->old + got, 0, static_cast<std::size_t>(JR_PIECE - got));
            std::memcpy(h->now, h->old, JR_PIECE);
            h->len = h->old_len = static_cast<std::uint16_t>(got);
            ++sess.held_count;
        }
        std::int64_t at = p * JR_PIECE;
        std::int64_t from = std::max(off, at);
        std::int64_t to = std::min(off + static_cast<std::int64_t>(n), at + JR_PIECE);
        std::memcpy(h->now + (from - at), buf + (from - off), static_cast<std::size_t>(to - from));
        h->len = static_cast<std::uint16_t>(std::max<std::int64_t>(h->len, to - at));
    }
    sess.wrote[file] = true;
    return DB_OK;
}

// The change goes over to the undo journal: the data files synced (every earlier commit
// then on the disk without the log), the content of every held page's committed part
// saved and synced, and the held pages written to the files.
int spill() {
    if (!sync_dirty())
        return db_fail(3412, DB_WRITEFAIL);
    take_base();
    sess.classic = true;
    // The journal is in force before any page reaches a file, even one that only lies
    // past the committed ends (appended rows, which the recovery cuts only then).
    int r = sess.hot ? DB_OK : start_journal();
    if (r == DB_OK && !write_reader_words(true))
        r = db_fail(3402, DB_WRITEFAIL);
    sess.defer = true;
    for (int i = 0; r == DB_OK && i < sess.held_count; ++i) {
        const held_page &h = sess.held[i];
        r = jr_guard(data_fd(h.file), h.index * JR_PIECE, h.len);
    }
    sess.defer = false;
    if (r == DB_OK && sess.unsynced)
        r = jr_sync();
    for (int i = 0; r == DB_OK && i < sess.held_count; ++i) {
        const held_page &h = sess.held[i];
        if (!write_at(data_fd(h.file), h.index * JR_PIECE, h.now, h.len))
            r = db_fail(3412, DB_WRITEFAIL);
        sess.dirty[h.file] = true;
    }
    drop_hold();
    return r;
}

// Puts the attached pair back at its last commit: the held pages dropped; under the undo
// journal, the journal played back, the files cut to their committed ends and synced and
// the journal cleared. Both control blocks drop what they hold. When a step fails the
// pair is left for the next start's recovery.
void rollback() {
    dbf_file *d = sess.d;
    ndx_file *x = sess.x;
    dbf_file *t = sess.t;
    bool ok = true;
    drop_hold();
    if (sess.classic) {
        const int fds[JR_FILES] = {d->file, x->file, t ? t->file : -1};
        const std::int64_t end[JR_FILES] = {sess.f[0].end, sess.f[1].end, sess.f[2].end};
        if (sess.hot)
            ok = play_journal(fds, end);
        std::int64_t cut = 0;
        ok = ok && cut_back(fds, end, sess.mark, &cut);
        ok = ok && (!t || cut_dbf(fds[2], end[2], sess.f[2].mark, &cut));
        ok = ok && fs_ops->sync(fds[0]) == 0 && fs_ops->sync(fds[1]) == 0 &&
             (!t || fs_ops->sync(fds[2]) == 0);
        if (ok && sess.hot) {
            sess.log_first = sess.seq = sess.seq == UINT32_MAX ? 1 : sess.seq + 1;
            ok = write_lock_header(STATE_LOG) && fs_ops->sync(sess.lock_fd) == 0;
        }
        ok = ok && write_reader_words(false);
    }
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
        if (sess.classic) {
            sess.hot = false;
            sess.classic = false;
            note_committed();
            sess.dirty[0] = sess.dirty[1] = sess.dirty[2] = false;
        } else {
            forget_pieces();
            sess.wrote[0] = sess.wrote[1] = sess.wrote[2] = false;
        }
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
           (attached && (sess.hot || sess.held_count > 0 || sess.wrote[0] || sess.wrote[1] ||
                         sess.wrote[2] || (sess.t && dbf_changed(sess.t))));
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
        if (!write_lock_header(STATE_HOT))
            r = db_fail(3402, DB_WRITEFAIL);
        sess.unsynced = true;
    }
    if (r == DB_OK && sess.unsynced)
        r = jr_sync();
    return r;
}

// The store's buffers written out: into the hold, or to the files.
int write_buffers(dbf_file *d, ndx_file *x, dbf_file *t) {
    int r = dbf_flush(d);
    if (r == DB_OK)
        r = ndx_flush(x);
    if (r == DB_OK && t)
        r = dbf_flush(t);
    if (r == DB_OK && t && (t->written || t->record_count != t->header_count))
        r = dbf_write_header(t, 3410, 3410);
    if (r == DB_OK && (d->written || d->record_count != d->header_count))
        r = dbf_write_header(d, 3410, 3410);
    if (r == DB_OK && (x->root != x->root_at_open || x->next_free != x->blocks_at_open))
        r = ndx_write_header(x, 3411);
    return r;
}

// Overwrites the record that starts at offset at of the lock file, so that it never
// plays, and syncs. False when that fails.
bool void_record(std::int64_t at) {
    std::uint8_t zero[JR_ENTRY] = {};
    return write_at(sess.lock_fd, at, zero, sizeof zero) && fs_ops->sync(sess.lock_fd) == 0;
}

// Puts back what the held pages overwrote in the files, cuts them back, syncs them and
// voids the record at at. False when a step fails.
bool unwrite_held(std::int64_t at) {
    bool ok = true;
    for (int i = 0; i < sess.held_count; ++i) {
        const held_page &h = sess.held[i];
        if (h.old_len > 0)
            ok = ok && write_at(data_fd(h.file), h.index * JR_PIECE, h.old, h.old_len);
    }
    const int fds[JR_FILES] = {sess.d->file, sess.x->file, sess.t ? sess.t->file : -1};
    const std::int64_t end[JR_FILES] = {sess.f[0].end, sess.f[1].end, sess.f[2].end};
    std::int64_t cut = 0;
    ok = ok && cut_back(fds, end, sess.mark, &cut);
    ok = ok && (!sess.t || cut_dbf(fds[2], end[2], sess.f[2].mark, &cut));
    for (int i = 0; ok && i < sess.files; ++i)
        ok = (!sess.wrote[i] && !sess.dirty[i]) || fs_ops->sync(fds[i]) == 0;
    return ok && void_record(at);
}

// The commit of a held change: one redo record written and synced (the commit point),
// then the pages written into the files. See the top of the file.
int commit_record() {
    // The changed bytes of each page; a page that grew its file is taken to its end.
    std::int64_t bytes = JR_ENTRY + END_BODY;
    std::int64_t size[JR_FILES] = {sess.f[0].size, sess.f[1].size, sess.f[2].size};
    int entries = 0;
    for (int i = 0; i < sess.held_count; ++i) {
        held_page &h = sess.held[i];
        int from = 0, to = h.len;
        if (h.len <= h.old_len) {
            while (from < h.len && h.now[from] == h.old[from])
                ++from;
            while (to > from && h.now[to - 1] == h.old[to - 1])
                --to;
        }
        h.from = static_cast<std::uint16_t>(from);
        h.to = static_cast<std::uint16_t>(to);
        if (to > from) {
            bytes += JR_ENTRY + (to - from);
            ++entries;
        }
        size[h.file] = std::max(size[h.file], h.index * JR_PIECE + h.len);
    }
    if (entries == 0) {
        drop_hold();
        note_ends();
        return DB_OK;
    }
    if (bytes > JR_RESERVE - LOCK_HEADER) {
        int r = spill();
        return r == DB_OK ? 1 : r;
    }
    if (sess.jr_end + bytes > JR_RESERVE) {
        int r = checkpoint(STATE_LOG);
        if (r != DB_OK)
            return r;
    }
    bool with_header = sess.jr_end == LOCK_HEADER;
    if (with_header) {
        sess.log_first = sess.seq;
        sess.state = STATE_LOG; // from now on the close makes it clean again
    }
    std::int64_t at = sess.jr_end;
    std::size_t total = static_cast<std::size_t>(bytes) + (with_header ? LOCK_HEADER : 0);
    auto *buf = static_cast<std::uint8_t *>(mem_alloc(total));
    if (!buf)
        return db_fail(3404, DB_FAIL);
    std::uint8_t *p = buf;
    if (with_header) {
        lock_header_image(STATE_LOG, p);
        p += LOCK_HEADER;
    }
    std::uint32_t sum = 2166136261u;
    for (int i = 0; i < sess.held_count; ++i) {
        const held_page &h = sess.held[i];
        if (h.to <= h.from)
            continue;
        std::uint32_t len = h.to - h.from;
        put_u32(p, sess.seq);
        put_u32(p + 4, static_cast<std::uint32_t>(h.file) | KIND_REDO << 8);
        put_u64(p + 8, h.index * JR_PIECE + h.from);
        put_u32(p + 16, len);
        std::memcpy(p + JR_ENTRY, h.now + h.from, len);
        put_u32(p + 20, checksum(p + JR_ENTRY, len, checksum(p, 20)));
        sum = checksum(p, JR_ENTRY + len, sum);
        p += JR_ENTRY + len;
    }
    // The end entry: the files as the commit leaves them.
    std::int32_t count = 0;
    dbf_count(sess.d, &count);
    std::int64_t end[JR_FILES] = {sess.d->header_length +
                                      std::int64_t{count} * sess.d->record_length,
                                  std::int64_t{sess.x->next_free} * NDX_BLOCK, 0};
    if (sess.t) {
        std::int32_t rows = 0;
        dbf_count(sess.t, &rows);
        end[2] = sess.t->header_length + std::int64_t{rows} * sess.t->record_length;
    }
    put_u32(p, sess.seq);
    put_u32(p + 4, KIND_END << 8);
    put_u64(p + 8, entries);
    put_u32(p + 16, END_BODY);
    std::uint8_t *body = p + JR_ENTRY;
    std::memset(body, 0, END_BODY);
    put_u32(body, sum);
    for (int i = 0; i < sess.files; ++i) {
        std::uint8_t *q = body + 4 + i * 52;
        end[i] = std::min(end[i], size[i]);
        put_u64(q, end[i]);
        put_u64(q + 8, size[i]);
        put_u32(q + 16, size[i] > end[i] && is_dbf(i) ? 1 : 0);
        const held_page *h0 = find_held(i, 0);
        std::memcpy(q + 20, h0 ? h0->now : sess.f[i].head, HEAD_BYTES);
    }
    put_u32(p + 20, checksum(body, END_BODY, checksum(p, 20)));
    bool wrote = write_at(sess.lock_fd, with_header ? 0 : at, buf, total);
    mem_free(buf);
    if (!wrote || fs_ops->sync(sess.lock_fd) != 0) {
        int r = db_fail(wrote ? 3403 : 3402, DB_WRITEFAIL);
        if (!void_record(at))
            sess.broken = true;
        return r;
    }
    // Committed: the pages go into the files.
    bool ok = write_reader_words(true);
    for (int i = 0; ok && i < sess.held_count; ++i) {
        const held_page &h = sess.held[i];
        if (h.to > h.from)
            ok = write_at(data_fd(h.file), h.index * JR_PIECE + h.from, h.now + h.from,
                          static_cast<std::size_t>(h.to - h.from));
    }
    ok = ok && write_reader_words(false);
    if (!ok) {
        int r = db_fail(3410, DB_WRITEFAIL);
        if (!unwrite_held(at))
            sess.broken = true;
        write_reader_words(false);
        return r;
    }
    for (int i = 0; i < sess.files; ++i) {
        if (sess.wrote[i])
            sess.dirty[i] = true;
        const held_page *h0 = find_held(i, 0);
        if (h0)
            std::memcpy(sess.f[i].head, h0->now, HEAD_BYTES);
        sess.f[i].size = size[i];
    }
    sess.seq = sess.seq == UINT32_MAX ? 1 : sess.seq + 1;
    sess.jr_end = at + bytes;
    drop_hold();
    return DB_OK;
}

int commit_writes(dbf_file *d, ndx_file *x, bool attached) {
    dbf_file *t = attached ? sess.t : nullptr;
    int r = DB_OK;
    bool saved = false;
    if (attached && !sess.classic) {
        r = write_buffers(d, x, t);
        if (r == DB_OK && !sess.classic) {
            r = commit_record();
            if (r == DB_OK) {
                d->written = 0;
                if (t)
                    t->written = 0;
                note_ends();
                return DB_OK;
            }
        }
        if (r == 1)
            r = DB_OK; // gone over to the undo journal with every write: the rest below
        if (r != DB_OK)
            return r;
        saved = true;
    }
    if (attached && !saved)
        r = save_for_commit(d, x);
    if (r == DB_OK)
        r = write_buffers(d, x, t);
    if (r == DB_OK && t && sess.wrote[2] && fs_ops->sync(t->file) != 0)
        r = db_fail(3412, DB_WRITEFAIL);
    if (r == DB_OK && (!attached || sess.wrote[0]) && fs_ops->sync(d->file) != 0)
        r = db_fail(3412, DB_WRITEFAIL);
    if (r == DB_OK && (!attached || sess.wrote[1]) && fs_ops->sync(x->file) != 0)
        r = db_fail(3413, DB_WRITEFAIL);
    if (r == DB_OK && attached) {
        // The commit point: the files are on the disk, the undo journal no longer needed.
        note_committed();
        sess.dirty[0] = sess.dirty[1] = sess.dirty[2] = false;
        if (sess.hot) {
            sess.seq = sess.seq == UINT32_MAX ? 1 : sess.seq + 1;
            r = checkpoint(STATE_LOG);
            if (r == DB_OK)
                sess.hot = false;
            // A journal that grew past its reserve gives the room back (best effort).
            if (r == DB_OK && sess.jr_end > JR_RESERVE)
                fs_ops->truncate(sess.lock_fd, JR_RESERVE);
        }
        if (r == DB_OK) {
            sess.classic = false;
            write_reader_words(false);
        }
    }
    if (r != DB_OK)
        return r;
    d->written = 0;
    if (t)
        t->written = 0;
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

// Takes the write lock of the lock file open on fd, waiting up to wait_ms for another
// process to give it back. True when taken.
bool take_write_lock(int fd, int wait_ms) {
    for (int waited = 0;; waited += 2) {
        if (fs_ops->write_lock(fd, 1) == 0)
            return true;
        if (errno != EWOULDBLOCK || waited >= wait_ms)
            return false;
        plat_sleep_ms(2);
    }
}

// The process that last wrote the lock file's header (the holder of its write lock while
// it writes), or 0.
std::int32_t header_pid(int fd) {
    std::uint8_t b[12] = {};
    if (fs_ops->seek(fd, 0) != 0 || fs_ops->read(fd, b, sizeof b) != 12 ||
        std::memcmp(b, LOCK_MAGIC, MAGIC_STEM) != 0)
        return 0;
    return static_cast<std::int32_t>(get_u32(b + 8));
}

// The process that holds the write lock of the lock file open on fd: found among the
// system's open files, else the screen program that holds its flock, else the last
// writer of its header; 0 when none is known.
std::int32_t write_holder(int fd) {
    std::int64_t ident = fs_ops->identity(fd);
    std::int32_t pid = fs_write_lock_holder(ident);
    if (pid == 0)
        pid = fs_lock_holder(ident);
    return pid != 0 ? pid : header_pid(fd);
}

// Opens (creating it when missing) and flocks the lock file name. DB_OK with *fd, else
// the failure of db_lock (3420, 3421, 3425-3428).
int claim_file(const char *name, bool shared, std::int32_t *holder, int *fd_out) {
    for (int tries = 0;; ++tries) {
        errno = 0;
        int fd = fs_ops->create(name);
        if (fd < 0)
            return lock_fail(lock_failure(errno, 3420), errno);
        if (!shared && fs_ops->lock(fd) != 0) {
            // This version's holder is found among the system's locks; an older one
            // wrote its process id into the file.
            std::uint8_t b[12] = {};
            if (fs_ops->seek(fd, 0) == 0 && fs_ops->read(fd, b, sizeof b) == 12 &&
                std::memcmp(b, LOCK_MAGIC, MAGIC_STEM) == 0)
                *holder = std::memcmp(b, LOCK_MAGIC, sizeof LOCK_MAGIC) == 0
                              ? fs_lock_holder(fs_ops->identity(fd))
                              : static_cast<std::int32_t>(get_u32(b + 8));
            fs_ops->close(fd);
            return db_fail(3421, DB_FAIL);
        }
        if (!take_write_lock(fd, write_wait_ms_value)) {
            *holder = write_holder(fd);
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

// Makes the claimed lock file fresh: a clean header and the room for the journal written
// and, with its name, on the disk. Without that room there is no lock: a change could
// not be journaled. DB_OK, else 3422 or 3428 (the disk is full).
int make_fresh(const char *name) {
    sess.mark = sess.base_mark = false;
    for (file_note &f : sess.f)
        f = file_note{};
    for (file_note &f : sess.base)
        f = file_note{};
    errno = 0;
    bool ok = write_lock_header(STATE_CLEAN);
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
    int r = claim_file(sess.lock_name, sess.shared, &holder, &fd);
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

// The log of redo records in the lock file (from offset 512, within the reserve) read
// into memory: *buf (mem_free it) and *n bytes. False when memory runs out.
bool read_log(int lock_fd, std::uint8_t **buf, std::int64_t *n) {
    *buf = static_cast<std::uint8_t *>(mem_alloc(JR_RESERVE - LOCK_HEADER));
    *n = 0;
    if (!*buf)
        return false;
    long got = fs_ops->seek(lock_fd, LOCK_HEADER) == 0
                   ? fs_ops->read(lock_fd, *buf, JR_RESERVE - LOCK_HEADER)
                   : -1;
    *n = got > 0 ? got : 0;
    return true;
}

// Whether the journal of the lock file h belongs to the pair open on fds as it stands:
// the same files, each at least as long as its committed end, each header as the change
// found it, as its commit writes it or as a record of the log left it, the committed ends
// those headers give, and every entry inside them. 0 when it does, else the code of what
// differs.
std::uint16_t journal_mismatch(const lock_header &h, const int fds[JR_FILES],
                               const std::uint8_t *log, std::int64_t log_n) {
    std::int64_t end[JR_FILES] = {0, 0, 0};
    std::uint8_t heads[JR_FILES][HEAD_BYTES] = {};
    for (int i = 0; i < h.files; ++i) {
        const file_note &f = h.f[i];
        std::int64_t size = fs_ops->size(fds[i]);
        if (fs_ops->identity(fds[i]) != f.ident)
            return 3435;
        if (size < 0 || !read_head(fds[i], heads[i]) || f.end < 0 || f.end > size ||
            f.end > f.size || committed_end(i, f.head, f.size) != f.end)
            return 3436;
        end[i] = f.end;
    }
    if (h.state == STATE_LOG) {
        log_walk w;
        walk_log(log, log_n, h.seq, h.files, h.f, heads, fds, false, &w);
        if (w.bad)
            return 3437;
        for (int i = 0; i < h.files; ++i)
            if (!same_head(i, heads[i], h.f[i].head) && !w.head_seen[i])
                return 3436;
        return 0;
    }
    for (int i = 0; i < h.files; ++i)
        if (!same_head(i, heads[i], h.f[i].head) &&
            !(h.f[i].target_known && same_head(i, heads[i], h.f[i].target)))
            return 3436;
    int entries = 0;
    bool bad = false;
    if (!walk_journal(sess.lock_fd, fds, h.files, h.seq, end, false, &entries, &bad) || bad)
        return 3437;
    return 0;
}

} // namespace

int jr_guard(int fd, std::int64_t off, std::size_t n) {
    int file = file_of(fd);
    if (file < 0)
        return DB_OK;
    sess.wrote[file] = true;
    sess.dirty[file] = true;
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

int jr_write(int fd, std::int64_t off, const void *buf, std::size_t n, int seek_code,
             int write_code, int seek_result) {
    int file = file_of(fd);
    if (file >= 0 && !sess.classic && !sess.broken && n > 0) {
        int r = hold_write(file, off, static_cast<const std::uint8_t *>(buf), n);
        if (r != 1)
            return r;
    }
    int r = jr_guard(fd, off, n);
    if (r != DB_OK)
        return r;
    st_map_grown(fd);
    if (fs_ops->seek(fd, off) != 0)
        return db_fail(static_cast<std::uint16_t>(seek_code), seek_result);
    if (fs_ops->write(fd, buf, n) != static_cast<long>(n))
        return db_fail(static_cast<std::uint16_t>(write_code), DB_WRITEFAIL);
    return DB_OK;
}

long jr_read(int fd, std::int64_t off, void *buf, std::size_t n, int record_length) {
    int file = file_of(fd);
    // While a change is held the read goes to the file, which the held pages then cover.
    long got = file >= 0 && sess.held_count > 0 ? -1 : st_map_read(fd, off, buf, n);
    if (got >= 0 && record_length > 0) {
        // A file cut short by another program since it was mapped reads as zero bytes
        // in its last page: a record from the map counts only when a deletion mark or
        // the end-of-file mark follows it there, and a run without one is read through
        // the table.
        const auto *rec = static_cast<const std::uint8_t *>(buf);
        auto mark = [](std::uint8_t c) { return c == ' ' || c == '*'; };
        long whole = 0;
        while (whole + record_length < got && mark(rec[whole]) &&
               (mark(rec[whole + record_length]) || rec[whole + record_length] == DBF_EOF_MARK))
            whole += record_length;
        got = whole > 0 ? whole : -1;
    }
    if (got < 0)
        got = fs_ops->read(fd, buf, n);
    if (got < 0 || file < 0 || sess.held_count == 0)
        return got;
    auto *out = static_cast<std::uint8_t *>(buf);
    std::memset(out + got, 0, n - static_cast<std::size_t>(got));
    std::int64_t top = off + got;
    for (int i = 0; i < sess.held_count; ++i) {
        const held_page &h = sess.held[i];
        std::int64_t at = h.index * JR_PIECE;
        std::int64_t from = std::max(off, at);
        std::int64_t to = std::min(off + static_cast<std::int64_t>(n), at + h.len);
        if (h.file != file || from >= to)
            continue;
        std::memcpy(out + (from - off), h.now + (from - at), static_cast<std::size_t>(to - from));
        top = std::max(top, to);
    }
    return static_cast<long>(top - off);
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
    // Parked, this process does not hold the write lock: the change goes back.
    if (attached && sess.parked)
        return undo({3417, DB_FAIL, 0}, attached);
    // Another program may use the pair once the lock file is gone: nothing more is
    // committed, and the change goes back.
    if (attached && (sess.lost || !lock_in_place())) {
        sess.lost = true;
        return undo({3416, DB_FAIL, 0}, attached);
    }
    int r = commit_writes(d, x, attached);
    if (r != DB_OK)
        return undo({db_error, r, db_os_error}, attached);
    return DB_OK;
}

namespace {

// The session's state from the lock file's header, on the claimed file: the journal's
// sequence number, and whether the last holder left a recovery owed. A new (empty) file,
// or one without its room, is made fresh. DB_OK or the failure of make_fresh.
int take_header(bool made_now) {
    int fd = sess.lock_fd;
    std::int64_t size = fs_ops->size(fd);
    lock_header h = read_lock_header(fd);
    sess.seq = h.seq;
    sess.counter = h.counter;
    // A clean header with its room: nothing to write. A new (empty) file is made fresh;
    // anything else is what an unfinished session left.
    bool fresh = size == 0 || (h.clean && size < JR_RESERVE);
    sess.unclean = !fresh && !h.clean;
    // A session that ended between saying it was writing and its journal left the files
    // as they were: readers are told so again.
    if (h.clean && !fresh && h.busy)
        write_reader_words(false);
    if (fresh) {
        int r = make_fresh(sess.lock_name);
        if (r != DB_OK) {
            std::uint16_t code = db_error;
            int err = db_os_error;
            if (size == 0 && made_now)
                fs_ops->remove(sess.lock_name);
            fs_ops->close(fd);
            sess = session{};
            return lock_fail(code, err);
        }
    }
    sess.log_first = sess.seq;
    return DB_OK;
}

int lock_as(const char *lock_name, bool shared, std::int32_t *holder) {
    *holder = 0;
    if (sess.lock_fd >= 0)
        return db_fail(3423, DB_FAIL);
    if (std::strlen(lock_name) >= sizeof sess.lock_name)
        return db_fail(3420, DB_FAIL);
    int fd = -1;
    int r = claim_file(lock_name, shared, holder, &fd);
    if (r != DB_OK)
        return r;
    sess = session{};
    sess.lock_fd = fd;
    sess.shared = shared;
    std::strcpy(sess.lock_name, lock_name);
    return take_header(true);
}

} // namespace

int db_lock(const char *lock_name, std::int32_t *holder) {
    return lock_as(lock_name, false, holder);
}

int db_lock_writer(const char *lock_name, std::int32_t *holder) {
    return lock_as(lock_name, true, holder);
}

void db_set_write_wait(int ms) {
    write_wait_ms_value = ms < 0 ? 0 : ms;
}

int db_park() {
    if (sess.lock_fd < 0 || !sess.d || sess.parked)
        return db_fail(3417, DB_FAIL);
    // Something not yet committed, or a journal in force: the lock stays.
    if (sess.broken || sess.lost || sess.hot || sess.held_count > 0 || sess.classic ||
        changed(sess.d, sess.x, true) || sess.d->failed || sess.x->failed ||
        (sess.t && (sess.t->failed || dbf_changed(sess.t))))
        return db_fail(3417, DB_FAIL);
    if (fs_ops->seek(sess.lock_fd, 0) != 0 ||
        fs_ops->read(sess.lock_fd, sess.parked_head, LOCK_HEADER) != LOCK_HEADER)
        return db_fail(3417, DB_FAIL);
    if (fs_ops->write_lock(sess.lock_fd, 0) != 0)
        return db_fail(3417, DB_FAIL);
    sess.parked = true;
    return DB_OK;
}

bool db_parked() {
    return sess.parked;
}

namespace {

// The parked session's files are as it left them: the lock file in its place with the
// header it had.
bool parked_unchanged() {
    std::uint8_t b[LOCK_HEADER];
    return lock_in_place() && fs_ops->seek(sess.lock_fd, 0) == 0 &&
           fs_ops->read(sess.lock_fd, b, LOCK_HEADER) == LOCK_HEADER &&
           std::memcmp(b, sess.parked_head, LOCK_HEADER) == 0;
}

} // namespace

bool db_parked_changed() {
    return sess.parked && !parked_unchanged();
}

int db_unpark(int wait_ms, bool *changed_meanwhile) {
    *changed_meanwhile = false;
    if (!sess.parked)
        return DB_OK;
    if (!take_write_lock(sess.lock_fd, wait_ms))
        return db_fail(3421, DB_FAIL);
    sess.parked = false;
    if (!lock_in_place()) {
        sess.lost = true;
        *changed_meanwhile = true;
        return db_fail(3416, DB_FAIL);
    }
    *changed_meanwhile = !parked_unchanged();
    return DB_OK;
}

std::int32_t db_write_holder() {
    return sess.lock_fd >= 0 ? write_holder(sess.lock_fd) : 0;
}

int db_drop_pair(dbf_file *d, ndx_file *x) {
    if (!attached_pair(d, x) || sess.parked)
        return db_fail(3424, DB_FAIL);
    // Nothing of this process's view is written: the files belong to the last commit of
    // whichever process made it.
    if (sess.t) {
        dbf_discard(sess.t);
        sess.t = nullptr; // detached first: its close must not commit
    }
    dbf_discard(d);
    ndx_discard(x);
    drop_hold();
    forget_pieces();
    sess.d = nullptr;
    sess.x = nullptr;
    ndx_close(x);
    dbf_close(d);
    // The state again from the header, the lock file and both locks kept.
    int fd = sess.lock_fd;
    bool shared = sess.shared;
    char name[PATH_MAX];
    std::strcpy(name, sess.lock_name);
    free_hold();
    sess = session{};
    sess.lock_fd = fd;
    sess.shared = shared;
    std::strcpy(sess.lock_name, name);
    return take_header(false);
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
    fs_ops->close(sess.lock_fd);
    forget_pieces();
    free_hold();
    sess = session{};
}

int db_attach(dbf_file *d, ndx_file *x) {
    if (sess.lock_fd < 0 || sess.d || sess.unclean || !dbf_handle_ok(d) || ndx_check(x) != DB_OK)
        return db_fail(3424, DB_FAIL);
    sess.d = d;
    sess.x = x;
    note_committed();
    take_base();
    return DB_OK;
}

int db_attach_table(dbf_file *t, const char *name) {
    const char *base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (!sess.d || sess.t || sess.hot || !dbf_handle_ok(t) ||
        std::strlen(base) > static_cast<std::size_t>(TABLE_NAME_MAX))
        return db_fail(3424, DB_FAIL);
    // Commit what the pair holds first, and end its log: from now on the journal covers
    // all three.
    int r = db_commit(sess.d, sess.x);
    if (r == DB_OK && sess.state != STATE_CLEAN)
        r = checkpoint(STATE_CLEAN);
    if (r != DB_OK)
        return r;
    sess.t = t;
    sess.files = 3;
    std::snprintf(sess.table_name, sizeof sess.table_name, "%s", base);
    note_committed();
    take_base();
    // Nothing is written here: no write of the table reaches its file before a journal
    // that names it (a redo record, or the undo journal's header) is in the lock file.
    return DB_OK;
}

void jr_table_closing(dbf_file *h) {
    if (!sess.t || sess.t != h)
        return;
    if (!sess.broken && !sess.lost && db_commit(sess.d, sess.x) == DB_OK &&
        sess.state != STATE_CLEAN)
        checkpoint(STATE_CLEAN);
    sess.t = nullptr;
    sess.files = 2;
    sess.table_name[0] = '\0';
    note_committed();
    take_base();
}

int db_close_pair(dbf_file *d, ndx_file *x) {
    bool attached = attached_pair(d, x);
    if (attached && sess.parked) {
        // Everything of this process is committed; when the lock is not had, or another
        // process wrote meanwhile, the files are left to their last holder as they are.
        bool moved = false;
        if (db_unpark(write_wait_ms_value, &moved) != DB_OK || moved) {
            sess.parked = false;
            sess.lost = true;
        }
    }
    int result = DB_OK;
    if (!attached || !sess.broken)
        result = db_commit(d, x);
    if (attached) {
        if (sess.broken || sess.lost) {
            // Nothing more is written: the files wait for the recovery as they are, or
            // belong to whoever holds the lock now.
            dbf_discard(d);
            ndx_discard(x);
        } else if (sess.state != STATE_CLEAN) {
            // The last checkpoint: the files on the disk, the lock file clean.
            int r = checkpoint(STATE_CLEAN);
            if (r != DB_OK && result == DB_OK)
                result = r;
        }
        if (sess.t && (sess.broken || sess.lost))
            dbf_discard(sess.t);
        drop_hold();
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
    bool journal = h.state != STATE_CLEAN;
    if (table) {
        char path[PATH_MAX];
        if (table_path(dbf_name, h.table_name, path, sizeof path))
            fds[2] = fs_ops->open_rw(path);
        else if (journal)
            why = 3436;
    }
    std::uint8_t *log = nullptr;
    std::int64_t log_n = 0;
    if (result == DB_OK && h.state == STATE_LOG && !read_log(sess.lock_fd, &log, &log_n))
        result = db_fail(3433, DB_FAIL);
    if (result == DB_OK && why == 0) {
        if (h.claims && !journal)
            why = 3438; // a journal this program cannot read: an older version's, or damaged
        else if (journal)
            why = fds[1] < 0 || (table && fds[2] < 0) ? 3436 : journal_mismatch(h, fds, log, log_n);
    }
    if (result == DB_OK && why != 0) {
        if (log)
            mem_free(log);
        for (int fd : fds)
            if (fd >= 0)
                fs_ops->close(fd);
        return set_aside(why, rec);
    }
    if (result == DB_OK && h.state == STATE_HOT) {
        int entries = 0;
        bool bad = false;
        for (int i = 0; i < JR_FILES; ++i)
            end[i] = h.f[i].end;
        if (!walk_journal(sess.lock_fd, fds, h.files, h.seq, end, true, &entries, &bad))
            result = db_fail(3432, DB_WRITEFAIL);
        rec->undone = entries > 0;
        mark = h.mark;
        table_mark = h.f[2].mark;
    } else if (result == DB_OK && h.state == STATE_LOG) {
        // The records of the log, played forward: the files as the last commit left them.
        log_walk w;
        walk_log(log, log_n, h.seq, h.files, h.f, nullptr, fds, true, &w);
        if (w.failed || w.bad)
            result = db_fail(3432, DB_WRITEFAIL);
        for (int i = 0; i < JR_FILES; ++i)
            end[i] = w.end[i];
        mark = w.records > 0 ? w.mark[0] : h.mark;
        table_mark = w.records > 0 ? w.mark[2] : h.f[2].mark;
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
    if (log)
        mem_free(log);
    std::int64_t cut = 0, table_cut = 0;
    if (result == DB_OK && !cut_back(fds, end, mark, &cut))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK && fds[2] >= 0 &&
        (!cut_dbf(fds[2], end[2], table_mark, &table_cut) || fs_ops->sync(fds[2]) != 0))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK &&
        (fs_ops->sync(fds[0]) != 0 || (fds[1] >= 0 && fs_ops->sync(fds[1]) != 0)))
        result = db_fail(3432, DB_WRITEFAIL);
    if (result == DB_OK && cut > 0 && h.state != STATE_LOG) {
        std::uint8_t hdr[12];
        if (fs_ops->seek(fds[0], 0) == 0 && fs_ops->read(fds[0], hdr, sizeof hdr) == 12) {
            int rl = hdr[10] | hdr[11] << 8;
            rec->dropped = rl > 0 ? (cut + rl - 1) / rl : 0;
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            fs_ops->close(fd);
    if (result == DB_OK && journal) {
        // Played: the journal must not play again over what comes next.
        sess.seq = h.seq == UINT32_MAX ? 1 : h.seq + 1;
        for (int i = 0; i < JR_FILES; ++i)
            sess.base[i] = file_note{};
        sess.base_mark = false;
        sess.log_first = sess.seq;
        if (!write_lock_header(STATE_CLEAN) || fs_ops->sync(sess.lock_fd) != 0)
            result = db_fail(3432, DB_WRITEFAIL);
    }
    return result;
}

int jr_recovered() {
    for (file_note &f : sess.f)
        f = file_note{};
    for (file_note &f : sess.base)
        f = file_note{};
    sess.mark = sess.base_mark = false;
    sess.log_first = sess.seq;
    // A lock file left behind with less than its room gets it back.
    if (fs_ops->size(sess.lock_fd) < JR_RESERVE) {
        if (make_fresh(sess.lock_name) != DB_OK)
            return db_fail(3432, DB_WRITEFAIL);
    } else if (!write_lock_header(STATE_CLEAN) || fs_ops->sync(sess.lock_fd) != 0) {
        return db_fail(3432, DB_WRITEFAIL);
    }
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
    long got = fs_ops->seek(fd, 0) == 0 ? fs_ops->read(fd, b, sizeof b) : -1;
    if (got == LOCK_HEADER && std::memcmp(b, LOCK_MAGIC, sizeof LOCK_MAGIC) == 0 &&
        get_u32(b + SHAPE3.check) ==
            checksum(b + SHAPE3.check + 4, LOCK_HEADER - SHAPE3.check - 4)) {
        out->valid = true;
        out->pid = static_cast<std::int32_t>(get_u32(b + 8));
        out->seq = get_u32(b + 12);
        std::uint32_t state = get_u32(b + SHAPE3.state);
        out->hot = get_u32(b + 16) == 1 || state == STATE_HOT;
        out->owed = state != STATE_CLEAN;
    } else if (got == LOCK_HEADER && std::memcmp(b, LOCK_MAGIC2, sizeof LOCK_MAGIC2) == 0 &&
               get_u32(b + SHAPE2.check) ==
                   checksum(b + SHAPE2.check + 4, LOCK_HEADER - SHAPE2.check - 4)) {
        out->valid = true;
        out->pid = static_cast<std::int32_t>(get_u32(b + 8));
        out->seq = get_u32(b + SHAPE2.seq);
        out->hot = out->owed = get_u32(b + SHAPE2.state) == 1;
    }
    fs_ops->close(fd);
    return DB_OK;
}

bool db_lock_held(const char *lock_name) {
    int fd = fs_ops->open_rw(lock_name);
    if (fd < 0)
        return false;
    // A writer in the middle of a change holds the write lock; a screen program holds
    // the flock while it is parked, its commits all in the files.
    bool held = fs_ops->write_lock(fd, 1) != 0 || fs_ops->lock(fd) != 0;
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

// Speed of the record store against SQLite on the same generated calendar records:
// loading 100,000 records with their keys (against one SQLite transaction), loading one
// month (our records in random date order, in date order and as typed) and looking up
// days (against SQLite with a separate index and with the table clustered on the key,
// its best layout for both), and SCHEDL's durable commit of one
// event against SQLite committing one insert per transaction with synchronous=FULL in
// its rollback-journal and its WAL mode, beside one bare fdatasync; at a million events
// the pair check, the start after a crash and the repair, in the store and as whole
// qvconfig processes with their peak memory. Our store's system
// calls are counted through a file_ops table of its own, SQLite's through a VFS that
// passes every call on; after the benchmarks a table gives our time over SQLite's for
// every row, with both sides' system calls and syncs per op.
#include "platform/fileops.h"
#include "store/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "child.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;   // records of the load and of the shared pair
constexpr int kDayLookups = 10000; // day lookups per iteration
constexpr int kCommits = 200;      // events committed one by one
constexpr int kMonths = 64;        // months cycled through by the month loads
constexpr int kFirstYear = 2016;
constexpr int kYears = 8;
// The six field lengths add up to this: 8 + 4 + 4 + 40 + 14 + 2 = 72. A change to one field's
// length must be carried through here and through the offsets behind it.
constexpr int kDataLen = 72;
// Date and begin time together, 8 + 4 bytes. They are the first two fields of a record, so a key
// is simply the first 12 bytes of the data.
constexpr int kKeyLen = 12;

// Field places in the 72 data bytes: date, begin, end, text, ext_file, color.
constexpr int kFieldOff[6] = {0, 8, 12, 16, 56, 70};
// Same order as kFieldOff; each offset is the offset before it plus the length before it, as 16 +
// 40 = 56 for ext_file.
constexpr int kFieldLen[6] = {8, 4, 4, 40, 14, 2};

// ---- File traffic of our store ------------------------------------------------

struct io_tally {
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
    std::uint64_t calls = 0; // system calls (a seek only sets the next transfer's offset)
    std::uint64_t reads = 0;
    std::uint64_t syncs = 0; // fdatasync and fsync
};
// Only ever counted up and never set back to zero. A benchmark gets its own share by taking a mark
// and subtracting it, see io_sum.
io_tally g_io;

// This wrapper and those after it hand their arguments on to posix_file_ops and give its result
// back unchanged, so the store behaves as it would without the counting. The call is counted
// whether it succeeds or fails.
int tally_open(const char *path) {
    ++g_io.calls;
    return posix_file_ops.open_rw(path);
}
// A read that fails or meets the end of the file is still one call and one read, but adds no
// bytes.
long tally_read(int fd, void *buf, std::size_t n) {
    long r = posix_file_ops.read(fd, buf, n);
    ++g_io.calls;
    ++g_io.reads;
    // A negative result turned into an unsigned number would add an enormous count, so only
    // positive results are added.
    if (r > 0)
        g_io.read_bytes += static_cast<std::uint64_t>(r);
    return r;
}
// The bytes are those the write reported as written, not those asked for, so a short write adds
// only its real part.
long tally_write(int fd, const void *buf, std::size_t n) {
    long r = posix_file_ops.write(fd, buf, n);
    ++g_io.calls;
    if (r > 0)
        g_io.written_bytes += static_cast<std::uint64_t>(r);
    return r;
}
int tally_close(int fd) {
    ++g_io.calls;
    return posix_file_ops.close(fd);
}
int tally_create(const char *path) {
    ++g_io.calls;
    return posix_file_ops.create(path);
}
int tally_sync(int fd) {
    ++g_io.calls;
    ++g_io.syncs;
    return posix_file_ops.sync(fd);
}
std::int64_t tally_size(int fd) {
    ++g_io.calls;
    return posix_file_ops.size(fd);
}
int tally_truncate(int fd, std::int64_t size) {
    ++g_io.calls;
    return posix_file_ops.truncate(fd, size);
}
int tally_lock(int fd) {
    ++g_io.calls;
    return posix_file_ops.lock(fd);
}
int tally_write_lock(int fd, int take) {
    ++g_io.calls;
    return posix_file_ops.write_lock(fd, take);
}
int tally_same_file(int fd, const char *path) {
    g_io.calls += 2; // fstat and stat
    return posix_file_ops.same_file(fd, path);
}
int tally_rename(const char *from, const char *to) {
    ++g_io.calls;
    return posix_file_ops.rename(from, to);
}
int tally_remove(const char *path) {
    ++g_io.calls;
    return posix_file_ops.remove(path);
}
int tally_sync_dir(const char *path) {
    g_io.calls += 3; // open, fsync, close
    ++g_io.syncs;
    return posix_file_ops.sync_dir(path);
}
std::int64_t tally_identity(int fd) {
    ++g_io.calls;
    return posix_file_ops.identity(fd);
}
int tally_is_link(const char *path) {
    ++g_io.calls;
    return posix_file_ops.is_link(path);
}

// The number of system calls depends on how the request is carried out, so the function's own
// result is added instead of a fixed one.
int tally_prefetch(int fd, const void *map, std::int64_t offset, std::int64_t n) {
    int calls = posix_file_ops.prefetch(fd, map, offset, n);
    g_io.calls += calls;
    return calls;
}

int tally_resident(int fd, const void *map, std::int64_t offset) {
    ++g_io.calls;
    return posix_file_ops.resident(fd, map, offset);
}

void tally_map_in_order(const void *map, std::int64_t size, int in_order) {
    ++g_io.calls;
    posix_file_ops.map_in_order(map, size, in_order);
}

// The POSIX table with its system calls counted.
file_ops tally_table() {
    // Starting from a full copy means an entry that is not replaced below still works, though its
    // calls go uncounted. A new entry in file_ops therefore needs a wrapper and a line here to
    // show up in the figures.
    file_ops t = posix_file_ops;
    t.open_rw = tally_open;
    t.read = tally_read;
    t.write = tally_write;
    t.close = tally_close;
    t.create = tally_create;
    t.sync = tally_sync;
    t.size = tally_size;
    t.truncate = tally_truncate;
    t.lock = tally_lock;
    t.write_lock = tally_write_lock;
    t.same_file = tally_same_file;
    t.rename = tally_rename;
    t.remove = tally_remove;
    t.sync_dir = tally_sync_dir;
    t.identity = tally_identity;
    t.is_link = tally_is_link;
    t.prefetch = tally_prefetch;
    t.resident = tally_resident;
    t.map_in_order = tally_map_in_order;
    return t;
}
// main points fs_ops at this table before the files are built, so the setup's traffic lands in
// g_io too; the marks in io_sum keep it out of the results.
const file_ops tally_ops = tally_table();

// Traffic since a mark, summed over the iterations of one benchmark: our store's, or
// (from) SQLite's.
struct io_sum {
    // The SQLite benchmarks fill this struct by position, as {&g_sql_io, {}, {}}, so the order of
    // the three members matters.
    const io_tally *from = &g_io;
    io_tally total;
    io_tally mark;
    // Copies the running tally. Whatever happens between a stop and the next start, such as
    // copying fresh files, is left out of the total.
    void start() { mark = *from; }
    // Adds what was counted since the mark. With 100 calls at the mark and 130 now, 30 are added,
    // and a second iteration of 30 calls brings the total to 60. A stop without a start of its own
    // would add the earlier stretch again.
    void stop() {
        total.read_bytes += from->read_bytes - mark.read_bytes;
        total.written_bytes += from->written_bytes - mark.written_bytes;
        total.calls += from->calls - mark.calls;
        total.reads += from->reads - mark.reads;
        total.syncs += from->syncs - mark.syncs;
    }
    // Divides the totals down to one operation. Three iterations of a load of 100,000 records are
    // 300,000 operations, so 600,000 calls would be reported as 2 sys/op. The counters are set as
    // plain values, so the library does not divide them a second time.
    void report(benchmark::State &state, double ops_per_iteration) const {
        double ops = static_cast<double>(state.iterations()) * ops_per_iteration;
        // No iteration was run, for instance after an error before the loop; the division below
        // would have no meaning.
        if (ops <= 0)
            return;
        state.counters["rd_B/op"] = static_cast<double>(total.read_bytes) / ops;
        state.counters["wr_B/op"] = static_cast<double>(total.written_bytes) / ops;
        state.counters["sys/op"] = static_cast<double>(total.calls) / ops;
        state.counters["reads/op"] = static_cast<double>(total.reads) / ops;
        state.counters["syncs/op"] = static_cast<double>(total.syncs) / ops;
    }
};

// ---- SQLite's system calls, through a VFS over the default one --------------------

// Every call of SQLite's file methods and VFS passes through here to the default VFS
// and is counted in g_io's sister, g_sql_io: one call of a method is taken as one system
// call (xLock may make two fcntl calls, xShmMap none after the first: close enough).
io_tally g_sql_io;
// Set once by install_counted_vfs, before a connection is opened. The cv_ functions call through
// it without a check.
sqlite3_vfs *g_base_vfs = nullptr;

struct counted_file {
    // Must stay the first member: SQLite knows only a sqlite3_file pointer, and real_of casts that
    // pointer back to the whole struct.
    sqlite3_file base;
    sqlite3_file *real; // the default VFS's file, right behind this struct
};

// Valid for a file that went through cv_open, which sets the pointer.
sqlite3_file *real_of(sqlite3_file *f) {
    return reinterpret_cast<counted_file *>(f)->real;
}
int cf_close(sqlite3_file *f) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xClose(real_of(f));
}
// Counts the bytes asked for, where tally_read counts the bytes received; a short read at the end
// of a database file is therefore counted in full here.
int cf_read(sqlite3_file *f, void *p, int n, sqlite3_int64 off) {
    ++g_sql_io.calls;
    ++g_sql_io.reads;
    g_sql_io.read_bytes += static_cast<std::uint64_t>(n);
    return real_of(f)->pMethods->xRead(real_of(f), p, n, off);
}
int cf_write(sqlite3_file *f, const void *p, int n, sqlite3_int64 off) {
    ++g_sql_io.calls;
    g_sql_io.written_bytes += static_cast<std::uint64_t>(n);
    return real_of(f)->pMethods->xWrite(real_of(f), p, n, off);
}
int cf_truncate(sqlite3_file *f, sqlite3_int64 size) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
// SQLite's sync flags are passed on as they are, so the default VFS still chooses the kind of
// sync. Either kind is one sync in the tally.
int cf_sync(sqlite3_file *f, int flags) {
    ++g_sql_io.calls;
    ++g_sql_io.syncs;
    return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int cf_file_size(sqlite3_file *f, sqlite3_int64 *size) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int cf_lock(sqlite3_file *f, int level) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xLock(real_of(f), level);
}
int cf_unlock(sqlite3_file *f, int level) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int cf_check_lock(sqlite3_file *f, int *out) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
// File controls, the sector size and the device characteristics are handed on without being
// counted, as are the shared-memory barrier and the two fetch calls further down.
int cf_control(sqlite3_file *f, int op, void *arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int cf_sector(sqlite3_file *f) {
    return real_of(f)->pMethods->xSectorSize(real_of(f));
}
int cf_device(sqlite3_file *f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// The shared-memory methods serve the WAL mode, where the index of the log lives in memory shared
// between connections; a rollback-journal run has no need of them.
int cf_shm_map(sqlite3_file *f, int page, int size, int extend, void volatile **p) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, p);
}
int cf_shm_lock(sqlite3_file *f, int offset, int n, int flags) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void cf_shm_barrier(sqlite3_file *f) {
    real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int cf_shm_unmap(sqlite3_file *f, int del) {
    ++g_sql_io.calls;
    return real_of(f)->pMethods->xShmUnmap(real_of(f), del);
}
// Pages that SQLite reads through a memory map come this way and not through cf_read, so they
// appear neither as reads nor as bytes.
int cf_fetch(sqlite3_file *f, sqlite3_int64 off, int n, void **p) {
    return real_of(f)->pMethods->xFetch(real_of(f), off, n, p);
}
int cf_unfetch(sqlite3_file *f, sqlite3_int64 off, void *p) {
    return real_of(f)->pMethods->xUnfetch(real_of(f), off, p);
}

// The entries are matched by position to sqlite3_io_methods, so their order is fixed by SQLite.
// Version 3 tells SQLite that the shared-memory and the fetch methods are there; since the
// wrappers call the same entries of the real file, the default VFS must offer them as well.
const sqlite3_io_methods kCountedMethods = {
    3,           cf_close,       cf_read,       cf_write,   cf_truncate, cf_sync,   cf_file_size,
    cf_lock,     cf_unlock,      cf_check_lock, cf_control, cf_sector,   cf_device, cf_shm_map,
    cf_shm_lock, cf_shm_barrier, cf_shm_unmap,  cf_fetch,   cf_unfetch};

// SQLite hands in a block of szOsFile bytes, which install_counted_vfs made large enough for this
// struct and the real file after it. The real file is opened in that second part, so no memory is
// allocated or freed here.
int cv_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out) {
    ++g_sql_io.calls;
    auto *c = reinterpret_cast<counted_file *>(f);
    c->real = reinterpret_cast<sqlite3_file *>(c + 1);
    // The base VFS gets its own pointer, not the counting one: its functions may look into the
    // data stored in their own sqlite3_vfs.
    int r = g_base_vfs->xOpen(g_base_vfs, name, c->real, flags, out);
    // SQLite calls xClose after a failed open too if the methods are set. Copying the real file's
    // state, null or not, makes sure cf_close is called just when there is a real file to close.
    c->base.pMethods = c->real->pMethods ? &kCountedMethods : nullptr;
    return r;
}
int cv_delete(sqlite3_vfs *, const char *name, int sync_dir) {
    ++g_sql_io.calls;
    // With sync_dir set, the VFS syncs the folder after the removal so that the removal itself
    // lasts. That is what ends a transaction in the DELETE journal mode, so it belongs in the sync
    // count, though the whole is still taken as one call.
    if (sync_dir)
        ++g_sql_io.syncs;
    return g_base_vfs->xDelete(g_base_vfs, name, sync_dir);
}
int cv_access(sqlite3_vfs *, const char *name, int flags, int *out) {
    ++g_sql_io.calls;
    return g_base_vfs->xAccess(g_base_vfs, name, flags, out);
}
// This and the functions below for random bytes, sleeping, the time and the last error are passed
// on uncounted, since they are not file traffic.
int cv_full_path(sqlite3_vfs *, const char *name, int n, char *out) {
    return g_base_vfs->xFullPathname(g_base_vfs, name, n, out);
}
int cv_randomness(sqlite3_vfs *, int n, char *out) {
    return g_base_vfs->xRandomness(g_base_vfs, n, out);
}
int cv_sleep(sqlite3_vfs *, int us) {
    return g_base_vfs->xSleep(g_base_vfs, us);
}
int cv_time(sqlite3_vfs *, double *t) {
    return g_base_vfs->xCurrentTime(g_base_vfs, t);
}
int cv_last_error(sqlite3_vfs *, int n, char *out) {
    return g_base_vfs->xGetLastError(g_base_vfs, n, out);
}
int cv_time64(sqlite3_vfs *, sqlite3_int64 *t) {
    return g_base_vfs->xCurrentTimeInt64(g_base_vfs, t);
}

// SQLite keeps the pointer it is given at registration, so this must live as long as the program
// and cannot be a local.
sqlite3_vfs g_counted_vfs;

// Makes the counting VFS SQLite's default. False when SQLite has no default VFS.
bool install_counted_vfs() {
    // Has to come before the registration below. Asked afterwards, SQLite would return the
    // counting VFS as the default, and each call would forward to itself without end.
    g_base_vfs = sqlite3_vfs_find(nullptr);
    if (!g_base_vfs)
        return false;
    g_counted_vfs = sqlite3_vfs{};
    // Version 2 is the first with xCurrentTimeInt64. The entries not set here stay null from the
    // clearing above, among them those for loading extensions, which the benchmarks do not use.
    g_counted_vfs.iVersion = 2;
    // Room for both parts of an open file: our struct and, right behind it, whatever the default
    // VFS needs for its own.
    g_counted_vfs.szOsFile = static_cast<int>(sizeof(counted_file)) + g_base_vfs->szOsFile;
    g_counted_vfs.mxPathname = g_base_vfs->mxPathname;
    g_counted_vfs.zName = "counted";
    g_counted_vfs.xOpen = cv_open;
    g_counted_vfs.xDelete = cv_delete;
    g_counted_vfs.xAccess = cv_access;
    g_counted_vfs.xFullPathname = cv_full_path;
    g_counted_vfs.xRandomness = cv_randomness;
    g_counted_vfs.xSleep = cv_sleep;
    g_counted_vfs.xCurrentTime = cv_time;
    g_counted_vfs.xGetLastError = cv_last_error;
    g_counted_vfs.xCurrentTimeInt64 = cv_time64;
    // The 1 makes it the default, so sql_open, which names no VFS, goes through the counters
    // without knowing of them.
    return sqlite3_vfs_register(&g_counted_vfs, 1) == SQLITE_OK;
}

// ---- Generated data ---------------------------------------------------------------

struct gen_record {
    // The six fields side by side, each filled to its width, in the layout of kFieldOff; this is
    // what is appended to the .dbf.
    std::uint8_t data[kDataLen];
    std::uint8_t key[kKeyLen];
    std::string field[6]; // the same fields without their trailing blanks
};

// Filled once by generate and not changed afterwards. The SQLite statements are bound to the
// strings inside it without a copy, so resizing or editing it while a benchmark runs would leave
// them with bad pointers.
std::vector<gen_record> g_recs;
// Drawn at random, so a month can occur more than once. The month benchmarks and the check in
// setup walk this same list.
std::vector<int> g_months;        // YYYYMM
// With 10,000 draws from the 2,922 days of eight years, many days are looked up more than once.
std::vector<std::string> g_days;  // YYYYMMDD
std::string g_dir;                // temporary directory of every file
std::string g_cal_dbf, g_cal_ndx; // the shared 100,000-record pair
// The same records in key order, equal keys as generated: the pair qv import and qv
// sync write for them, as they append what they take in by date.
// The same records in three orders in the .dbf: as generated (random dates), in date
// order (as qv import and qv sync write them), and as typed (each entered up to 60 days
// before its date, in the order of entry: how a calendar kept in the screen program grows);
// and the million-event pair (section 5).
enum class pair_order { generated, dated, typed, million };
std::string g_dated_dbf, g_dated_ndx, g_typed_dbf, g_typed_ndx;
std::string g_big_dbf, g_big_ndx, g_big_sql;
const std::string &dbf_of(pair_order o) {
    // The entries must stand in the order of pair_order, since the enum value is the index.
    // Pointers are kept instead of strings so that the result refers to the global itself and no
    // path is copied.
    const std::string *paths[] = {&g_cal_dbf, &g_dated_dbf, &g_typed_dbf, &g_big_dbf};
    return *paths[static_cast<int>(o)];
}
const std::string &ndx_of(pair_order o) {
    const std::string *paths[] = {&g_cal_ndx, &g_dated_ndx, &g_typed_ndx, &g_big_ndx};
    // Same order as in dbf_of; the two must agree, or a .dbf would be opened with another pair's
    // index. The million entry is empty until big_pair has run.
    return *paths[static_cast<int>(o)];
}
std::string g_cal_sql;       // the same records in SQLite, with an index on the key
std::string g_cal_clustered; // ... and in a table clustered on the key (WITHOUT ROWID)

// Fixed-seed generator (splitmix64), the same numbers on every platform.
struct rng {
    // The whole state is this one number, so two generators with the same seed give the same
    // series.
    std::uint64_t s;
    // Moves the state on by a fixed odd step and mixes a copy of it. The mixed value is not fed
    // back, so the state runs through all 64-bit values before it repeats.
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1. n must be above zero: zero would divide by zero, and a negative n
    // would turn into a huge unsigned one.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Days since 1970-01-01 and back (proleptic Gregorian calendar).
long days_from_civil(int y, int m, int d) {
    // January and February are counted to the year before, so that a leap day is the last day of
    // its year and shifts no month behind it. 2016-01-01 thus becomes month 10 of year 2015,
    // counted from March as 0.
    y -= m <= 2;
    // Division in C++ rounds towards zero; the 399 makes it round down for years below zero.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // (153 * m + 2) / 5 gives the days before month m counted from March, following the pattern of
    // 31 and 30 days. For January, month 10, it is 1532 / 5 = 306.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years and 719468 the days from 0000-03-01 to 1970-01-01.
    // For 2016-01-01: era 5, year 15 in it, day 5475 + 3 + 306 = 5784, so 730485 + 5784 - 719468 =
    // 16801.
    return era * 146097 + doe - 719468;
}
// The exact reverse of days_from_civil. 16801 becomes 736269, which is era 5 and day 5784, then
// year 15 and day 306, then month 10 from March: 2016-01-01 again, with the year raised by one
// because January was counted to the year before.
void civil_from_days(long z, int *y, int *m, int *d) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Takes out the leap days passed so far before dividing by 365; without that the last days of
    // a year would slip into the next. For day 5784 it is (5784 - 3) / 365 = 15.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// An all-blank field comes back as an empty string.
std::string rtrim(const std::uint8_t *p, int n) {
    while (n > 0 && p[n - 1] == ' ')
        --n;
    return std::string(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
}

// Calendar-like records in random date order: mostly timed events on quarter hours
// (so one minute often holds two events: equal keys), some day tags and tasks.
void generate() {
    static const char *const words[] = {"Meeting", "Call",    "Review",   "Lunch with",
                                        "Dentist", "Standup", "Workshop", "Train to"};
    // Records, months and days are all drawn from this one generator, so adding or dropping a draw
    // anywhere changes everything generated after it, and earlier figures no longer compare.
    rng r{20240611};
    long first = days_from_civil(kFirstYear, 1, 1);
    // 2922 days for 2016 to 2023, two of them leap days. The draw below gives 0 to 2921, so the
    // last possible date is 2023-12-31.
    long span = days_from_civil(kFirstYear + kYears, 1, 1) - first;
    g_recs.resize(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        gen_record &g = g_recs[static_cast<std::size_t>(i)];
        int y, m, d;
        civil_from_days(first + r.below(static_cast<int>(span)), &y, &m, &d);
        char date[48], begin[48], end[48], text[64], ext[48], color[48];
        std::snprintf(date, sizeof date, "%4d%02d%02d", y, m, d);
        // Out of 100: 0 to 3 make a day tag, 4 to 8 a task and the other 91 a timed event.
        int kind = r.below(100);
        if (kind < 4) {
            // The word stands where the begin time would be and so becomes part of the key.
            // Letters sort after digits, so a day's tags and tasks come behind its timed events in
            // the index.
            std::snprintf(begin, sizeof begin, "TAGS");
            end[0] = 0;
            std::snprintf(text, sizeof text, "Tag %d", i);
            ext[0] = 0;
            // A number from 01 to 15; tags are the only records given one here.
            std::snprintf(color, sizeof color, "%02d", 1 + r.below(15));
        } else if (kind < 9) {
            std::snprintf(begin, sizeof begin, "TASK");
            std::snprintf(end, sizeof end, "TASK");
            std::snprintf(text, sizeof text, "Task number %d", i);
            std::snprintf(ext, sizeof ext, "%s", r.below(2) ? "done" : "open");
            color[0] = 0;
        } else {
            // Minutes since midnight, from 7:00 to 20:45 on a quarter hour. An hour draw of 2 and
            // a quarter draw of 3 give 9 * 60 + 45 = 585, stored as 0945.
            int b = (7 + r.below(14)) * 60 + 15 * r.below(4);
            // One to eight quarter hours later. The latest start, 20:45, plus two hours is 22:45,
            // so the limit of 24:00 is not reached with these ranges; it guards against a change
            // of them.
            int e = std::min(b + 15 * (1 + r.below(8)), 24 * 60);
            std::snprintf(begin, sizeof begin, "%02d%02d", b / 60, b % 60);
            std::snprintf(end, sizeof end, "%02d%02d", e / 60, e % 60);
            std::snprintf(text, sizeof text, "%s %d", words[r.below(8)], i);
            // One event in ten names a file. The name has 12 characters, an E, seven digits and
            // .TXT, which fits the field of 14.
            if (r.below(10) == 0)
                std::snprintf(ext, sizeof ext, "E%07d.TXT", i);
            else
                ext[0] = 0;
            color[0] = 0;
        }
        // Same order as kFieldOff and kFieldLen, which the loop below walks with the same index.
        const char *src[6] = {date, begin, end, text, ext, color};
        for (int f = 0; f < 6; ++f) {
            dbf_fill_field(reinterpret_cast<char *>(g.data) + kFieldOff[f], 'l', kFieldLen[f],
                           src[f]);
            // Taken from the filled bytes and not from src, so SQLite is given just what the
            // record holds, even if a text had been cut to its field.
            g.field[f] = rtrim(g.data + kFieldOff[f], kFieldLen[f]);
        }
        // Works because date and begin lie at the front of the data, in key order.
        std::memcpy(g.key, g.data, kKeyLen);
    }
    // A year draw of 3 and a month draw of 4 give 2019 * 100 + 1 + 4 = 201905.
    for (int i = 0; i < kMonths; ++i)
        g_months.push_back((kFirstYear + r.below(kYears)) * 100 + 1 + r.below(12));
    // The days come from the same eight years as the records, so about 34 records are found for a
    // day on average.
    for (int i = 0; i < kDayLookups; ++i) {
        int y, m, d;
        civil_from_days(first + r.below(static_cast<int>(span)), &y, &m, &d);
        char date[48];
        std::snprintf(date, sizeof date, "%4d%02d%02d", y, m, d);
        g_days.emplace_back(date);
    }
}

// ---- Our store ----------------------------------------------------------------------

std::string g_store_error;

// Returns false whatever happens, so that a caller can record the failure and leave in one
// statement. The message takes the value db_error has at this moment.
bool store_fail(const char *what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed, db_error %u", what, static_cast<unsigned>(db_error));
    g_store_error = buf;
    return false;
}

// An existing pair is replaced, which gives each iteration of the load an empty start; without
// that option the second copy to the same name would throw.
void copy_empty_pair(const std::string &dbf, const std::string &ndx) {
    fs::copy_file(QV_FIXTURES "/empty.dbf", dbf, fs::copy_options::overwrite_existing);
    fs::copy_file(QV_FIXTURES "/empty.ndx", ndx, fs::copy_options::overwrite_existing);
}

// Appends every record under dbf_count + 1 and adds its key, then closes both files;
// in the order asked for.
bool ours_load(const std::string &dbf, const std::string &ndx, int count,
               pair_order in = pair_order::generated) {
    // Record numbers of g_recs in the order they are to be appended. The records themselves stay
    // where they are, because SQLite's bindings point into them. count must not exceed the number
    // of generated records.
    std::vector<std::size_t> order(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable so that records with equal keys keep the order in which they were
    // generated.
    if (in == pair_order::dated)
        std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
            return std::memcmp(g_recs[a].key, g_recs[b].key, kKeyLen) < 0;
        });
    // Gives each record a day of entry, its date less 0 to 60 days, and sorts by that. The file is
    // then roughly in date order, with neighbouring months mixed into each other.
    if (in == pair_order::typed) {
        std::vector<long> entered(order.size());
        // A generator of its own, so that the data made by generate do not depend on whether or
        // when this order is built.
        rng r{20261225};
        for (std::size_t i = 0; i < order.size(); ++i) {
            const char *k = reinterpret_cast<const char *>(g_recs[i].key);
            int y = 0, m = 0, d = 0;
            std::sscanf(k, "%4d%2d%2d", &y, &m, &d);
            entered[i] = days_from_civil(y, m, d) - r.below(61);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return entered[a] < entered[b]; });
    }
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (dbf_open(dbf.c_str(), &d) != DB_OK)
        return store_fail("dbf_open");
    if (ndx_open(ndx.c_str(), &x) != DB_OK) {
        dbf_close(d);
        return store_fail("ndx_open");
    }
    // The first failure ends the loop but not the function: both files are still closed below.
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const gen_record &g = g_recs[order[static_cast<std::size_t>(i)]];
        // The count is asked for before each append because a new record goes in at count + 1, and
        // the same number goes into the index with the key. With 41 records present, both get 42.
        std::int32_t n = 0;
        if (dbf_count(d, &n) != DB_OK)
            ok = store_fail("dbf_count");
        else if (dbf_append(d, n + 1, g.data, sizeof g.data) != DB_OK)
            ok = store_fail("dbf_append");
        else if (ndx_add(x, g.key, sizeof g.key, n + 1) != DB_OK)
            ok = store_fail("ndx_add");
    }
    // The close is done in any case. The test of ok only decides whether its error is recorded, so
    // that the first failure's message is not overwritten by a later one.
    if (ndx_close(x) != DB_OK && ok)
        ok = store_fail("ndx_close");
    if (dbf_close(d) != DB_OK && ok)
        ok = store_fail("dbf_close");
    return ok;
}

// On success the caller owns both handles and must hand them to ours_close. If the index cannot be
// opened, the .dbf is closed again here, so after false there is nothing left to close.
bool ours_open(dbf_file **d, ndx_file **x, pair_order in = pair_order::generated) {
    if (dbf_open(dbf_of(in).c_str(), d) != DB_OK)
        return store_fail("dbf_open");
    if (ndx_open(ndx_of(in).c_str(), x) != DB_OK) {
        dbf_close(*d);
        return store_fail("ndx_open");
    }
    return true;
}

// Closes both files even when the first close fails; the message kept is that of the first
// failure.
bool ours_close(dbf_file *d, ndx_file *x) {
    bool ok = true;
    if (ndx_close(x) != DB_OK)
        ok = store_fail("ndx_close");
    if (dbf_close(d) != DB_OK && ok)
        ok = store_fail("dbf_close");
    return ok;
}

// Reads every record whose key begins with the prefix, in key order, as the month
// and day loaders do: seek the blank-padded prefix, then step while it matches.
// Adds the records read to *count and folds their bytes into *sum.
bool ours_scan(dbf_file *d, ndx_file *x, const char *prefix, long *count, std::uint64_t *sum) {
    // 6 for a month as in 201905, 8 for a day. The length decides both where the scan stops and
    // whether records are fetched ahead.
    std::size_t plen = std::strlen(prefix);
    std::uint8_t key[NDX_MAX_KEY];
    std::uint8_t data[kDataLen];
    std::uint8_t deleted = 0;
    std::int32_t recno = 0;
    // The rest of the key is filled with blanks, which sort before digits and letters. The search
    // for 201905 and six blanks therefore lands on the first key of May 2019.
    dbf_fill_field(reinterpret_cast<char *>(key), 'l', kKeyLen, prefix);
    // The month loader asks for its records ahead; the day loader does not.
    if (plen <= 6 && db_prefetch(d, x, key, kKeyLen, plen) != DB_OK)
        return store_fail("db_prefetch");
    if (ndx_rewind(x) != DB_OK)
        return store_fail("ndx_rewind");
    int r = ndx_find(x, key, sizeof key, &recno);
    // There is no key at or behind the one searched for, so the month or day is empty. That is a
    // valid result and no error.
    if (r == DB_EOF || r == DB_EMPTY)
        return true;
    // DB_NEAR is the usual answer: the generated keys have a begin time or a word where the search
    // key has blanks, so there is no exact match and the index stands on the next larger key.
    if (r != DB_OK && r != DB_NEAR)
        return store_fail("ndx_find");
    // Reads back the key the search stopped at. It replaces the search key, which is not needed
    // any more.
    if (ndx_current(x, key, sizeof key, &recno) != DB_OK)
        return store_fail("ndx_current");
    // The next larger key can belong to a later month or day, which means that the one asked for
    // has no records.
    if (std::memcmp(key, prefix, plen) != 0)
        return true;
    // The first record is read by its number; the following ones come from dbf_read_next, which
    // moves the index on and reads in one step.
    if (dbf_read(d, recno, data, sizeof data, &deleted) != DB_OK)
        return store_fail("dbf_read");
    for (;;) {
        // The bytes taken into the sum are the last one of color and the first one of text. They
        // make the reading count for the compiler, and setup compares the sum with SQLite's.
        ++*count;
        *sum += data[kDataLen - 1] + data[16] + deleted;
        // Reaching the end of the index here simply means that the last month or day in the file
        // was asked for.
        r = dbf_read_next(d, x, data, sizeof data, &deleted);
        if (r == DB_EOF)
            return true;
        if (r != DB_OK)
            return store_fail("dbf_read_next");
        // The record can be compared in place of its key, since its data begin with the same date.
        // The record that fails the test has been read but is not counted.
        if (std::memcmp(data, prefix, plen) != 0)
            return true;
        // The key and number are not used further; the call is made for its cost and its error
        // alone.
        if (ndx_current(x, key, sizeof key, &recno) != DB_OK)
            return store_fail("ndx_current");
    }
}

void month_prefix(int yyyymm, char *out, std::size_t n) {
    // 201905 is split into 2019 and 5 and written as the six characters 201905, the same form in
    // which a date begins in the records.
    std::snprintf(out, n, "%4d%02d", yyyymm / 100, yyyymm % 100);
}

// ---- SQLite -------------------------------------------------------------------------

std::string g_sql_error;

// The message is copied at once, because the text belongs to the connection and changes with the
// next call or goes with its close. A null db is allowed and gives a fixed text.
bool sql_fail(sqlite3 *db, const char *what) {
    g_sql_error = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection");
    return false;
}

bool sql_exec(sqlite3 *db, const char *sql) {
    // The SQL text itself serves as the label of the error, so it shows which statement failed.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || sql_fail(db, sql);
}

// Opens a connection the way the calendar would use one: no sync, default journal.
bool sql_open(const std::string &path, sqlite3 **db) {
    if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still returns a connection that holds the error text. So the
        // message is read first, then the connection is closed, and the null left behind makes a
        // further close by the caller do nothing.
        sql_fail(*db, "open");
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    return sql_exec(*db, "PRAGMA synchronous=OFF");
}

bool sql_prepare(sqlite3 *db, const char *sql, sqlite3_stmt **st) {
    // After a failure the statement is null, which sqlite3_finalize accepts, so callers can
    // finalize on every path.
    return sqlite3_prepare_v2(db, sql, -1, st, nullptr) == SQLITE_OK || sql_fail(db, sql);
}

// The first six places take the fields in the order of kFieldOff, the seventh the record number.
// Begin, end and the like are quoted because they are also words of SQL.
const char *const kSqlInsert =
    "INSERT INTO cal(\"date\",\"begin\",\"end\",\"text\",ext_file,color,n) VALUES(?,?,?,?,?,?,?)";
// The dates are text, so a month is the range from its own six digits up to the next month's:
// 20190507 is not less than 201905, being longer with the same start, and is less than 201906. The
// columns must stay in the order of kFieldOff for sql_rows.
const char *const kSqlMonth = "SELECT \"date\",\"begin\",\"end\",\"text\",ext_file,color FROM cal "
                              "WHERE \"date\" >= ?1 AND \"date\" < ?2 ORDER BY \"date\",\"begin\"";
// The full eight digits are compared for equality, so both layouts can go straight to the day and
// find its rows already sorted by begin.
const char *const kSqlDay = "SELECT \"date\",\"begin\",\"end\",\"text\",ext_file,color FROM cal "
                            "WHERE \"date\" = ?1 ORDER BY \"begin\"";

// A new database holding only the table: a plain table with its index on (date, begin),
// or, clustered, a table stored in (date, begin, record number) order - SQLite's best
// layout for the month query, which then reads one run of the table's own b-tree.
bool sql_create(const std::string &path, bool clustered) {
    fs::remove(path);
    // A journal left beside a deleted database would be taken for that of the new one under the
    // same name.
    fs::remove(path + "-journal");
    sqlite3 *db = nullptr;
    if (!sql_open(path, &db))
        return false;
    // The clustered table needs the number n in its primary key because date and begin repeat, and
    // a primary key must be unique. Without it the second event of the same minute would be
    // refused.
    bool ok = clustered
                  ? sql_exec(db, "CREATE TABLE cal(\"date\" TEXT, \"begin\" TEXT, \"end\" "
                                 "TEXT, \"text\" TEXT, ext_file TEXT, color TEXT, n INTEGER, "
                                 "PRIMARY KEY(\"date\",\"begin\",n)) WITHOUT ROWID")
                  : sql_exec(db, "CREATE TABLE cal(\"date\" TEXT, \"begin\" TEXT, \"end\" "
                                 "TEXT, \"text\" TEXT, ext_file TEXT, color TEXT, n INTEGER)") &&
                        sql_exec(db, "CREATE INDEX cal_key ON cal(\"date\",\"begin\")");
    sqlite3_close(db);
    return ok;
}

// Binds record i (number i + 1) to the insert.
void sql_bind_record(sqlite3_stmt *st, std::size_t i) {
    // The index may run past the generated records: for i = 250,000 the fields come from record
    // 50,000 while the number is 250,001. The million-row table is filled this way.
    const gen_record &g = g_recs[i % g_recs.size()];
    // SQLITE_STATIC lets SQLite use the strings where they are, without a copy. That holds as long
    // as g_recs is left alone until the next binding.
    for (int f = 0; f < 6; ++f)
        sqlite3_bind_text(st, f + 1, g.field[f].data(), static_cast<int>(g.field[f].size()),
                          SQLITE_STATIC);
    sqlite3_bind_int64(st, 7, static_cast<sqlite3_int64>(i + 1));
}

// Inserts the first count records, in one transaction or one autocommit each.
bool sql_load(const std::string &path, int count, bool one_transaction) {
    // The same shape as ours_load, with opening and closing inside, so that the two timed loads
    // cover the same stretch of work.
    sqlite3 *db = nullptr;
    if (!sql_open(path, &db))
        return false;
    sqlite3_stmt *st = nullptr;
    bool ok = sql_prepare(db, kSqlInsert, &st);
    // Without the explicit transaction each insert commits on its own, which is a different
    // measurement.
    if (ok && one_transaction)
        ok = sql_exec(db, "BEGIN");
    for (int i = 0; i < count && ok; ++i) {
        sql_bind_record(st, static_cast<std::size_t>(i));
        if (sqlite3_step(st) != SQLITE_DONE)
            ok = sql_fail(db, "insert");
        // A statement must be reset before it can be bound and stepped again. After a failure the
        // error text has already been kept by then.
        sqlite3_reset(st);
    }
    if (ok && one_transaction)
        ok = sql_exec(db, "COMMIT");
    // Must come before the close: with a statement still alive, sqlite3_close refuses and leaves
    // the connection open.
    sqlite3_finalize(st);
    if (sqlite3_close(db) != SQLITE_OK && ok)
        ok = sql_fail(nullptr, "close");
    return ok;
}

// Steps a bound query to its end, laying each row out as a record would be.
bool sql_rows(sqlite3 *db, sqlite3_stmt *st, long *count, std::uint64_t *sum) {
    // The row is put together as a 72-byte record so that SQLite is charged for the same result
    // that dbf_read delivers.
    std::uint8_t data[kDataLen];
    int r;
    while ((r = sqlite3_step(st)) == SQLITE_ROW) {
        for (int f = 0; f < 6; ++f) {
            // The text is asked for before its length, since fetching it may convert the value and
            // so change the number of bytes.
            const unsigned char *t = sqlite3_column_text(st, f);
            // Limited to the width of the field, so that a longer value could not write into the
            // next field or past the buffer.
            int n = std::min(sqlite3_column_bytes(st, f), kFieldLen[f]);
            // Restores the trailing blanks that were cut off before the insert; a null value
            // leaves the field blank.
            std::memset(data + kFieldOff[f], ' ', static_cast<std::size_t>(kFieldLen[f]));
            if (t)
                std::memcpy(data + kFieldOff[f], t, static_cast<std::size_t>(n));
        }
        // Counted and summed as in ours_scan, which also adds its deleted mark. The sums therefore
        // agree only while no record is marked deleted.
        ++*count;
        *sum += data[kDataLen - 1] + data[16];
    }
    // Frees the statement for the next month or day; its bound values stay until they are
    // replaced.
    sqlite3_reset(st);
    return r == SQLITE_DONE || sql_fail(db, "select");
}

bool sql_month(sqlite3 *db, sqlite3_stmt *st, int yyyymm, long *count, std::uint64_t *sum) {
    char lo[48], hi[48];
    // December leads into the next year: 201912 becomes 2020 * 100 + 1 = 202001, while 201905 just
    // becomes 201906.
    int next = yyyymm % 100 == 12 ? (yyyymm / 100 + 1) * 100 + 1 : yyyymm + 1;
    month_prefix(yyyymm, lo, sizeof lo);
    month_prefix(next, hi, sizeof hi);
    // SQLite takes copies of both bounds, so the statement, which outlives this call, keeps no
    // pointer to the two local buffers.
    sqlite3_bind_text(st, 1, lo, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, hi, -1, SQLITE_TRANSIENT);
    return sql_rows(db, st, count, sum);
}

bool sql_day(sqlite3 *db, sqlite3_stmt *st, const std::string &day, long *count,
             std::uint64_t *sum) {
    // No copy is needed here, as the day belongs to g_days, which outlives the statement.
    sqlite3_bind_text(st, 1, day.data(), static_cast<int>(day.size()), SQLITE_STATIC);
    return sql_rows(db, st, count, sum);
}

// ---- Benchmarks ---------------------------------------------------------------------

// 1. Append and index every record into a copy of the empty pair, closing included.
void BM_ours_load(benchmark::State &state) {
    std::string dbf = g_dir + "/load.dbf", ndx = g_dir + "/load.ndx";
    io_sum io;
    for (auto _ : state) {
        // Putting the empty pair in place is kept out of the clock, and out of the call counts
        // since it comes before io.start.
        state.PauseTiming();
        copy_empty_pair(dbf, ndx);
        state.ResumeTiming();
        io.start();
        bool ok = ours_load(dbf, ndx, kRecords);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_store_error.c_str());
            // After SkipWithError the loop has to be left by hand; the library only marks the run
            // as failed.
            break;
        }
    }
    io.report(state, kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// SQLite inserting every record in one transaction, as the load above writes once.
void BM_sqlite_load_txn(benchmark::State &state) {
    std::string path = g_dir + "/load.sqlite";
    io_sum io{&g_sql_io, {}, {}};
    for (auto _ : state) {
        state.PauseTiming();
        // The empty table is made outside the clock, as the empty pair is for our load. Its index
        // already exists, so the insert also pays for keeping the index up to date, as ndx_add
        // does.
        bool ok = sql_create(path, false);
        state.ResumeTiming();
        io.start();
        ok = ok && sql_load(path, kRecords, true);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_sql_error.c_str());
            break;
        }
    }
    io.report(state, kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// 2. Open the 100,000-record files, load one month, close.
// Drops a file's pages from the page cache (clean, unmapped pages go): the next read
// comes from the disk, as after a reboot or under memory pressure.
void drop_cached(const std::string &path) {
    // A file that cannot be opened is passed over in silence, and the read that follows then
    // reports the error itself.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void ours_month_bench(benchmark::State &state, bool cold, pair_order in = pair_order::generated) {
    io_sum io;
    long count = 0;
    std::uint64_t sum = 0;
    // Starts at zero on every call, so each repetition and each kind of pair goes through the
    // months in the same order.
    std::size_t i = 0;
    for (auto _ : state) {
        char prefix[48];
        month_prefix(g_months[i++ % g_months.size()], prefix, sizeof prefix);
        // Done before the files are opened, since pages in use by a mapping would stay in the
        // cache. Both files are dropped, for a warm index would hide part of the cost.
        if (cold) {
            state.PauseTiming();
            drop_cached(dbf_of(in));
            drop_cached(ndx_of(in));
            state.ResumeTiming();
        }
        io.start();
        dbf_file *d = nullptr;
        ndx_file *x = nullptr;
        bool ok = ours_open(&d, &x, in);
        if (ok) {
            ok = ours_scan(d, x, prefix, &count, &sum);
            // The close stands before the && so that it is also done after a failed scan; the
            // other way round the files would stay open.
            ok = ours_close(d, x) && ok;
        }
        io.stop();
        if (!ok) {
            state.SkipWithError(g_store_error.c_str());
            break;
        }
    }
    // Makes the result count as used, so that the compiler cannot leave out the work that leads to
    // it.
    benchmark::DoNotOptimize(sum);
    io.report(state, 1);
    // count has grown over all iterations, and the flag makes the library divide it by their
    // number: 5,000 records in 5 iterations are shown as 1,000.
    state.counters["recs/op"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
void BM_ours_month(benchmark::State &state) {
    ours_month_bench(state, false);
}
void BM_ours_month_cold(benchmark::State &state) {
    ours_month_bench(state, true);
}
void BM_ours_month_dated(benchmark::State &state) {
    ours_month_bench(state, false, pair_order::dated);
}
void BM_ours_month_dated_cold(benchmark::State &state) {
    ours_month_bench(state, true, pair_order::dated);
}
void BM_ours_month_typed(benchmark::State &state) {
    ours_month_bench(state, false, pair_order::typed);
}
void BM_ours_month_typed_cold(benchmark::State &state) {
    ours_month_bench(state, true, pair_order::typed);
}

void sqlite_month_bench(benchmark::State &state, const std::string &path, bool cold = false) {
    long count = 0;
    std::uint64_t sum = 0;
    std::size_t i = 0;
    io_sum io{&g_sql_io, {}, {}};
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_stmt *st = nullptr;
        if (cold) {
            state.PauseTiming();
            drop_cached(path);
            state.ResumeTiming();
        }
        io.start();
        // Each part runs only if the one before it succeeded. The opening and the preparing of the
        // query are inside the clock, since a month loaded from closed files has to pay for them.
        bool ok = sql_open(path, &db) && sql_prepare(db, kSqlMonth, &st) &&
                  sql_month(db, st, g_months[i++ % g_months.size()], &count, &sum);
        // Both calls accept null, so they are right whichever of the steps above failed. The
        // statement goes first, so that the connection can close.
        sqlite3_finalize(st);
        sqlite3_close(db);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_sql_error.c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    io.report(state, 1);
    state.counters["recs/op"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
void BM_sqlite_month(benchmark::State &state) {
    sqlite_month_bench(state, g_cal_sql);
}
void BM_sqlite_month_clustered(benchmark::State &state) {
    sqlite_month_bench(state, g_cal_clustered);
}
void BM_sqlite_month_cold(benchmark::State &state) {
    sqlite_month_bench(state, g_cal_sql, true);
}
void BM_sqlite_month_clustered_cold(benchmark::State &state) {
    sqlite_month_bench(state, g_cal_clustered, true);
}

// 2b. The same month loads on files that stay open, as in the running calendar.
void BM_ours_month_open(benchmark::State &state) {
    io_sum io;
    long count = 0;
    std::uint64_t sum = 0;
    std::size_t i = 0;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    // Opened before the loop and kept, so neither the time nor the call counts contain the
    // opening, and what the store holds in memory from one month can serve the next.
    if (!ours_open(&d, &x)) {
        state.SkipWithError(g_store_error.c_str());
        return;
    }
    for (auto _ : state) {
        char prefix[48];
        month_prefix(g_months[i++ % g_months.size()], prefix, sizeof prefix);
        io.start();
        bool ok = ours_scan(d, x, prefix, &count, &sum);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_store_error.c_str());
            break;
        }
    }
    ours_close(d, x);
    benchmark::DoNotOptimize(sum);
    io.report(state, 1);
    state.counters["recs/op"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

void sqlite_month_open_bench(benchmark::State &state, const std::string &path) {
    long count = 0;
    std::uint64_t sum = 0;
    std::size_t i = 0;
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (!sql_open(path, &db) || !sql_prepare(db, kSqlMonth, &st)) {
        // There is no statement to finalize here: either the opening or the preparing failed, and
        // both leave it null.
        sqlite3_close(db);
        state.SkipWithError(g_sql_error.c_str());
        return;
    }
    io_sum io{&g_sql_io, {}, {}};
    for (auto _ : state) {
        io.start();
        bool ok = sql_month(db, st, g_months[i++ % g_months.size()], &count, &sum);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_sql_error.c_str());
            break;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    io.report(state, 1);
    state.counters["recs/op"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
void BM_sqlite_month_open(benchmark::State &state) {
    sqlite_month_open_bench(state, g_cal_sql);
}
void BM_sqlite_month_open_clustered(benchmark::State &state) {
    sqlite_month_open_bench(state, g_cal_clustered);
}

// 3. Open the files, look up 10,000 random days reading each day's records, close.
void BM_ours_days(benchmark::State &state) {
    io_sum io;
    long count = 0;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        io.start();
        dbf_file *d = nullptr;
        ndx_file *x = nullptr;
        bool ok = ours_open(&d, &x);
        if (ok) {
            // One opening serves all 10,000 lookups, so its cost is spread thin. The first failed
            // lookup ends the loop, and the files are still closed.
            for (const std::string &day : g_days)
                if (!(ok = ours_scan(d, x, day.c_str(), &count, &sum)))
                    break;
            ok = ours_close(d, x) && ok;
        }
        io.stop();
        if (!ok) {
            state.SkipWithError(g_store_error.c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    io.report(state, kDayLookups);
    // count covers all days of all iterations. It is divided by the days here and by the
    // iterations through the flag, which leaves the records per day.
    state.counters["recs/op"] = benchmark::Counter(static_cast<double>(count) / kDayLookups,
                                                   benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kDayLookups);
}

void sqlite_days_bench(benchmark::State &state, const std::string &path) {
    long count = 0;
    std::uint64_t sum = 0;
    io_sum io{&g_sql_io, {}, {}};
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_stmt *st = nullptr;
        io.start();
        // The query is prepared once and bound anew for each day, so the cost of parsing it is
        // shared by all lookups.
        bool ok = sql_open(path, &db) && sql_prepare(db, kSqlDay, &st);
        for (std::size_t k = 0; ok && k < g_days.size(); ++k)
            ok = sql_day(db, st, g_days[k], &count, &sum);
        sqlite3_finalize(st);
        sqlite3_close(db);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_sql_error.c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    io.report(state, kDayLookups);
    state.counters["recs/op"] = benchmark::Counter(static_cast<double>(count) / kDayLookups,
                                                   benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kDayLookups);
}
void BM_sqlite_days(benchmark::State &state) {
    sqlite_days_bench(state, g_cal_sql);
}
void BM_sqlite_days_clustered(benchmark::State &state) {
    sqlite_days_bench(state, g_cal_clustered);
}

// 4. SCHEDL's commit: one event appended with its key and committed (the journal in the
// lock file, the files synced) on a copy of the 100,000-record pair, as ra3 holds it.
void BM_ours_schedl_commit(benchmark::State &state) {
    std::string dbf = g_dir + "/commit.dbf", ndx = g_dir + "/commit.ndx",
                lck = g_dir + "/commit.lck";
    // A copy, because the commits add records for good; the shared pair must stay as setup checked
    // it for the other benchmarks.
    fs::copy_file(g_cal_dbf, dbf, fs::copy_options::overwrite_existing);
    fs::copy_file(g_cal_ndx, ndx, fs::copy_options::overwrite_existing);
    std::int32_t holder = 0;
    db_recovery rec;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    // The order counts: first the lock, then the recovery, which may have to put the files in
    // order before they are opened, and last the attaching of the open pair to the journal. A
    // failed step leaves out all later ones.
    if (db_lock(lck.c_str(), &holder) != DB_OK ||
        db_recover(dbf.c_str(), ndx.c_str(), &cal_layout, false, &rec) != DB_OK ||
        dbf_open(dbf.c_str(), &d) != DB_OK || ndx_open(ndx.c_str(), &x) != DB_OK ||
        db_attach(d, x) != DB_OK) {
        store_fail("opening the pair under its lock");
        state.SkipWithError(g_store_error.c_str());
        db_unlock();
        return;
    }
    io_sum io;
    std::size_t i = 0;
    for (auto _ : state) {
        // Takes events from the generated records, so the new keys fall all over the index and not
        // at its end.
        const gen_record &g = g_recs[i++ % g_recs.size()];
        io.start();
        std::int32_t n = 0;
        // The record and its key are changes to two files, and db_commit makes them last together.
        // It is part of the measured step because the syncs are the larger part of the cost to be
        // compared.
        bool ok = dbf_count(d, &n) == DB_OK &&
                  dbf_append(d, n + 1, g.data, sizeof g.data) == DB_OK &&
                  ndx_add(x, g.key, sizeof g.key, n + 1) == DB_OK && db_commit(d, x) == DB_OK;
        io.stop();
        if (!ok) {
            store_fail("SCHEDL commit");
            state.SkipWithError(g_store_error.c_str());
            break;
        }
    }
    db_close_pair(d, x);
    io.report(state, 1);
    state.SetItemsProcessed(state.iterations());
}

// SQLite committing one insert per transaction with synchronous=FULL on a copy of its
// database, in the journal mode given: DELETE (its default rollback journal) or WAL.
void sqlite_commit_bench(benchmark::State &state, const char *journal_mode) {
    std::string path = g_dir + "/commit.sqlite";
    fs::copy_file(g_cal_sql, path, fs::copy_options::overwrite_existing);
    // Both journal modes use the same file name in turn. A log or journal left by the run before
    // would belong to the old contents and must not be applied to the fresh copy.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        fs::remove(path + suffix);
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    std::string mode = std::string("PRAGMA journal_mode=") + journal_mode;
    // Opened directly and not by sql_open, which would switch syncing off. The create flag is
    // missing on purpose as well: the copy has to exist already.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sql_exec(db, mode.c_str()) && sql_exec(db, "PRAGMA synchronous=FULL") &&
              sql_prepare(db, kSqlInsert, &st);
    std::size_t i = 0;
    io_sum io{&g_sql_io, {}, {}};
    for (auto _ : state) {
        // A failed setup is reported after the loop, so that there is one place for the errors of
        // setup and of inserts.
        if (!ok)
            break;
        // Numbers start again at 1 although the copied table has them already. That is allowed,
        // since n is not unique in the plain table.
        sql_bind_record(st, i++);
        io.start();
        // No transaction is open, so the insert commits by itself before this step returns
        // SQLITE_DONE; the syncs fall within the counted stretch.
        if (sqlite3_step(st) != SQLITE_DONE)
            ok = sql_fail(db, "insert");
        io.stop();
        sqlite3_reset(st);
    }
    if (!ok)
        state.SkipWithError(g_sql_error.c_str());
    sqlite3_finalize(st);
    sqlite3_close(db);
    io.report(state, 1);
    state.SetItemsProcessed(state.iterations());
}
void BM_sqlite_commit_full(benchmark::State &state) {
    sqlite_commit_bench(state, "DELETE");
}
void BM_sqlite_commit_wal(benchmark::State &state) {
    sqlite_commit_bench(state, "WAL");
}

// The floor of a durable change: one 512-byte overwrite inside a file and its fdatasync.
void BM_fdatasync(benchmark::State &state) {
    std::string path = g_dir + "/floor.bin";
    std::vector<char> block(4096, 0);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // The file gets its full 4096 bytes and a full sync first. The overwrites below then change
    // neither its size nor its blocks, and fdatasync has just the data to write.
    bool ok = fd >= 0 && ::pwrite(fd, block.data(), block.size(), 0) == 4096 && ::fsync(fd) == 0;
    io_sum io;
    for (auto _ : state) {
        if (!ok)
            break;
        io.start();
        // These calls go straight to the system and not through fs_ops, so they are counted by
        // hand.
        ++g_io.calls;
        // Bytes 512 to 1023, well inside the file, so it does not grow.
        ok = ::pwrite(fd, block.data(), 512, 512) == 512;
        ++g_io.calls;
        ++g_io.syncs;
        ok = ok && ::fdatasync(fd) == 0;
        io.stop();
    }
    if (!ok)
        state.SkipWithError("pwrite or fdatasync failed");
    if (fd >= 0)
        ::close(fd);
    io.report(state, 1);
    state.SetItemsProcessed(state.iterations());
}

// 5. A million events: the pair check, the index rebuilt (qvconfig --repair), and the
// start after a crash (the lock file left owing a recovery: the check, as the recovery
// runs it), against SQLite's quick_check and REINDEX of the same rows. The pair is the
// 100,000 records ten times over, made once, on first use.
constexpr int kBigCopies = 10;

bool big_pair() {
    // A filled path means that all three files are complete, because the paths are set only at the
    // very end. After a failure they stay empty and the next caller builds again from the start.
    if (!g_big_dbf.empty())
        return true;
    std::string dbf = g_dir + "/big.dbf", ndx = g_dir + "/big.ndx", sql = g_dir + "/big.sqlite";
    copy_empty_pair(dbf, ndx);
    dbf_file *d = nullptr;
    if (dbf_open(dbf.c_str(), &d) != DB_OK)
        return store_fail("dbf_open of the big pair");
    bool ok = true;
    // Only the records are appended here; the index is built in one go afterwards. Adding a
    // million keys one by one would take far longer and is already measured by the load.
    for (int c = 0; ok && c < kBigCopies; ++c)
        for (int i = 0; ok && i < kRecords; ++i) {
            std::int32_t n = 0;
            const gen_record &g = g_recs[static_cast<std::size_t>(i)];
            ok = dbf_count(d, &n) == DB_OK && dbf_append(d, n + 1, g.data, sizeof g.data) == DB_OK;
        }
    // The close comes first in the expression so that it happens even after a failed append.
    ok = dbf_close(d) == DB_OK && ok;
    if (!ok || db_rebuild_index(dbf.c_str(), ndx.c_str(), &cal_layout) != DB_OK)
        return store_fail("making the big pair");
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    ok = sql_create(sql, false) && sql_open(sql, &db) && sql_prepare(db, kSqlInsert, &st) &&
         sql_exec(db, "BEGIN");
    // The count is worked out as std::size_t to match i. sql_bind_record starts again at the first
    // record after every 100,000, which gives the same rows in the same order as the loop above.
    for (std::size_t i = 0; ok && i < std::size_t{kRecords} * kBigCopies; ++i) {
        sql_bind_record(st, i);
        ok = sqlite3_step(st) == SQLITE_DONE || sql_fail(db, "insert");
        sqlite3_reset(st);
    }
    ok = ok && sql_exec(db, "COMMIT");
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok)
        return false;
    // The paths are published together, as the last step, since other functions take them as the
    // sign that the files are ready.
    g_big_dbf = dbf;
    g_big_ndx = ndx;
    g_big_sql = sql;
    return true;
}

// One of our runs on the big pair per iteration; what: what failed, for the report.
template <class Run> void ours_big_bench(benchmark::State &state, const char *what, Run run) {
    // The building takes place before the loop, so it enters neither the time nor the counts of
    // whichever benchmark happens to come first.
    if (!big_pair()) {
        state.SkipWithError(g_store_error.c_str());
        return;
    }
    io_sum io;
    for (auto _ : state) {
        io.start();
        // The state is passed on so that a run can stop the clock for its own preparations, as the
        // recovery does.
        bool ok = run(state);
        io.stop();
        if (!ok) {
            store_fail(what);
            state.SkipWithError(g_store_error.c_str());
            break;
        }
    }
    io.report(state, 1);
}

void BM_ours_check_1m(benchmark::State &state) {
    ours_big_bench(state, "the check of the big pair (or it found a fault)",
                   [](benchmark::State &) {
                       db_check_report r;
                       // Two conditions: the check has to run to its end, and its report has to be
                       // free of faults. A finished check with findings would otherwise pass as a
                       // success.
                       return db_check(g_big_dbf.c_str(), g_big_ndx.c_str(), &r) == DB_OK &&
                              db_check_clean(&r);
                   });
}

void BM_ours_recover_1m(benchmark::State &state) {
    std::string lck = g_dir + "/big.lck";
    ours_big_bench(state, "the recovery of the big pair", [&lck](benchmark::State &st) {
        // The lock file is written afresh for each iteration, as a session that ended properly
        // would leave nothing to recover from. It is written with plain stdio, so it is not
        // counted as traffic of the store.
        st.PauseTiming();
        if (std::FILE *f = std::fopen(lck.c_str(), "wb")) { // what a crash of an older run left
            std::fputs("left by a session that did not close", f);
            std::fclose(f);
        }
        st.ResumeTiming();
        std::int32_t holder = 0;
        db_recovery rec;
        // The middle condition makes sure that the store did take the lock file for that of a
        // crash, and the last one that it only checked the pair. A plain start or a rebuilt index
        // would be another measurement under this name, so both count as failures.
        bool ok =
            db_lock(lck.c_str(), &holder) == DB_OK && db_lock_unclean() &&
            db_recover(g_big_dbf.c_str(), g_big_ndx.c_str(), &cal_layout, false, &rec) == DB_OK &&
            !rec.rebuilt;
        // Given back on success and on failure, so that the next run can take the lock again.
        db_unlock();
        return ok;
    });
}

void BM_ours_rebuild_1m(benchmark::State &state) {
    ours_big_bench(state, "the rebuild of the big index", [](benchmark::State &) {
        // Works on the big pair itself. The records do not change, so the rebuilt index describes
        // the same keys and later benchmarks can go on using the pair.
        return db_rebuild_index(g_big_dbf.c_str(), g_big_ndx.c_str(), &cal_layout) == DB_OK;
    });
}

void sqlite_big_bench(benchmark::State &state, const char *sql) {
    if (!big_pair()) {
        state.SkipWithError(g_store_error.c_str());
        return;
    }
    io_sum io{&g_sql_io, {}, {}};
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        io.start();
        // A connection of its own for each run, so that no pages from the run before are still
        // held in SQLite's memory.
        bool ok = sql_open(g_big_sql, &db) && sql_exec(db, sql);
        sqlite3_close(db);
        io.stop();
        if (!ok) {
            state.SkipWithError(g_sql_error.c_str());
            break;
        }
    }
    io.report(state, 1);
}
void BM_sqlite_quick_check_1m(benchmark::State &state) {
    sqlite_big_bench(state, "PRAGMA quick_check");
}
void BM_sqlite_reindex_1m(benchmark::State &state) {
    sqlite_big_bench(state, "REINDEX");
}

// A month from the cold cache at a million events (about 10,000 records: each of the
// 100,000 records' months ten times over, in ten runs of random date order), against
// SQLite's table of the same rows in the same order with its index.
void BM_ours_month_1m_cold(benchmark::State &state) {
    // Needed before the month run, because dbf_of and ndx_of give empty paths for the big pair
    // until it is built.
    if (!big_pair()) {
        state.SkipWithError(g_store_error.c_str());
        return;
    }
    ours_month_bench(state, true, pair_order::million);
}
void BM_sqlite_month_1m_cold(benchmark::State &state) {
    if (!big_pair()) {
        state.SkipWithError(g_store_error.c_str());
        return;
    }
    sqlite_month_bench(state, g_big_sql, true);
}

// 6. qvconfig --check and --repair as whole processes on a copy of the big pair (as the
// calendar "big" of a data folder of its own), with the process's peak resident memory.
std::string g_big_home;

bool big_home() {
    // As in big_pair, the path is set only once everything is in place and so tells whether the
    // work is done.
    if (!g_big_home.empty())
        return true;
    if (!big_pair())
        return false;
    std::string home = g_dir + "/home1m";
    std::error_code ec;
    fs::create_directories(home, ec);
    // The names big.cal and big.loc are what the argument --calendar big refers to. A copy is used
    // so that --repair does not write to the pair that the other benchmarks share.
    fs::copy_file(g_big_dbf, home + "/big.cal", fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::copy_file(g_big_ndx, home + "/big.loc", fs::copy_options::overwrite_existing, ec);
    // One error code goes through all the steps, so failures of the file system are reported as
    // text and do not throw out of the benchmark.
    if (ec) {
        g_store_error = "copying the big pair: " + ec.message();
        return false;
    }
    g_big_home = home;
    return true;
}

void qvconfig_big_bench(benchmark::State &state, const char *what) {
    if (!big_home()) {
        state.SkipWithError(g_store_error.c_str());
        return;
    }
    const std::vector<std::string> args = {std::string(QV_BUILD_DIR) + "/qvconfig", what,
                                           "--calendar", "big"};
    // run_child sets peak anew for each process; most keeps the highest of them over all
    // iterations.
    long peak = 0, most = 0;
    for (auto _ : state) {
        int status = run_child(g_big_home, args, &peak);
        most = std::max(most, peak);
        // This also catches a process that was ended by a signal, for which run_child returns -1.
        if (status != 0) {
            state.SkipWithError(
                ("qvconfig " + std::string(what) + " ended with status " + std::to_string(status))
                    .c_str());
            break;
        }
    }
    // print_table looks the counter up by this very name. The file calls of the child are made in
    // another process and cannot be counted here, so the table shows zeros for them.
    state.counters["peak MB"] = static_cast<double>(most) / 1024.0;
}
void BM_qvconfig_check_1m(benchmark::State &state) {
    qvconfig_big_bench(state, "--check");
}
void BM_qvconfig_repair_1m(benchmark::State &state) {
    qvconfig_big_bench(state, "--repair");
}

// Each benchmark runs three times and the table takes the median.
constexpr int kRepetitions = 3;
// Real time is used because much of the work is waiting for the disk or for a child process, which
// processor time would not show. The macro ends without a semicolon so that a fixed number of
// iterations can be added behind it.
#define QV_BENCH(fn, unit)                                                                         \
    BENCHMARK(fn)                                                                                  \
        ->Unit(benchmark::unit)                                                                    \
        ->UseRealTime()                                                                            \
        ->Repetitions(kRepetitions)                                                                \
        ->DisplayAggregatesOnly(true)
QV_BENCH(BM_ours_load, kMillisecond);
QV_BENCH(BM_sqlite_load_txn, kMillisecond);
QV_BENCH(BM_ours_month, kMicrosecond);
QV_BENCH(BM_sqlite_month, kMicrosecond);
QV_BENCH(BM_ours_month_open, kMicrosecond);
QV_BENCH(BM_sqlite_month_open, kMicrosecond);
QV_BENCH(BM_sqlite_month_clustered, kMicrosecond);
QV_BENCH(BM_sqlite_month_open_clustered, kMicrosecond);
QV_BENCH(BM_ours_month_cold, kMicrosecond);
QV_BENCH(BM_sqlite_month_cold, kMicrosecond);
QV_BENCH(BM_ours_month_dated, kMicrosecond);
QV_BENCH(BM_ours_month_dated_cold, kMicrosecond);
QV_BENCH(BM_ours_month_typed, kMicrosecond);
QV_BENCH(BM_ours_month_typed_cold, kMicrosecond);
QV_BENCH(BM_sqlite_month_clustered_cold, kMicrosecond);
QV_BENCH(BM_ours_days, kMillisecond);
QV_BENCH(BM_sqlite_days, kMillisecond);
QV_BENCH(BM_sqlite_days_clustered, kMillisecond);
// A fixed number of iterations gives all the commit benchmarks the same amount of work, so the
// files have grown equally on both sides.
QV_BENCH(BM_ours_schedl_commit, kMillisecond)->Iterations(kCommits);
QV_BENCH(BM_sqlite_commit_full, kMillisecond)->Iterations(kCommits);
QV_BENCH(BM_sqlite_commit_wal, kMillisecond)->Iterations(kCommits);
QV_BENCH(BM_fdatasync, kMillisecond)->Iterations(kCommits);
// One iteration per repetition is enough for work of this size; the median is then taken over the
// three repetitions.
QV_BENCH(BM_ours_check_1m, kMillisecond)->Iterations(1);
QV_BENCH(BM_ours_recover_1m, kMillisecond)->Iterations(1);
QV_BENCH(BM_sqlite_quick_check_1m, kMillisecond)->Iterations(1);
QV_BENCH(BM_ours_rebuild_1m, kMillisecond)->Iterations(1);
QV_BENCH(BM_sqlite_reindex_1m, kMillisecond)->Iterations(1);
// The months are taken from the start of the list in each repetition, so the four of the SQLite
// run below are the first four of these eight.
QV_BENCH(BM_ours_month_1m_cold, kMillisecond)->Iterations(8);
QV_BENCH(BM_sqlite_month_1m_cold, kMillisecond)->Iterations(4);
QV_BENCH(BM_qvconfig_check_1m, kMillisecond)->Iterations(1);
QV_BENCH(BM_qvconfig_repair_1m, kMillisecond)->Iterations(1);

// ---- Setup, check and the closing table -----------------------------------------

// SQLite's plan for a query, as " [step] [step]".
std::string sql_plan(sqlite3 *db, const char *sql) {
    // Empty if the query cannot be prepared. The plan is only printed, so that a reader can see
    // whether SQLite used its index, and nothing depends on it.
    std::string eqp = std::string("EXPLAIN QUERY PLAN ") + sql, plans;
    sqlite3_stmt *plan = nullptr;
    if (!sql_prepare(db, eqp.c_str(), &plan))
        return plans;
    // Column 3 of the plan's rows is the readable description of a step; the ones before it are
    // numbers.
    while (sqlite3_step(plan) == SQLITE_ROW)
        plans +=
            std::string(" [") + reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)) + "]";
    sqlite3_finalize(plan);
    return plans;
}

// Builds the shared pair and SQLite database and checks that both give the same
// records for every month and day the benchmarks ask for.
bool setup() {
    const char *base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/qv_store_bench.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a buffer that can be
    // changed and ends in a zero.
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        std::fprintf(stderr, "cannot make a temporary directory from %s\n", t.c_str());
        return false;
    }
    g_dir = name.data();
    g_cal_dbf = g_dir + "/cal.dbf";
    g_cal_ndx = g_dir + "/cal.ndx";
    g_dated_dbf = g_dir + "/dated.dbf";
    g_dated_ndx = g_dir + "/dated.ndx";
    g_typed_dbf = g_dir + "/typed.dbf";
    g_typed_ndx = g_dir + "/typed.ndx";
    g_cal_sql = g_dir + "/cal.sqlite";
    g_cal_clustered = g_dir + "/clustered.sqlite";

    // Must come before all the loads, which read g_recs, and before the checks, which walk
    // g_months and g_days.
    generate();
    std::vector<std::string> keys;
    for (const gen_record &g : g_recs)
        keys.emplace_back(reinterpret_cast<const char *>(g.key), kKeyLen);
    std::sort(keys.begin(), keys.end());
    long shared = 0;
    // After the sort equal keys are neighbours, and each key equal to the one before it counts
    // once: three events in the same minute add 2.
    for (std::size_t i = 1; i < keys.size(); ++i)
        shared += keys[i] == keys[i - 1];

    copy_empty_pair(g_cal_dbf, g_cal_ndx);
    copy_empty_pair(g_dated_dbf, g_dated_ndx);
    copy_empty_pair(g_typed_dbf, g_typed_ndx);
    // All three pairs hold the same records and differ only in the order within the .dbf, so any
    // difference in their times comes from where the records lie.
    if (!ours_load(g_cal_dbf, g_cal_ndx, kRecords) ||
        !ours_load(g_dated_dbf, g_dated_ndx, kRecords, pair_order::dated) ||
        !ours_load(g_typed_dbf, g_typed_ndx, kRecords, pair_order::typed)) {
        std::fprintf(stderr, "building the shared pair: %s\n", g_store_error.c_str());
        return false;
    }
    if (!sql_create(g_cal_sql, false) || !sql_load(g_cal_sql, kRecords, true) ||
        !sql_create(g_cal_clustered, true) || !sql_load(g_cal_clustered, kRecords, true)) {
        std::fprintf(stderr, "building the SQLite database: %s\n", g_sql_error.c_str());
        return false;
    }

    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    sqlite3 *db = nullptr;
    sqlite3_stmt *month = nullptr, *day = nullptr;
    bool ok = ours_open(&d, &x);
    if (!ok) {
        std::fprintf(stderr, "%s\n", g_store_error.c_str());
        return false;
    }
    ok = sql_open(g_cal_sql, &db) && sql_prepare(db, kSqlMonth, &month) &&
         sql_prepare(db, kSqlDay, &day);
    long month_ours = 0, month_sql = 0, day_ours = 0, day_sql = 0;
    std::uint64_t sum_ours = 0, sum_sql = 0;
    // Counts and sums of both sides run on over all months and then all days. After the first
    // failure ok stays false and the remaining lookups are passed over.
    for (int m : g_months) {
        char prefix[48];
        month_prefix(m, prefix, sizeof prefix);
        ok = ok && ours_scan(d, x, prefix, &month_ours, &sum_ours) &&
             sql_month(db, month, m, &month_sql, &sum_sql);
    }
    for (const std::string &s : g_days)
        ok = ok && ours_scan(d, x, s.c_str(), &day_ours, &sum_ours) &&
             sql_day(db, day, s, &day_sql, &sum_sql);
    std::string plans;
    // The plans are asked for while the connection is still open, and only if the queries worked.
    for (const char *q : {kSqlMonth, kSqlDay})
        plans += ok ? sql_plan(db, q) : "";
    sqlite3_finalize(month);
    sqlite3_finalize(day);
    sqlite3_close(db);
    // The clustered table gives the same months, read straight from the table.
    long month_clustered = 0;
    // sum_ours already contains the days as well, so a sum over the months alone is needed to
    // compare with the tables and pairs that are read by month only.
    std::uint64_t sum_clustered = 0, sum_months = 0;
    // Set back and counted again in the loop below, together with sum_months; the new count is
    // also the one compared with SQLite's first one.
    month_ours = 0;
    // Both pointers are cleared because their objects are gone. If an earlier step failed, the
    // opening is skipped and the clean-up below then gets null and not a closed connection.
    db = nullptr;
    month = nullptr;
    ok = ok && sql_open(g_cal_clustered, &db) && sql_prepare(db, kSqlMonth, &month);
    for (int m : g_months) {
        char prefix[48];
        month_prefix(m, prefix, sizeof prefix);
        ok = ok && ours_scan(d, x, prefix, &month_ours, &sum_months) &&
             sql_month(db, month, m, &month_clustered, &sum_clustered);
    }
    if (ok)
        plans += " clustered:" + sql_plan(db, kSqlMonth);
    sqlite3_finalize(month);
    sqlite3_close(db);
    ours_close(d, x);
    // And so do the pairs in date order and as typed.
    long month_dated = 0, month_typed = 0;
    std::uint64_t sum_dated = 0, sum_typed = 0;
    // The same months once more through the two other orders. An index pointing to wrong records
    // in one of them would show as a difference in count or sum.
    for (pair_order in : {pair_order::dated, pair_order::typed}) {
        ok = ok && ours_open(&d, &x, in);
        for (int m : g_months) {
            char prefix[48];
            month_prefix(m, prefix, sizeof prefix);
            ok =
                ok && ours_scan(d, x, prefix, in == pair_order::dated ? &month_dated : &month_typed,
                                in == pair_order::dated ? &sum_dated : &sum_typed);
        }
        if (ok)
            ours_close(d, x);
    }
    // The sums cover two bytes of each record, so this is a quick comparison of which records were
    // found, not one of all their contents or of their order.
    bool same = month_ours == month_sql && day_ours == day_sql && sum_ours == sum_sql &&
                month_clustered == month_ours && sum_clustered == sum_months &&
                month_dated == month_ours && sum_dated == sum_months && month_typed == month_ours &&
                sum_typed == sum_months;
    if (!ok) {
        // Either side can have failed, so both messages are printed; the one without a failure is
        // empty.
        std::fprintf(stderr, "check: %s%s\n", g_store_error.c_str(), g_sql_error.c_str());
        return false;
    }
    std::printf("Data: %d records over %d-%d in random date order, %ld sharing a key with "
                "another; files in %s\n",
                kRecords, kFirstYear, kFirstYear + kYears - 1, shared, g_dir.c_str());
    std::printf("Check: %zu months give %ld records in both, %zu days %ld in both%s\n",
                g_months.size(), month_ours, g_days.size(), day_ours,
                same ? "" : "  -- MISMATCH with SQLite");
    std::printf("SQLite %s: synchronous=OFF (FULL for the commit rows, in the DELETE and the WAL "
                "journal modes), text without trailing blanks; plans:%s\n",
                sqlite3_libversion(), plans.c_str());
    // Brings the heading out before the library starts to print its own lines.
    std::fflush(stdout);
    // A mismatch stops the program before the benchmarks, since times for different results could
    // not be compared.
    return same;
}

// Console output as usual, keeping each benchmark's median (or single run) for the
// closing table.
class keeping_reporter : public benchmark::ConsoleReporter {
  public:
    explicit keeping_reporter(OutputOptions opts) : ConsoleReporter(opts) {}
    // Keyed by the name of the function. A later run under the same name replaces the earlier one.
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run> &reports) override {
        for (const Run &r : reports) {
            // A failed benchmark is not kept, so its rows in the closing table read as not run and
            // show no false figures.
            if (r.error_occurred)
                continue;
            // With repetitions the library also reports mean and deviation as aggregates; only the
            // median is wanted. The second case below is for a benchmark run just once, which has
            // no aggregates.
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && r.repetitions <= 1))
                runs[r.run_name.function_name] = r;
        }
        // All runs are passed on, the failed ones too, so the console shows everything.
        ConsoleReporter::ReportRuns(reports);
    }
};

// Wall seconds per iteration of a kept run.
double seconds(const benchmark::BenchmarkReporter::Run &r) {
    // The library gives the time in the benchmark's own unit, and the multiplier is the number of
    // those units in a second: 250 ms are 250 / 1000 = 0.25 s. This lets rows measured in
    // different units be compared.
    return r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
}

struct table_row {
    const char *label;
    const char *unit; // what one op is
    // This and theirs are names of benchmark functions and are looked up as text. A misspelt name
    // is not noticed by the compiler; the row then shows as not run.
    const char *ours;
    // One iteration of the load is 100,000 records, one of a month load a single month; dividing
    // by it puts both sides on the same footing.
    double ours_ops; // ops per iteration
    const char *theirs;
    double theirs_ops;
};

// A benchmark may appear in several rows, set against different opponents. Where the right side is
// only near in kind, as a whole qvconfig process against a single SQLite statement, the label says
// what is compared.
const table_row kRows[] = {
    {"load vs one transaction", "record", "BM_ours_load", kRecords, "BM_sqlite_load_txn", kRecords},
    {"month load (open+load+close)", "month", "BM_ours_month", 1, "BM_sqlite_month", 1},
    {"month load, files open", "month", "BM_ours_month_open", 1, "BM_sqlite_month_open", 1},
    {"month load vs clustered", "month", "BM_ours_month", 1, "BM_sqlite_month_clustered", 1},
    {"month, open, vs clustered", "month", "BM_ours_month_open", 1,
     "BM_sqlite_month_open_clustered", 1},
    {"month, cold cache", "month", "BM_ours_month_cold", 1, "BM_sqlite_month_cold", 1},
    {"month, cold cache, clustered", "month", "BM_ours_month_cold", 1,
     "BM_sqlite_month_clustered_cold", 1},
    {"month, dated pair, clustered", "month", "BM_ours_month_dated", 1, "BM_sqlite_month_clustered",
     1},
    {"month, dated, cold, clustered", "month", "BM_ours_month_dated_cold", 1,
     "BM_sqlite_month_clustered_cold", 1},
    {"month, typed pair, clustered", "month", "BM_ours_month_typed", 1, "BM_sqlite_month_clustered",
     1},
    {"month, typed, cold, clustered", "month", "BM_ours_month_typed_cold", 1,
     "BM_sqlite_month_clustered_cold", 1},
    {"day lookups", "day", "BM_ours_days", kDayLookups, "BM_sqlite_days", kDayLookups},
    {"day lookups vs clustered", "day", "BM_ours_days", kDayLookups, "BM_sqlite_days_clustered",
     kDayLookups},
    {"commit vs FULL rollback txn", "event", "BM_ours_schedl_commit", 1, "BM_sqlite_commit_full",
     1},
    {"commit vs FULL WAL txn", "event", "BM_ours_schedl_commit", 1, "BM_sqlite_commit_wal", 1},
    {"commit vs bare fdatasync", "event", "BM_ours_schedl_commit", 1, "BM_fdatasync", 1},
    {"check, 1M, vs quick_check", "pair", "BM_ours_check_1m", 1, "BM_sqlite_quick_check_1m", 1},
    {"start after crash, 1M", "pair", "BM_ours_recover_1m", 1, "BM_sqlite_quick_check_1m", 1},
    {"repair, 1M, vs REINDEX", "pair", "BM_ours_rebuild_1m", 1, "BM_sqlite_reindex_1m", 1},
    {"month, cold cache, 1M", "month", "BM_ours_month_1m_cold", 1, "BM_sqlite_month_1m_cold", 1},
    {"qvconfig --check, 1M", "pair", "BM_qvconfig_check_1m", 1, "BM_sqlite_quick_check_1m", 1},
    {"qvconfig --repair, 1M", "pair", "BM_qvconfig_repair_1m", 1, "BM_sqlite_reindex_1m", 1},
};

double counter(const benchmark::BenchmarkReporter::Run &r, const char *name, bool *found) {
    // A missing counter gives zero and sets found to false, so a caller that must tell the two
    // apart can do so.
    auto it = r.counters.find(name);
    *found = it != r.counters.end();
    return *found ? it->second.value : 0.0;
}

void print_rows(const keeping_reporter &rep) {
    std::printf("%-29s %-6s %10s %10s %8s %8s %8s %7s %7s %8s %8s\n", "row", "op", "ours us",
                "other us", "ratio", "ours sys", "ours rd", "syncs", "o. sys", "o. syncs",
                "recs/op");
    for (const table_row &row : kRows) {
        auto a = rep.runs.find(row.ours), b = rep.runs.find(row.theirs);
        // Happens for a benchmark that failed or was left out by a filter on the command line.
        if (a == rep.runs.end() || b == rep.runs.end()) {
            std::printf("%-29s %-6s  (not run)\n", row.label, row.unit);
            continue;
        }
        const auto &o = a->second, &t = b->second;
        // Microseconds per operation: a load of 0.25 s over 100,000 records is 0.25 / 100000 * 1e6
        // = 2.5.
        double ours = seconds(o) / row.ours_ops * 1e6;
        double theirs = seconds(t) / row.theirs_ops * 1e6;
        bool has_recs = false, unused = false;
        double recs = counter(o, "recs/op", &has_recs);
        // Rows without a record count, such as the commits, show a dash and not a zero that could
        // be taken for a result.
        char recs_text[48] = "-";
        if (has_recs)
            std::snprintf(recs_text, sizeof recs_text, "%.1f", recs);
        // The ratio is our time over the other's, so below 1 means that our store was faster.
        std::printf("%-29s %-6s %10.3f %10.3f %8.3f %8.2f %8.2f %7.2f %7.2f %8.2f %8s\n", row.label,
                    row.unit, ours, theirs, ours / theirs, counter(o, "sys/op", &unused),
                    counter(o, "reads/op", &unused), counter(o, "syncs/op", &unused),
                    counter(t, "sys/op", &unused), counter(t, "syncs/op", &unused), recs_text);
    }
}

void print_table(const keeping_reporter &rep) {
    std::printf(
        "\nOurs over the other (SQLite, or the bare fdatasync), median wall time per op (op ="
        "\none record, one month, one day or one event); per op: our system calls (sys), our"
        "\nreads (rd) and syncs, and the other's system calls and syncs (SQLite's through its"
        "\nVFS: one per method call):\n");
    print_rows(rep);
    std::printf("\nPeak resident memory of the whole qvconfig process on the 1M pair:");
    for (const char *name : {"BM_qvconfig_check_1m", "BM_qvconfig_repair_1m"}) {
        auto it = rep.runs.find(name);
        bool found = false;
        // A value is printed only if the benchmark ran and set the counter, so a filtered run
        // leaves this line short and prints no zero.
        double mb = it == rep.runs.end() ? 0.0 : counter(it->second, "peak MB", &found);
        if (found)
            std::printf(" %s %.2f MB", std::strstr(name, "check") ? "--check" : "--repair", mb);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    // Takes the library's own options out of argv, so whatever is left over is unknown and ends
    // the program before any file is made.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Has to be set before the first use of the store, or files would be opened uncounted and the
    // calls per operation would come out too low.
    fs_ops = &tally_ops;
    // The VFS is installed first so that all connections, including those of setup, go through it.
    // If it fails, setup does not run.
    bool ok = install_counted_vfs() && setup();
    if (ok) {
        auto opts = benchmark::ConsoleReporter::OO_Tabular;
        // Colour only when the output goes to a terminal; in a file the control codes would get in
        // the way.
        if (isatty(1))
            opts = benchmark::ConsoleReporter::OO_ColorTabular;
        keeping_reporter rep(opts);
        benchmark::RunSpecifiedBenchmarks(&rep);
        // Called after all benchmarks, since a row needs the kept runs of both its sides.
        print_table(rep);
    }
    std::error_code ec;
    // The folder is removed after a failed setup as well. An empty name means that it was never
    // made. With the error code a failed removal does not throw and leaves the result as it is.
    if (!g_dir.empty())
        fs::remove_all(g_dir, ec);
    benchmark::Shutdown();
    // Tells whether the setup and its comparison succeeded; a benchmark that failed later shows in
    // the output and not in the exit status.
    return ok ? 0 : 1;
}

// The record store: dBASE III database (.dbf) and index (.ndx) files. Shared here:
// results, the last-error word, the two control-block tables and the byte-order
// routines. The database half is in dbf.cpp, the index half in ndx.cpp, key
// insertion in ndx_add.cpp; commits, the one-writer lock and the rollback journal in
// commit.cpp; crash recovery, the pair check and the index rebuild in recover.cpp.
// The store never prints; callers read db_error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/calendar_files.h"

// Results of every store operation.
constexpr int DB_OK = 0;
constexpr int DB_FAIL = 1;
constexpr int DB_BADFILE = 2;
constexpr int DB_RANGE = 3;
constexpr int DB_WRITEFAIL = 4;
constexpr int DB_KEYTYPE = 5;
constexpr int DB_EMPTY = 7;
constexpr int DB_NEAR = 8;
constexpr int DB_EOF = 9;
constexpr int DB_BADREC = 10;
constexpr int DB_NOCUR = 11;

// Code of the most recent failure; never cleared by a success. The codes by operation:
//
//   CODES       OPERATION
//   201-207     dbf_open (206: a count above the records the file holds)
//   301-303     dbf_close
//   390         database handle test
//   401-404     dbf_read (404: a record longer than the caller's buffer)
//   501-502     dbf_append (502: data shorter than a record)
//   701-704     dbf_write, dbf_delete (704: data shorter than a record)
//   1201-1206   dbf_flush
//   3301        allocation of a database file's buffer
//   1401-1407   ndx_open (1406: a header the buffers cannot take, 1407: a block count
//               past the file's end)
//   1503-1504   ndx_close
//   1590        index handle test
//   1601-1633   ndx_add (1633: a key shorter than the index's)
//   1901-1903   ndx_current (1903: a key buffer shorter than the index's key)
//   2010-2030   ndx_next (2030: a key buffer shorter than the index's key)
//   2301-2302   dbf_read_next
//   2601-2604   ndx_find (2604: a key shorter than the index's)
//   2701-2712   loading an index block and walking the tree (2708: a child outside the
//               file, 2709: a leaf at another depth, 2710: more blocks read than the file
//               holds, 2711: keys not rising, 2712: stopped by a quit request)
//   2801-2802   ndx_flush
//   3401-3404   the journal of a change (saving what a write would overwrite)
//   3410-3416   db_commit (3415: the change could not be undone; recovery is owed;
//               3416: the lock file was removed or replaced, nothing more is committed;
//               3417: parked, the write lock given back: nothing is committed)
//   3420-3429   db_lock, db_attach (3421: the calendar is held by another process;
//               3420: the lock file cannot be created, 3425: it is a directory, 3426: it
//               is a symbolic link, 3427: it cannot be written (permissions, a read-only
//               file system), 3428: no room on the disk for it and its journal, 3422: it
//               cannot be written otherwise; 3429: NAME.lck.stale is a symbolic link)
//   3430-3438   db_recover (3434: the lock file cannot be kept aside; 3435-3438: why a
//               lock file was kept aside, in db_recovery.set_aside)
//   3440-3449   db_check, db_rebuild_index (3447: NAME.new is a symbolic link, 3448:
//               NAME.bak is one, 3449: more records than the format can number)
//   3450-3456   db_check_layout (3450-3454: a layout other than the one expected; 3455:
//               the database, 3456: the index cannot be read as one)
//   3460-3463   dbf_create
//   3470-3472   the identity table (entries/identity.h)
//   3473        a change refused: another program changed or removed the record since
//               it was shown (entries.h)
extern std::uint16_t db_error;
// errno of the system call behind the most recent DB_WRITEFAIL (0 when none is known).
extern int db_os_error;
// Records a failure: sets db_error to code and returns result.
int db_fail(std::uint16_t code, int result);

// The codes callers outside the store act on, by name.
constexpr std::uint16_t DB_E_OPEN_DBF = 202;     // the system would not open the database
constexpr std::uint16_t DB_E_OPEN_NDX = 1402;    // ... nor the index (errno says why)
constexpr std::uint16_t DB_E_QUIT = 2712;        // a walk stopped by a quit request
constexpr std::uint16_t DB_E_UNDO_FAILED = 3415; // a change could not be undone: recovery owed
constexpr std::uint16_t DB_E_HELD = 3421;        // another live process holds the calendar
constexpr std::uint16_t DB_E_PARKED = 3417;      // a commit while the write lock is given back

constexpr int DB_MAX_FILES = 10;

// dbf_file.state values.
constexpr std::uint8_t DBF_FREE = 0;
constexpr std::uint8_t DBF_OPEN = 1;
constexpr std::uint8_t DBF_APPENDED = 2; // buffer holds appended records not yet in the file
constexpr std::uint8_t DBF_CHANGED = 8;  // buffer holds read records with changes not yet written

// Control block of one open database file.
struct dbf_file {
    int file;
    std::uint8_t state;
    std::int32_t record_count; // records in the file
    std::uint16_t written;     // 1 once any flush wrote records
    std::uint16_t record_length;
    std::uint16_t buffer_size;
    std::uint8_t *buffer;
    std::uint16_t records_per_buffer;
    std::int32_t first; // record number of the first buffered record; 0 when empty
    std::uint16_t held;
    std::uint16_t header_length;
    std::int32_t header_count; // the count the header on disk holds (at open or last commit)
    std::uint16_t failed;      // code of the first failed change since the last commit, or 0
    int failed_result;         // ... its result
    int failed_os;             // ... and its errno
};

constexpr int NDX_BLOCK = 512;
constexpr int NDX_MAX_LEVELS = 32;
constexpr int NDX_MAX_KEY = 102;  // longest key the engine takes
constexpr int NDX_MAX_ITEM = 120; // scratch items of key insertion

// One level of an index's block path.
struct path_level {
    std::uint32_t block;   // 0 when the level holds none
    std::uint8_t position; // item position from 1
    std::uint8_t *buffer;  // 512-byte block image
    bool loaded;
    bool dirty;
};

// Control block of one open index file.
struct ndx_file {
    int file;
    std::uint8_t in_use;
    std::uint32_t root_at_open;   // the header's root on disk (at open or the last commit)
    std::uint32_t blocks_at_open; // the header's block count on disk
    std::uint32_t root;
    std::uint32_t next_free;
    std::uint8_t key_length;
    std::uint8_t item_size;
    std::uint8_t keys_per_block;
    std::uint8_t numeric;
    path_level path[NDX_MAX_LEVELS];
    int current;   // level the running operation works on
    int located;   // level that holds the current key
    int deepest;   // deepest level holding a block; -1 when the path is empty
    bool rewound;  // level-0 mark: position before the first key
    bool past_end; // level-0 mark: no key follows
    // The running walk (from a find or a rewind on): blocks it read and the last key it
    // gave out, which the next one must exceed.
    std::uint32_t walk_loads;
    bool has_last;
    std::int32_t last_recno;
    std::uint8_t last_key[NDX_MAX_KEY];
    std::uint16_t failed; // first failed change since the last commit, as in dbf_file
    int failed_result;
    int failed_os;
};

extern dbf_file dbf_table[DB_MAX_FILES];
extern ndx_file ndx_table[DB_MAX_FILES];

// Little-endian 32-bit numbers at any byte address.
std::uint32_t get_u32(const std::uint8_t *p);
void put_u32(std::uint8_t *p, std::uint32_t v);

// Database file. Every call but dbf_fill_field returns DB_OK or a result above with
// db_error set; a record number counts from 1.
// Opens an existing file (a slot of dbf_table, the header checked); DB_BADFILE for a
// header it cannot use.
int dbf_open(const char *name, dbf_file **handle);
// Writes the pending records, the end mark and (when anything was written) the header's
// date and count, then frees the slot; the first failure.
int dbf_close(dbf_file *h);
// The number of records, pending appends included.
int dbf_count(dbf_file *h, std::int32_t *count);
// Reads record recno's data bytes (record length - 1) into data, a buffer of size bytes,
// and its deletion mark (1 when marked), through the record buffer; DB_RANGE outside
// 1..count, DB_FAIL 404 when the buffer is shorter than the data.
int dbf_read(dbf_file *h, std::int32_t recno, std::uint8_t *data, std::size_t size,
             std::uint8_t *deleted);
// Replaces record recno's data bytes (its deletion mark kept) with the first ones of
// data (size bytes); DB_FAIL 704 when size is short of a record's data.
int dbf_write(dbf_file *h, std::int32_t recno, const std::uint8_t *data, std::size_t size);
// Marks record recno deleted; the record stays in the file.
int dbf_delete(dbf_file *h, std::int32_t recno);
// Appends record recno, which must be count + 1, into the buffered run, from data (size
// bytes, 502 when short of a record's data); a failed append adds nothing.
int dbf_append(dbf_file *h, std::int32_t recno, const std::uint8_t *data, std::size_t size);
// Refuses the running change with code (db_error set): the next commit undoes every
// change since the last one and gives this failure. DB_FAIL.
int dbf_refuse_change(dbf_file *h, std::uint16_t code);
// Clears record recno's deletion mark (dBASE's RECALL).
int dbf_recall(dbf_file *h, std::int32_t recno);
// Writes the buffered run when it holds appended or changed records; on failure the run
// stays for the next flush or the close.
int dbf_flush(dbf_file *h);
// Makes a new database file name with these fields (names up to 10 characters)
// and count records of data (their data bytes one after another), dated today: written
// beside as name.new, synced and renamed over name, the directory synced, so that name
// is complete or not there. An existing name is replaced. DB_OK, or DB_FAIL/DB_WRITEFAIL
// with 3460-3463.
int dbf_create(const char *name, const pair_field *fields, int nfields, const std::uint8_t *data,
               std::int32_t count);
// Copies src into a field of width bytes, blank-padded: right justified for 'r'/'R'
// (the end of a longer src kept), else left justified (a longer src cut).
void dbf_fill_field(char *dest, char justify, int width, const char *src);

// Index file. Every call returns DB_OK or a result above with db_error set.
// Opens an existing index (a slot of ndx_table, the header checked) and rewinds it.
int ndx_open(const char *name, ndx_file **handle);
// Writes the path's changed blocks and, when they changed, the root and block count;
// frees the slot; the first failure.
int ndx_close(ndx_file *h);
// Key calls take the size of the caller's key buffer: a key is the index's key length,
// and a buffer shorter than that is refused before anything is read or written.
// Inserts key (size bytes) for recno after the keys equal to it, splitting blocks as
// needed; the index is left rewound.
int ndx_add(ndx_file *h, const std::uint8_t *key, std::size_t size, std::int32_t recno);
// Stands on key (size bytes), or (DB_NEAR) on the next greater key; DB_EOF past the
// last, DB_EMPTY for an empty index. *recno is that key's record.
int ndx_find(ndx_file *h, const std::uint8_t *key, std::size_t size, std::int32_t *recno);
// Steps to the next key in key order (the first after a rewind); DB_EOF after the last.
// key (size bytes) gets the key; it may be null.
int ndx_next(ndx_file *h, std::uint8_t *key, std::size_t size, std::int32_t *recno);
// The key stood on; DB_NOCUR after a rewind. key may be null.
int ndx_current(ndx_file *h, std::uint8_t *key, std::size_t size, std::int32_t *recno);
// Puts the index before its first key.
int ndx_rewind(ndx_file *h);
// Steps the index to its next key and reads that key's record into data (size bytes);
// DB_BADREC when the database lacks the record the key names.
int dbf_read_next(dbf_file *d, ndx_file *x, std::uint8_t *data, std::size_t size,
                  std::uint8_t *deleted);

// Says that every record is now read from the first to the last (on), or that this is
// done (off), so that the file is read ahead as a whole. DB_OK, or DB_FAIL for a handle
// that is not open.
int dbf_read_in_order(dbf_file *h, bool on);

// Starts reading into memory the records whose keys begin with the first plen bytes of
// key (size bytes, as ndx_find takes it), so that a walk over a month that follows waits
// for the disk once, not once a page. A hint: the records are read as always. Leaves the
// index rewound. DB_OK, or the failure of the index walk.
int db_prefetch(dbf_file *d, ndx_file *x, const std::uint8_t *key, std::size_t size,
                std::size_t plen);

// ---- Commits, the one-writer lock and recovery (commit.cpp, recover.cpp) ----
//
// A calendar pair is changed by one process at a time: db_lock (or db_lock_writer)
// claims the lock file beside it, db_recover mends what an earlier session left
// unfinished, dbf_open and ndx_open open the pair, db_attach puts it under the lock's
// journal, db_commit ends every change, and db_close_pair commits, closes and gives the
// lock back. A long session (the screen program) parks between two commands, so that
// command-line writers may commit meanwhile, and takes the pair anew when one did.

// Commits every change made to the pair since the last commit: pending records and
// deletion marks, index blocks, both headers' counts, root and block count in the
// journal, synced to the disk with one sync (for an attached pair: see commit.cpp), and
// written into the files. Nothing changed: DB_OK at once. A failed commit, or a change that
// failed since the last commit, gives that failure (db_error, db_os_error) and, for an
// attached pair, leaves both files and both control blocks as the last commit left
// them. Without db_attach there is no journal: the failure is only reported.
int db_commit(dbf_file *d, ndx_file *x);

// Claims the lock file (created when missing, with the room its journal needs, never
// through a symbolic link) for this process; an existing clean one is not written. DB_OK;
// DB_FAIL with 3421 when a live process holds it (*holder its process id, 0 when
// unknown), 3423 when it is already held here, else the reason it cannot be had (3420,
// 3422, 3425-3428; db_os_error).
int db_lock(const char *lock_name, std::int32_t *holder);
// db_lock for a writer that runs beside the screen program: the write lock only (one
// writer at a time, waiting for another's change to end), not the flock that keeps a
// second screen program or the configuration program out.
int db_lock_writer(const char *lock_name, std::int32_t *holder);
// How long db_lock, db_lock_writer and db_close_pair wait for the write lock that
// another process holds (10 s unless set; tests set less).
void db_set_write_wait(int ms);
// With the pair attached and every change committed: gives the write lock back, the
// files and the state kept, so that another process may commit meanwhile. DB_OK, or
// DB_FAIL 3417 when something is pending (the lock then stays).
int db_park();
// True while parked.
bool db_parked();
// Parked: true when another process has written the lock file's header since db_park
// (it committed, or played the log this process left). Cheap: one read, no lock.
bool db_parked_changed();
// Takes the write lock back after db_park, waiting up to wait_ms. DB_OK with
// *changed_meanwhile true when another process wrote meanwhile: the caller then drops
// the pair (db_drop_pair) and opens it again (db_recover first when db_lock_unclean).
// DB_FAIL 3421 when the lock is not had in time (still parked; db_write_holder names the
// process), 3416 when the lock file was removed or replaced (*changed_meanwhile true).
int db_unpark(int wait_ms, bool *changed_meanwhile);
// The process that holds the write lock of the claimed lock file (found among the
// system's open files), else the last writer of its header; 0 when none is known.
std::int32_t db_write_holder();
// Closes the attached pair and table without writing anything (after another process's
// commit: its view is stale), keeping the lock; the session's state is read again from
// the lock file's header. DB_OK or the failure of the header's read.
int db_drop_pair(dbf_file *d, ndx_file *x);
// True while the claimed lock file shows that the last session did not close the pair.
bool db_lock_unclean();
// Gives the lock back; the file stays (clean, or with the recovery still owed).
void db_unlock();

// A lock file as a reader sees it, without claiming it.
struct db_lock_look {
    bool present;      // the file exists
    bool valid;        // a whole header with the right checksum
    std::uint32_t seq; // rises with every change written into the files
    bool hot;          // a change is being written into the files (or was cut short)
    bool owed;         // the files may lag the journal: recovery is owed once nobody holds it
    std::int32_t pid;  // the process that holds (or last held) it
};
// Reads the header of lock file lock_name. DB_OK (out->present false when there is none).
int db_peek_lock(const char *lock_name, db_lock_look *out);
// True when a process holds lock file lock_name: its write lock (a change is being
// made) or its flock (a screen program, parked with its commits in the files); found by
// taking the locks and giving them back at once, so call it only when the journal looks
// cut short or owed.
bool db_lock_held(const char *lock_name);
// Undoes every change to the attached pair since the last commit, as a failed commit
// does. DB_OK, or DB_FAIL with 3415 when the undo failed (recovery owed).
int db_rollback(dbf_file *d, ndx_file *x);

// What db_recover found and did.
struct db_recovery {
    bool unclean;          // the last session ended without closing the pair
    bool undone;           // an unfinished change was undone from the journal
    std::int64_t dropped;  // records past the last commit (or cut short) taken out
    std::int64_t restored; // records behind an old count that the count now includes
    std::int64_t missing;  // records the header counted that the file no longer holds
    bool rebuilt;          // the index was rebuilt from the database, the old one kept
    // Not 0 when the lock file's journal was not the pair's and the lock file was kept
    // aside as NAME.lck.stale, the pair left as it was: 3435 another pair's files, 3436
    // the files or headers differ from the journal's, 3437 an entry outside the files,
    // 3438 a journal this program cannot read.
    std::uint16_t set_aside;
};
// With the lock held and the pair not open: a pair whose layout is not want's is refused
// first, untouched (db_check_layout's failure). When the last session did not close (or
// the database holds whole records behind its count, as a crash of an older program
// leaves it), puts the pair back at its last commit: the journal played back when it is
// the pair's (else the lock file kept aside and nothing changed), each file cut to its
// committed end, the count set to the whole records present, the pair checked and the
// index rebuilt from the database when the check finds a fault. rebuild: rebuild the
// index in any case (also one that is missing, empty or zeroed). DB_OK (what was done
// in *rec), else the failure; the lock then keeps the recovery owed.
int db_recover(const char *dbf_name, const char *ndx_name, const pair_layout *want, bool rebuild,
               db_recovery *rec);
// Puts the open pair under the claimed lock's journal. DB_OK, or DB_FAIL 3424.
int db_attach(dbf_file *d, ndx_file *x);
// Puts a further database file beside the pair (the calendar's identity table), opened
// as name in the database's directory, under the attached pair's journal: what the pair
// holds is committed first, then db_commit, db_rollback and db_recover treat the table as
// part of the pair. DB_OK, the commit's failure, or DB_FAIL 3424.
int db_attach_table(dbf_file *t, const char *name);
// Commits, brings the files to the disk with the lock file clean (only those written),
// closes the index and the database and gives the lock back (an attached table is
// committed and detached, not closed). The first failure.
int db_close_pair(dbf_file *d, ndx_file *x);

// The findings of db_check.
struct db_check_report {
    std::int64_t header_count;        // records the database header counts
    std::int64_t records;             // whole records in the file
    std::int64_t torn_bytes;          // bytes of a record cut short behind them
    std::int64_t trailing_bytes;      // bytes behind them that are no record (not shown)
    std::int64_t keys;                // keys reached walking the index
    std::int64_t keys_without_record; // keys naming a record the file lacks
    std::int64_t keys_wrong;          // keys that differ from their record's key fields
    std::int64_t records_twice;       // records with more than one key
    std::int64_t records_without_key; // counted records the index has no key for
    std::uint16_t walk_error;         // db_error of an index walk stopped by damage, or 0
    bool keys_checked;                // the key expression was understood
};
// Reads the pair without changing it, each file in one pass and in bounded memory. DB_OK
// with the findings, else the failure (a file that cannot be opened or read: db_error).
int db_check(const char *dbf_name, const char *ndx_name, db_check_report *r);
// True when the report finds nothing wrong.
bool db_check_clean(const db_check_report *r);
// Rebuilds the index from the database: every record's key (deleted ones too) from the
// fields the index's key expression names, or want's when the index is missing or its
// header unusable (want null: such an index is a failure, 3446). The old index is kept as
// NAME.bak (renamed, never copied); a symbolic link as NAME.bak or NAME.new is refused.
// The keys are sorted in bounded memory: in runs, written behind the new index's blocks
// in NAME.new and merged from there, when they do not fit one.
int db_rebuild_index(const char *dbf_name, const char *ndx_name, const pair_layout *want);

// Compares the pair's layout with want: the database's fields (names, types, widths, in
// order), so its record length, and the index's key expression, length and type. DB_OK
// when they agree; DB_BADFILE with 3450 (the fields' number, names or types), 3451 (a
// field's width, so the record length), 3452
// (the key expression), 3453 (the key length), 3454 (the key type) and a line naming
// what differs in why (why_n bytes); DB_FAIL 3455 or 3456 when the database or the index
// cannot be read as one (missing, short, zeroed), its reason in why too.
int db_check_layout(const char *dbf_name, const char *ndx_name, const pair_layout *want, char *why,
                    std::size_t why_n);
// The header block of an empty index on want's key: root 1, two blocks, the key's
// length, type, item size and expression.
void ndx_header_image(const pair_layout *want, std::uint8_t out[NDX_BLOCK]);

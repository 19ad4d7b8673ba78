// Internals shared by the files of the record store: the database header as parsed at
// open (for recovery and the pair check too), the failure notes of a change in
// progress, and the journal guard every write of the store passes first.
#pragma once

#include "store/store.h"

constexpr int DBF_DESC_MAX = 128;     // most field descriptors scanned
constexpr int DBF_HEADER_READ = 4200; // bytes read at open to find the descriptors
constexpr std::uint8_t DBF_EOF_MARK = 0x1A;

// The database header: sizes, count and the field descriptors.
struct dbf_layout {
    std::uint16_t header_length;
    std::uint16_t record_length; // deletion mark included
    std::uint32_t count;
    int fields;
    char name[DBF_DESC_MAX][12]; // NUL-terminated
    char type[DBF_DESC_MAX];
    std::uint8_t length[DBF_DESC_MAX];
    int offset[DBF_DESC_MAX]; // in the data bytes (after the deletion mark)
};
// Parses got bytes read from the start of a database file. DB_OK, or the failure of
// dbf_open (203, 204, 205) with db_error set.
int dbf_parse_header(const std::uint8_t *hdr, long got, dbf_layout *out);

// Header bytes 1-7: today's date of last update and the record count.
void dbf_stamp(std::uint8_t stamp[7], std::int32_t count);
// Writes the header's date of last update (today) and the record count (bytes 1-7).
// DB_OK, DB_FAIL with seek_code, DB_WRITEFAIL with write_code (or the guard's failure).
int dbf_write_header(dbf_file *h, int seek_code, int write_code);

// Records the first failure of a change on a control block (db_error and db_os_error
// as they stand); the next commit gives it back and undoes the change.
template <class file> void db_note_failure(file *h, int result) {
    if (h->failed)
        return;
    h->failed = db_error;
    h->failed_result = result;
    h->failed_os = db_os_error;
}

// Before the store overwrites n bytes at offset off of fd: when fd belongs to the
// attached pair and the bytes lie inside the file's committed part, what they hold now
// is saved in the journal and synced first. DB_OK, or DB_FAIL / DB_WRITEFAIL (34xx).
int jr_guard(int fd, std::int64_t off, std::size_t n);

// Writes n bytes of buf at offset off of fd for the store: a write to the attached pair
// between two commits is held in memory until the commit (see commit.cpp); any other
// goes to the file after jr_guard. DB_OK, seek_result (DB_FAIL or DB_WRITEFAIL) with
// seek_code, DB_WRITEFAIL with write_code, or the journal's failure (34xx).
int jr_write(int fd, std::int64_t off, const void *buf, std::size_t n, int seek_code,
             int write_code, int seek_result = DB_FAIL);
// Reads up to n bytes at offset off of fd, its position already set there, as
// fs_ops->read does (from the file's map when it has one); the writes held for the
// attached pair are seen in what is read. record_length: the bytes are a run of database
// records, each beginning with its deletion mark.
long jr_read(int fd, std::int64_t off, void *buf, std::size_t n, int record_length = 0);

// Before the attached table closes: what the pair holds is committed and brought to the
// disk with the lock file clean, and the table leaves the journal. Nothing for any other
// file.
void jr_table_closing(dbf_file *h);

// Reading by the page: each open database and index file is mapped whole (when the file
// table can map), so that records and blocks are copied from memory rather than read
// one call at a time. Called after the open and before the close of fd.
void st_map_open(int fd);
void st_map_close(int fd);
// While on, fd's map is read from start to end (the system reads ahead of it).
void st_map_in_order(int fd, bool on);
// After fd was cut short by the store: the map is given back and made again when next
// needed.
void st_map_drop(int fd);
// After the store wrote to fd: the file may have grown past its map.
void st_map_grown(int fd);
// Before a walk of fd: when another program cut the file short of its map, the map is
// given back and made again at the next read, as far as the file now goes.
void st_map_check(int fd);
// Copies up to n bytes at offset off of fd from its map into buf, as a read would (fewer
// at the file's end): the count, or -1 when the map cannot give them (no map, off past
// the mapped file, a page cut from the file): the caller then reads through the table.
long st_map_read(int fd, std::int64_t off, void *buf, std::size_t n);
// Starts reading bytes [off, off + n) of fd into memory, the pages not there already.
void st_prefetch(int fd, std::int64_t off, std::int64_t n);
// Starts reading into memory the units (of unit bytes each; sorted here in place) of fd
// numbered in units[0, n): one request for each run whose units lie at most gap apart.
void st_prefetch_units(int fd, std::uint32_t *units, int n, std::int64_t unit, std::uint32_t gap);
// False when the page of fd that holds off is known not to be in memory.
bool st_resident(int fd, std::int64_t off);
// Starts reading into memory the index blocks that hold the keys beginning with the
// first plen bytes of key (blank-padded to the key length), a tree level at a time. A
// hint: it moves no position and what it cannot read is left to the walk.
void ndx_prefetch(ndx_file *h, const std::uint8_t *key, std::size_t plen);

// True when a quit request (SIGTERM, SIGHUP) is waiting: long walks give up at once.
bool db_quit_requested();

// Helpers of the commit on the two control blocks.
bool dbf_handle_ok(const dbf_file *h);
// Where the pending run of the buffer goes in the file; false when nothing is pending.
bool dbf_pending_region(const dbf_file *h, std::int64_t *at, std::size_t *n);
// Drops the buffer and what it held; the count goes back to the header's.
void dbf_discard(dbf_file *h);
// True when a level of the path holds a changed block.
bool ndx_dirty(const ndx_file *h);
// Drops the path; root and block count go back to the header's.
void ndx_discard(ndx_file *h);
// Writes root and block count into the header (guarded). DB_OK or DB_WRITEFAIL with code.
int ndx_write_header(ndx_file *h, int code);

// The part of recovery that needs the lock file (commit.cpp): with the lock held and the
// pair closed, plays back a hot journal and cuts both files to their committed ends; a
// journal that is not the pair's is kept aside instead (rec->set_aside) and nothing is
// changed. A lost index (missing, no header) is left to the rebuild.
int jr_recover_files(const char *dbf_name, const char *ndx_name, db_recovery *rec);
// Marks the owed recovery done: the lock file gets a fresh header.
int jr_recovered();
// True while this process holds a lock file.
bool jr_locked();

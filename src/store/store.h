// The record store: dBASE III database (.dbf) and index (.ndx) files. Shared here:
// results, the last-error word, the two control-block tables and the byte-order
// routines. The database half is in dbf.cpp, the index half in ndx.cpp, key
// insertion in ndx_add.cpp. The store never prints; callers read db_error.
#pragma once

#include <cstdint>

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

// Code of the most recent failure; never cleared by a success.
extern std::uint16_t db_error;
// Records a failure: sets db_error to code and returns result.
int db_fail(std::uint16_t code, int result);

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
};

constexpr int NDX_BLOCK = 512;
constexpr int NDX_MAX_LEVELS = 32;
constexpr int NDX_MAX_KEY = 102;  // key buffer of dbf_read_next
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
    std::uint32_t root_at_open;
    std::uint32_t blocks_at_open;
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
};

extern dbf_file dbf_table[DB_MAX_FILES];
extern ndx_file ndx_table[DB_MAX_FILES];

// Little-endian 32-bit numbers at any byte address.
std::uint32_t get_u32(const std::uint8_t *p);
void put_u32(std::uint8_t *p, std::uint32_t v);

// Database file.
int dbf_open(const char *name, dbf_file **handle);
int dbf_close(dbf_file *h);
int dbf_count(dbf_file *h, std::int32_t *count);
int dbf_read(dbf_file *h, std::int32_t recno, std::uint8_t *data, std::uint8_t *deleted);
int dbf_write(dbf_file *h, std::int32_t recno, const std::uint8_t *data);
int dbf_delete(dbf_file *h, std::int32_t recno);
int dbf_append(dbf_file *h, std::int32_t recno, const std::uint8_t *data);
int dbf_flush(dbf_file *h);
void dbf_fill_field(char *dest, char justify, int width, const char *src);

// Index file.
int ndx_open(const char *name, ndx_file **handle);
int ndx_close(ndx_file *h);
int ndx_add(ndx_file *h, const std::uint8_t *key, std::int32_t recno);
int ndx_find(ndx_file *h, const std::uint8_t *key, std::int32_t *recno);
int ndx_next(ndx_file *h, std::uint8_t *key, std::int32_t *recno);
int ndx_current(ndx_file *h, std::uint8_t *key, std::int32_t *recno);
int ndx_rewind(ndx_file *h);
int dbf_read_next(dbf_file *d, ndx_file *x, std::uint8_t *data, std::uint8_t *deleted);

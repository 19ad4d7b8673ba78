// The database half of the record store: opens an existing dBASE III .dbf file, reads,
// changes, deletes and appends records through one buffer of consecutive records, and
// brings the header's date and count up to date at close. Shared tables and byte order
// are in store.cpp; the index and dbf_read_next in ndx.cpp.
#include "store/store_int.h"

#include "platform/fileops.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Database file header (little-endian):
//   OFFSET  SIZE  CONTENT
//      0      1   version: 3, or 0x83 with a memo file (never opened here)
//      1      3   date of last update: year - 1900 (mod 256), month, day
//      4      4   number of records
//      8      2   header length = file offset of record 1
//     10      2   record length, deletion mark included
//     12     20   reserved, never touched
//     32  32 each field descriptors; byte 16 of each is the field length
//   after them 1  0x0D, end of the descriptors
// Record n starts at header length + (n - 1) * record length: a deletion mark (blank
// or '*') and the field bytes. One 0x1A follows the last record an append wrote.

namespace {

constexpr int HEADER_READ = DBF_HEADER_READ;
constexpr int HEADER_MIN = 67; // a header with at least one field descriptor
constexpr int DESC_SIZE = 32;
constexpr int DESC_MAX = DBF_DESC_MAX;
constexpr int DESC_NAME = 11;   // name bytes at the start of a descriptor
constexpr int DESC_TYPE = 11;   // offset of the type letter
constexpr int DESC_LENGTH = 16; // offset of the length byte in a descriptor
constexpr std::uint8_t DESC_END = 0x0D;
constexpr std::uint8_t EOF_MARK = DBF_EOF_MARK;
constexpr std::uint8_t LIVE = ' ';
constexpr std::uint8_t DELETED = '*';
constexpr int BUFFER_MAX = 16384;
// The buffer must hold one record and the 0x1A behind it.
constexpr int RECORD_MAX = BUFFER_MAX - 1;

// Handle test: the reference lies on a control block of dbf_table that is open.
bool dbf_valid(const dbf_file *h) {
    auto p = reinterpret_cast<std::uintptr_t>(h);
    auto base = reinterpret_cast<std::uintptr_t>(dbf_table);
    if (p < base || p >= base + sizeof dbf_table || (p - base) % sizeof(dbf_file) != 0)
        return false;
    return h->state != DBF_FREE;
}

int buffer_size_for(int s) {
    if (s <= 64)
        return 512;
    if (s <= 128)
        return 1024;
    if (s <= 256)
        return 2048;
    if (s <= 512)
        return 4096;
    if (s <= 1024)
        return 8192;
    return BUFFER_MAX;
}

std::int64_t record_offset(const dbf_file *h, std::int64_t recno) {
    return h->header_length + (recno - 1) * h->record_length;
}

// The count callers see: appended records still in the buffer included.
std::int64_t visible_count(const dbf_file *h) {
    return h->state == DBF_APPENDED ? std::int64_t{h->record_count} + h->held
                                    : std::int64_t{h->record_count};
}

bool pending(const dbf_file *h) {
    return (h->state == DBF_APPENDED || h->state == DBF_CHANGED) && h->held > 0;
}

void release_buffer(dbf_file *h) {
    if (h->buffer)
        mem_free(h->buffer);
    h->buffer = nullptr;
    h->first = 0;
    h->held = 0;
}

bool ensure_buffer(dbf_file *h) {
    if (!h->buffer)
        h->buffer = static_cast<std::uint8_t *>(mem_alloc(h->buffer_size));
    return h->buffer != nullptr;
}

enum fill_result { FILLED, SEEK_FAILED, READ_FAILED };

// Fills the (allocated) buffer with the run of file records from recno on, at most
// want bytes of it (the whole buffer unless less is asked). Fails when the seek or
// read fails or the file does not hold record recno in full; the buffer is then
// released, so no bytes of another record can pass for it.
fill_result fill_from(dbf_file *h, std::int32_t recno, std::size_t want = 0) {
    h->first = 0;
    h->held = 0;
    if (fs_ops->seek(h->file, record_offset(h, recno)) != 0) {
        release_buffer(h);
        return SEEK_FAILED;
    }
    long got = jr_read(h->file, record_offset(h, recno), h->buffer,
                       want > 0 && want < h->buffer_size ? want : h->buffer_size, h->record_length);
    if (got < h->record_length) {
        release_buffer(h);
        return READ_FAILED;
    }
    h->first = recno;
    h->held = static_cast<std::uint16_t>(got / h->record_length);
    return FILLED;
}

bool in_run(const dbf_file *h, std::int32_t recno) {
    return h->buffer && h->held > 0 && recno >= h->first &&
           std::int64_t{recno} < std::int64_t{h->first} + h->held;
}

// Writes the pending run, if any, before the buffer is given to another run. A failed
// flush leaves the run pending for the next try; the caller's result is DB_WRITEFAIL
// with the flush's code in db_error.
bool flush_pending(dbf_file *h) {
    return !pending(h) || dbf_flush(h) == DB_OK;
}

// Puts a deletion mark, and data unless it is null, into record recno of the file.
int dbf_change(dbf_file *h, std::int32_t recno, std::uint8_t mark, const std::uint8_t *data,
               std::size_t size) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    if (data && size < h->record_length - 1u)
        return db_fail(704, DB_FAIL);
    if (recno < 1 || recno > visible_count(h))
        return db_fail(701, DB_RANGE);
    if (!h->buffer) {
        if (!ensure_buffer(h))
            return db_fail(3301, DB_FAIL);
        h->state = DBF_OPEN;
        if (fill_from(h, recno) != FILLED)
            return db_fail(702, DB_FAIL);
        h->state = DBF_CHANGED;
    } else if (in_run(h, recno)) {
        if (h->state != DBF_APPENDED)
            h->state = DBF_CHANGED;
    } else {
        if (!flush_pending(h))
            return DB_WRITEFAIL;
        h->state = DBF_OPEN;
        if (fill_from(h, recno) != FILLED)
            return db_fail(703, DB_FAIL);
        h->state = DBF_CHANGED;
    }
    std::uint8_t *rec = h->buffer + (recno - h->first) * h->record_length;
    rec[0] = mark;
    if (data)
        std::memcpy(rec + 1, data, h->record_length - 1u);
    return DB_OK;
}

// Reads the field descriptors of a header into out and sums their lengths. False when
// the descriptors run past the bytes read or past DESC_MAX without their end mark.
bool scan_fields(const std::uint8_t *hdr, long got, dbf_layout *out, int *sum) {
    out->fields = 0;
    *sum = 0;
    for (int i = 0; i <= DESC_MAX; ++i) {
        long at = 32 + static_cast<long>(i) * DESC_SIZE;
        if (at >= got)
            return false;
        if (hdr[at] == DESC_END) {
            out->fields = i;
            return true;
        }
        if (i == DESC_MAX || at + DESC_LENGTH >= got)
            return false;
        std::memcpy(out->name[i], hdr + at, DESC_NAME);
        out->name[i][DESC_NAME] = '\0';
        out->type[i] = static_cast<char>(hdr[at + DESC_TYPE]);
        out->length[i] = hdr[at + DESC_LENGTH];
        out->offset[i] = *sum;
        *sum += hdr[at + DESC_LENGTH];
    }
    return false;
}

// Reads and checks the header into the claimed slot h; the result and db_error on failure.
int dbf_load_header(dbf_file *h, std::uint8_t *hdr) {
    long got = fs_ops->read(h->file, hdr, HEADER_READ);
    static dbf_layout layout; // too large for the stack of every caller
    int r = dbf_parse_header(hdr, got, &layout);
    if (r != DB_OK)
        return r;
    // A count above the whole records present would make appends land behind a hole
    // and reads find nothing: such a file is for recovery to mend first.
    std::int64_t size = fs_ops->size(h->file);
    if (size < 0)
        return db_fail(207, DB_FAIL);
    std::int64_t present =
        size > layout.header_length ? (size - layout.header_length) / layout.record_length : 0;
    if (std::int64_t{layout.count} > present)
        return db_fail(206, DB_BADFILE);
    h->header_length = layout.header_length;
    h->record_count = static_cast<std::int32_t>(layout.count);
    h->header_count = h->record_count;
    h->written = 0;
    h->state = DBF_OPEN;
    h->record_length = layout.record_length;
    h->buffer_size = static_cast<std::uint16_t>(buffer_size_for(layout.record_length - 1));
    h->records_per_buffer = static_cast<std::uint16_t>((h->buffer_size - 1) / h->record_length);
    h->first = 0;
    h->held = 0;
    return DB_OK;
}

} // namespace

int dbf_parse_header(const std::uint8_t *hdr, long got, dbf_layout *out) {
    if (got < HEADER_MIN)
        return db_fail(203, DB_FAIL);
    if (hdr[0] != 0x03 && hdr[0] != 0x83)
        return db_fail(204, DB_BADFILE);
    out->count = get_u32(hdr + 4);
    out->header_length = static_cast<std::uint16_t>(hdr[8] | hdr[9] << 8);
    unsigned stated_length = hdr[10] | hdr[11] << 8;
    int sum = 0;
    // A header the engine cannot address safely counts as a bad file: descriptors without
    // their end mark, no fields, records that would overlap the descriptors, a record too
    // long for the largest buffer, or a count beyond the record numbers.
    if (!scan_fields(hdr, got, out, &sum) || out->fields == 0 ||
        stated_length != static_cast<unsigned>(sum) + 1 ||
        out->header_length < 32 + out->fields * DESC_SIZE + 1 || sum + 1 > RECORD_MAX ||
        out->count > static_cast<std::uint32_t>(INT32_MAX))
        return db_fail(205, DB_BADFILE);
    out->record_length = static_cast<std::uint16_t>(sum + 1);
    return DB_OK;
}

int dbf_open(const char *name, dbf_file **handle) {
    *handle = nullptr;
    dbf_file *h = nullptr;
    for (auto &slot : dbf_table)
        if (slot.state == DBF_FREE) {
            h = &slot;
            break;
        }
    if (!h)
        return db_fail(201, DB_FAIL);
    *h = dbf_file{};
    h->state = DBF_OPEN; // claimed before the file is opened
    h->file = fs_ops->open_rw(name);
    if (h->file < 0) {
        h->state = DBF_FREE;
        return db_fail(202, DB_FAIL);
    }
    int result = DB_OK;
    auto *hdr = static_cast<std::uint8_t *>(mem_alloc(HEADER_READ));
    if (!hdr)
        result = db_fail(3301, DB_FAIL);
    else {
        result = dbf_load_header(h, hdr);
        mem_free(hdr);
    }
    if (result == DB_OK && !ensure_buffer(h))
        result = db_fail(3301, DB_FAIL);
    if (result != DB_OK) {
        release_buffer(h);
        fs_ops->close(h->file);
        h->state = DBF_FREE;
        return result;
    }
    st_map_open(h->file);
    *handle = h;
    return DB_OK;
}

bool dbf_handle_ok(const dbf_file *h) {
    return dbf_valid(h);
}

bool dbf_pending_region(const dbf_file *h, std::int64_t *at, std::size_t *n) {
    if (!pending(h))
        return false;
    bool appended = h->state == DBF_APPENDED;
    *at =
        appended ? record_offset(h, std::int64_t{h->record_count} + 1) : record_offset(h, h->first);
    *n = static_cast<std::size_t>(h->held) * h->record_length + (appended ? 1 : 0);
    return true;
}

int dbf_refuse_change(dbf_file *h, std::uint16_t code) {
    db_error = code;
    db_os_error = 0;
    if (dbf_valid(h))
        db_note_failure(h, DB_FAIL);
    return DB_FAIL;
}

void dbf_discard(dbf_file *h) {
    release_buffer(h);
    h->state = DBF_OPEN;
    h->record_count = h->header_count;
    h->written = 0;
    h->failed = 0;
}

void dbf_stamp(std::uint8_t stamp[7], std::int32_t count) {
    plat_date today = plat_today();
    stamp[0] = static_cast<std::uint8_t>((today.year - 1900) % 256);
    stamp[1] = static_cast<std::uint8_t>(today.month);
    stamp[2] = static_cast<std::uint8_t>(today.day);
    put_u32(stamp + 3, static_cast<std::uint32_t>(count));
}

int dbf_write_header(dbf_file *h, int seek_code, int write_code) {
    std::uint8_t stamp[7];
    dbf_stamp(stamp, h->record_count);
    int r = jr_write(h->file, 1, stamp, sizeof stamp, seek_code, write_code);
    if (r != DB_OK)
        return r;
    h->header_count = h->record_count;
    return DB_OK;
}

int dbf_close(dbf_file *h) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    jr_table_closing(h);
    int result = DB_OK;
    if (pending(h) && dbf_flush(h) != DB_OK)
        result = DB_WRITEFAIL;
    if (h->written) {
        std::uint16_t first = db_error;
        int r = dbf_write_header(h, 301, 302);
        if (r != DB_OK && result == DB_OK)
            result = r;
        else if (r != DB_OK)
            db_error = first; // the first failure decides
    }
    release_buffer(h);
    st_map_close(h->file);
    if (fs_ops->close(h->file) != 0 && result == DB_OK)
        result = db_fail(303, DB_FAIL);
    h->state = DBF_FREE;
    return result;
}

int dbf_count(dbf_file *h, std::int32_t *count) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    *count = static_cast<std::int32_t>(visible_count(h));
    return DB_OK;
}

int dbf_read(dbf_file *h, std::int32_t recno, std::uint8_t *data, std::size_t size,
             std::uint8_t *deleted) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    if (size < h->record_length - 1u)
        return db_fail(404, DB_FAIL);
    if (recno < 1 || recno > visible_count(h))
        return db_fail(401, DB_RANGE);
    if (!in_run(h, recno)) {
        if (!flush_pending(h))
            return DB_WRITEFAIL;
        h->state = DBF_OPEN;
        if (!ensure_buffer(h))
            return db_fail(3301, DB_FAIL);
        // A read that does not continue the run (a key-order walk over records spread
        // through the file) takes only its record and the mark behind it; the first
        // read and one that continues the run take a whole run. A record the file does
        // not hold in full (a header count above the records present) is a failed read,
        // never stale buffer bytes.
        bool next = h->first == 0 || std::int64_t{recno} == std::int64_t{h->first} + h->held;
        fill_result r =
            fill_from(h, recno, next ? 0 : 2u * static_cast<std::size_t>(h->record_length));
        if (r == SEEK_FAILED)
            return db_fail(402, DB_FAIL);
        if (r == READ_FAILED)
            return db_fail(403, DB_FAIL);
    }
    const std::uint8_t *rec = h->buffer + (recno - h->first) * h->record_length;
    std::memcpy(data, rec + 1, h->record_length - 1u);
    *deleted = rec[0] != LIVE ? 1 : 0;
    return DB_OK;
}

namespace {
// A month's prefetch: the page numbers it gathers at most (one a record, two for one
// across a page's end), the gap (in pages) one request may bridge, and its page unit.
// A request costs about what reading three pages more does: wider gaps read more of the
// file than the month needs (a calendar in random date order), narrower ones make more
// requests.
constexpr int PREFETCH_PAGES = 16384;
constexpr std::uint32_t PREFETCH_GAP = 4;
constexpr std::int64_t PAGE = 4096;
std::uint32_t prefetch_pages[PREFETCH_PAGES];
} // namespace

int dbf_read_in_order(dbf_file *h, bool on) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    st_map_in_order(h->file, on);
    return DB_OK;
}

int db_prefetch(dbf_file *d, ndx_file *x, const std::uint8_t *key, std::size_t size,
                std::size_t plen) {
    if (!dbf_valid(d))
        return db_fail(390, DB_FAIL);
    if (!fs_ops->prefetch || plen > size)
        return DB_OK;
    std::uint8_t at[NDX_MAX_KEY];
    std::int32_t recno = 0;
    int n = 0;
    int r = ndx_rewind(x);
    if (r == DB_OK)
        r = ndx_find(x, key, size, &recno);
    if (r == DB_OK || r == DB_NEAR)
        r = ndx_current(x, at, sizeof at, &recno);
    // The first record in memory: the rest most likely are too, and asking costs more
    // than it saves.
    if (r == DB_OK && st_resident(d->file, record_offset(d, recno)))
        r = DB_EOF;
    // Not in memory: the month's index blocks likely are not either.
    if (r == DB_OK)
        ndx_prefetch(x, key, plen);
    while (r == DB_OK && n + 2 <= PREFETCH_PAGES && std::memcmp(at, key, plen) == 0) {
        std::int64_t off = record_offset(d, recno);
        auto first = static_cast<std::uint32_t>(off / PAGE);
        auto last = static_cast<std::uint32_t>((off + d->record_length - 1) / PAGE);
        prefetch_pages[n++] = first;
        if (last != first)
            prefetch_pages[n++] = last;
        r = ndx_next(x, at, sizeof at, &recno);
    }
    bool failed = r != DB_OK && r != DB_EOF && r != DB_EMPTY;
    ndx_rewind(x);
    if (failed)
        return r;
    st_prefetch_units(d->file, prefetch_pages, n, PAGE, PREFETCH_GAP);
    return DB_OK;
}

namespace {
int append_record(dbf_file *h, std::int32_t recno, const std::uint8_t *data, std::size_t size);
} // namespace

// A refused or failed change is noted on the file, so that the commit that ends the
// change undoes the rest of it.
static int noted(dbf_file *h, int result) {
    if (result != DB_OK && dbf_valid(h))
        db_note_failure(h, result);
    return result;
}

int dbf_write(dbf_file *h, std::int32_t recno, const std::uint8_t *data, std::size_t size) {
    return noted(h, dbf_change(h, recno, LIVE, data, size));
}

int dbf_delete(dbf_file *h, std::int32_t recno) {
    return noted(h, dbf_change(h, recno, DELETED, nullptr, 0));
}

int dbf_recall(dbf_file *h, std::int32_t recno) {
    return noted(h, dbf_change(h, recno, LIVE, nullptr, 0));
}

int dbf_append(dbf_file *h, std::int32_t recno, const std::uint8_t *data, std::size_t size) {
    return noted(h, append_record(h, recno, data, size));
}

namespace {

int append_record(dbf_file *h, std::int32_t recno, const std::uint8_t *data, std::size_t size) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    if (size < h->record_length - 1u)
        return db_fail(502, DB_FAIL);
    // Only the next record number: inserting before existing records is refused.
    std::int64_t next = visible_count(h) + 1;
    if (recno != next || next > INT32_MAX)
        return db_fail(501, DB_RANGE);
    if (!h->buffer) {
        if (!ensure_buffer(h))
            return db_fail(3301, DB_FAIL);
        h->state = DBF_OPEN;
        h->first = 0;
        h->held = 0;
    }
    bool continues = h->state == DBF_APPENDED && h->held > 0 &&
                     std::int64_t{h->first} + h->held == recno && h->held < h->records_per_buffer;
    if (!continues) {
        if (!flush_pending(h))
            return DB_WRITEFAIL;
        h->first = recno;
        h->held = 0;
    }
    std::uint8_t *rec = h->buffer + h->held * h->record_length;
    rec[0] = LIVE;
    std::memcpy(rec + 1, data, h->record_length - 1u);
    h->state = DBF_APPENDED;
    ++h->held;
    if (h->held >= h->records_per_buffer && dbf_flush(h) != DB_OK) {
        // The full run stays pending without the record that could not be placed, so
        // a failed append adds nothing and the same number can be appended again.
        if (--h->held == 0)
            h->first = 0;
        return DB_WRITEFAIL;
    }
    return DB_OK;
}

} // namespace

int dbf_flush(dbf_file *h) {
    if (!dbf_valid(h))
        return db_fail(390, DB_FAIL);
    if (!h->buffer || h->held == 0)
        return DB_OK;
    if (h->state != DBF_APPENDED && h->state != DBF_CHANGED)
        return DB_OK;
    // A failed seek or write keeps the run pending (buffer, first, held and state as
    // they were) so that the next flush, or the close, writes it again.
    bool appended = h->state == DBF_APPENDED;
    std::int64_t at = 0;
    std::size_t n = 0;
    dbf_pending_region(h, &at, &n);
    if (appended)
        h->buffer[n - 1] = EOF_MARK;
    int r = jr_write(h->file, at, h->buffer, n, appended ? 1201 : 1203, 1206);
    if (r != DB_OK) {
        db_note_failure(h, r);
        return r;
    }
    if (appended)
        h->record_count += h->held;
    h->first = 0;
    h->held = 0;
    h->written = 1;
    return DB_OK;
}

void dbf_fill_field(char *dest, char justify, int width, const char *src) {
    if (width <= 0)
        return;
    std::memset(dest, ' ', static_cast<std::size_t>(width));
    if (justify == 'r' || justify == 'R') {
        std::size_t len = std::strlen(src);
        std::size_t w = static_cast<std::size_t>(width);
        if (len >= w)
            std::memcpy(dest, src + (len - w), w);
        else
            std::memcpy(dest + (w - len), src, len);
    } else {
        std::memcpy(dest, src, strnlen(src, static_cast<std::size_t>(width)));
    }
}

// Calendar pair fixture: copies of the empty fixture pair opened as the calendar files.
#include "support/calfiles.h"

#include <gtest/gtest.h>

#include "entries/entries.h"
#include "store/store.h"

// Runs a pair of calendar files through the store and gives tests quick ways to put known records
// into it. Opening sets ent_dbf and ent_ndx together or leaves both null, and the add helpers and
// close() test those shared pointers before using them. An added record goes to the database
// first, and its key then goes to the index under the same record number. The image builders work
// apart from the open pair: they return file contents as strings, for tests that write a whole
// database or index at once.
cal_files::cal_files() {
    copy_file(fixture("empty.dbf"), dbf_path());
    copy_file(fixture("empty.ndx"), ndx_path());
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    reopen();
}

cal_files::~cal_files() {
    close();
}

// A second call does nothing, because the first clears the pointers and the flag.
void cal_files::close() {
    // Under the lock the two files are closed as a pair, and the lock is released only after that.
    if (locked && ent_dbf && ent_ndx)
        db_close_pair(ent_dbf, ent_ndx);
    if (ent_ndx && !locked)
        ndx_close(ent_ndx);
    if (ent_dbf && !locked)
        dbf_close(ent_dbf);
    if (locked)
        db_unlock();
    locked = false;
    ent_ndx = nullptr;
    ent_dbf = nullptr;
}

// Recovery works on the files by path, so it runs after the lock is held and before either file is
// opened.
void cal_files::reopen_locked() {
    close();
    std::int32_t holder = 0;
    db_recovery rec;
    if (db_lock(lock_path().c_str(), &holder) != DB_OK ||
        db_recover(dbf_path().c_str(), ndx_path().c_str(), &cal_layout, false, &rec) != DB_OK) {
        ADD_FAILURE() << "locking the test calendar failed, db_error " << db_error;
        db_unlock();
        return;
    }
    // Set before the files are opened, so that close() releases the lock even if opening them
    // fails.
    locked = true;
    reopen_files();
    if (ent_dbf && db_attach(ent_dbf, ent_ndx) != DB_OK)
        ADD_FAILURE() << "db_attach failed, db_error " << db_error;
}

void cal_files::reopen() {
    close();
    reopen_files();
}

void cal_files::reopen_files() {
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (dbf_open(dbf_path().c_str(), &d) != DB_OK) {
        ADD_FAILURE() << "dbf_open of the test calendar failed, db_error " << db_error;
        return;
    }
    if (ndx_open(ndx_path().c_str(), &x) != DB_OK) {
        ADD_FAILURE() << "ndx_open of the test calendar failed, db_error " << db_error;
        dbf_close(d);
        return;
    }
    // Published only once both files are open; if the index fails to open, the database is closed
    // again and both pointers stay null.
    ent_dbf = d;
    ent_ndx = x;
}

int store_append(dbf_file *d, ndx_file *x, const std::string &data) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.data());
    std::int32_t n = 0;
    int r = dbf_count(d, &n);
    if (r == DB_OK)
        r = dbf_append(d, n + 1, bytes, data.size());
    // If adding the key fails, the appended record is not taken back here.
    if (r == DB_OK)
        r = ndx_add(x, bytes, data.size(), n + 1);
    return r;
}

std::int32_t cal_add(const char *date, const char *begin, const char *end, const char *text,
                     const char *ext_file, const char *color) {
    if (!ent_dbf || !ent_ndx)
        return 0;
    // The fields sit at offsets 0, 8, 12, 16, 56 and 70, 72 bytes in all, without the deletion
    // mark.
    char data[ENT_DATA];
    dbf_fill_field(data, 'l', 8, date);
    dbf_fill_field(data + 8, 'l', 4, begin);
    dbf_fill_field(data + 12, 'l', 4, end);
    dbf_fill_field(data + 16, 'l', 40, text);
    dbf_fill_field(data + 56, 'l', 14, ext_file);
    dbf_fill_field(data + 70, 'l', 2, color);
    std::int32_t count = 0;
    if (dbf_count(ent_dbf, &count) != DB_OK)
        return 0;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    if (dbf_append(ent_dbf, count + 1, bytes, sizeof data) != DB_OK)
        return 0;
    if (ndx_add(ent_ndx, bytes, sizeof data, count + 1) !=
        DB_OK) // the key is date + begin, the first 12 bytes
        return 0;
    return count + 1;
}

std::int32_t cal_add_event(const char *date, const char *begin, const char *end, const char *text,
                           const char *ext_file) {
    return cal_add(date, begin, end, text, ext_file, "");
}

// The word in the begin field becomes the end of the key, so in byte order a tag follows the day's
// timed events: 19900601TAGS comes after 199006010900.
std::int32_t cal_add_tag(const char *date, const char *label, const char *color) {
    return cal_add(date, "TAGS", "TAGS", label, "", color);
}

// The status is stored in the ext_file field.
std::int32_t cal_add_task(const char *date, const char *text, const char *status) {
    return cal_add(date, "TASK", "TASK", text, status, "");
}

// The key stays in the index; only the database is touched.
void cal_mark_deleted(std::int32_t recno) {
    ASSERT_NE(ent_dbf, nullptr);
    EXPECT_EQ(dbf_delete(ent_dbf, recno), DB_OK);
}

// When the read fails, deleted is left as the caller set it.
std::string cal_record(std::int32_t recno, bool *deleted) {
    std::uint8_t data[ENT_DATA];
    std::uint8_t mark = 0;
    if (!ent_dbf || dbf_read(ent_dbf, recno, data, sizeof data, &mark) != DB_OK)
        return std::string();
    if (deleted)
        *deleted = mark != 0;
    return std::string(reinterpret_cast<const char *>(data), ENT_DATA);
}

std::string cal_dbf_image(const std::vector<std::string> &records, long count) {
    std::string b = read_file(fixture("empty.dbf"));
    std::uint32_t n = static_cast<std::uint32_t>(count < 0 ? records.size() : count);
    // The count is stored low byte first in bytes 4 to 7: 200000 (0x30D40) becomes 40 0D 03 00. A
    // count given by the caller can differ from the records that follow.
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<char>(n >> (8 * i) & 0xFF);
    for (const std::string &r : records)
        b += r;
    return b + '\x1A';
}

std::string cal_ndx_image(std::uint32_t root, const std::vector<ndx_block_def> &blocks) {
    ndx_layout l;
    std::string tree = ndx_image(l, root, blocks);
    std::string head = read_file(fixture("empty.ndx")).substr(0, 512);
    // The rest of the 512-byte header stays the fixture's.
    head.replace(0, 8, tree.substr(0, 8)); // root and block count
    return head + tree.substr(512);
}

std::string cal_data(const std::string &date, const std::string &begin, const std::string &end,
                     const std::string &text) {
    auto pad = [](const std::string &s, std::size_t w) {
        // Blanks are added before cutting, so one expression handles short and long text: "Event
        // 7" grows to 47 characters and is cut to 40.
        return (s + std::string(w, ' ')).substr(0, w);
    };
    return pad(date, 8) + pad(begin, 4) + pad(end, 4) + pad(text, 40) + pad("", 14) + pad("", 2);
}

std::string cal_spread_event(int i) {
    char date[16];
    // Event 1 falls on 19900812 and event 2 on 19900323. The dates repeat after 84 events, so
    // events 0 and 84 share a key.
    std::snprintf(date, sizeof date, "1990%02d%02d", 1 + i * 7 % 12, 1 + i * 11 % 28);
    return cal_data(date, "0900", "1000", "Event " + std::to_string(i));
}

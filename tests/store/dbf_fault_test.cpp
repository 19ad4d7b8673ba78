// Database file failures: every result code, produced through the failing file table or
// a damaged file, and the flush that keeps its records pending when a write fails.
#include "platform/platform.h"
#include "store/store.h"
#include "support/dbf_bytes.h"
#include "support/faulty_fs.h"
#include "support/tempdir.h"
#include "support/today.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A record is one delete flag byte followed by 72 data bytes, which is why the tests compare whole
// records with a leading "*" or blank but read only 72 bytes into data.
const int REC = 73;
// 32 bytes of file header, six field descriptors of 32 bytes each and one end mark: 32 + 192 + 1 =
// 225. Record 1 starts right there.
const int HDR = 225;

std::string calendar_image(int count) {
    return dbf_image(dbf_calendar_widths(), dbf_live_records(count));
}

// The pointer belongs to s. With a temporary string it is good only until the end of the full
// expression, which is long enough for a call that takes it as an argument.
const std::uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

// Record numbers start at 1, so record 3 begins at 225 + 2 * 73 = 371. The result includes the
// delete flag.
std::string record_at(const std::string &file, int n) {
    return file.substr(static_cast<std::size_t>(HDR + (n - 1) * REC),
                       static_cast<std::size_t>(REC));
}

// Shared by all tests and overwritten by read_n. The write cases also send whatever is in it,
// since for them only the failure counts and not the content.
std::uint8_t data[72];
std::uint8_t del;

int read_n(dbf_file *h, int n) {
    return dbf_read(h, n, data, sizeof data, &del);
}
// n picks the content and is also the record number handed to dbf_append. The tests pass the
// number after the last record, 31 for a file of thirty.
int append_n(dbf_file *h, int n) {
    return dbf_append(h, n, bytes(dbf_calendar_data(n)), dbf_calendar_data(n).size());
}

plat_date fixed_today() {
    return {2024, 3, 5};
}

// The tests name a fault by the number of the call it hits, counted from the moment a
// faulty_fs_scope is set up. A file opened before the scope therefore adds nothing to the count,
// and moving a scope or adding a file operation inside it shifts the numbers.
class DbfFault : public ::testing::Test {
  protected:
    temp_dir dir;
    std::string path = dir.file("t.dbf");
    dbf_file *h = nullptr;

    // As a member it outlasts TearDown, so files closed there still see the fixed date.
    today_scope today{fixed_today()};
    void TearDown() override {
        // The failing table goes first, so that closing files which a stopped test left open meets
        // no fault still waiting. The directory is a member and is removed only after this.
        faulty_fs_remove();
        dbf_close_all();
    }
    void open_image(const std::string &image) {
        write_file(path, image);
        ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK) << db_error;
    }
    // Every record of the file reads back, and the count is as expected.
    void expect_readable(int count) {
        dbf_file *f = nullptr;
        ASSERT_EQ(dbf_open(path.c_str(), &f), DB_OK);
        std::int32_t n = 0;
        ASSERT_EQ(dbf_count(f, &n), DB_OK);
        EXPECT_EQ(n, count);
        for (int i = 1; i <= n; ++i)
            EXPECT_EQ(read_n(f, i), DB_OK) << "record " << i;
        EXPECT_EQ(dbf_close(f), DB_OK);
    }
};

// Works on its own copy, so the good image stays as it is and calls can be nested to change two
// bytes. The position must lie inside the string.
std::string with_byte(std::string s, std::size_t at, char v) {
    s[at] = v;
    return s;
}

TEST_F(DbfFault, OpenFailures) {
    const std::string good = calendar_image(3);
    // The forty one-byte records only add length: without them the file would be shorter than the
    // 66 bytes that already fail with 203, and the check for missing fields would not be reached.
    std::string no_fields = dbf_image({}, std::vector<std::string>(40, " "));
    std::vector<int> too_long(65, 255);
    // 64 fields of 255 make 16320, so the last one gets 63. With the delete flag in front the
    // record is 16384 bytes long.
    too_long.back() = 16383 - 64 * 255; // S = 16383: no room for the 0x1A behind one record
    struct {
        const char *what;
        std::string image; // empty: no file at all
        void (*fault)();
        int result;
        int code;
        int closes; // the file is closed again whenever it was opened
    } cases[] = {
        {"no such file", "", [] {}, DB_FAIL, 202, 0},
        {"open refused", good, [] { faulty_fail_open(1); }, DB_FAIL, 202, 0},
        {"empty file", std::string(), [] {}, DB_FAIL, 203, 1},
        {"file of 66 bytes", good.substr(0, 66), [] {}, DB_FAIL, 203, 1},
        {"header read fails", good, [] { faulty_fail_read(1); }, DB_FAIL, 203, 1},
        {"header read short", good, [] { faulty_short_read(1, 66); }, DB_FAIL, 203, 1},
        {"header buffer", good, [] { faulty_fail_alloc(1); }, DB_FAIL, 3301, 1},
        {"record buffer", good, [] { faulty_fail_alloc(2); }, DB_FAIL, 3301, 1},
        {"version 4", with_byte(good, 0, 0x04), [] {}, DB_BADFILE, 204, 1},
        {"version 0", with_byte(good, 0, 0x00), [] {}, DB_BADFILE, 204, 1},
        {"version 0x8B", with_byte(good, 0, '\x8B'), [] {}, DB_BADFILE, 204, 1},
        {"record length 74", with_byte(good, DBF_HDR_RECLEN, 74), [] {}, DB_BADFILE, 205, 1},
        {"record length 0", with_byte(good, DBF_HDR_RECLEN, 0), [] {}, DB_BADFILE, 205, 1},
        {"field length changed", with_byte(good, 32 + 3 * 32 + 16, 39), [] {}, DB_BADFILE, 205, 1},
        {"header length inside the descriptors",
         with_byte(with_byte(good, DBF_HDR_LENGTH, 100), DBF_HDR_LENGTH + 1, 0), [] {}, DB_BADFILE,
         205, 1},
        {"descriptor end mark missing", with_byte(good.substr(0, HDR), HDR - 1, 'X'), [] {},
         DB_BADFILE, 205, 1},
        {"no fields", no_fields, [] {}, DB_BADFILE, 205, 1},
        {"record too long for the buffer", dbf_image(too_long, {}), [] {}, DB_BADFILE, 205, 1},
        {"count beyond record numbers", with_byte(good, DBF_HDR_COUNT + 3, '\x80'), [] {},
         DB_BADFILE, 205, 1},
    };
    for (const auto &c : cases) {
        std::string p = dir.file(c.what);
        // The name decides, not the empty image: "empty file" has an empty image too, but must
        // exist, so that the open succeeds and the header read fails with 203 and one close
        // instead of 202 and none.
        if (std::string(c.what) != "no such file")
            write_file(p, c.image);
        // A new scope for each case starts the counts again, which the comparison of closes below
        // relies on.
        faulty_fs_scope faults;
        c.fault();
        // Starts as a non-null pointer so that the check below proves a failed open sets it to
        // null.
        dbf_file *got = &dbf_table[5];
        db_error = 0;
        EXPECT_EQ(dbf_open(p.c_str(), &got), c.result) << c.what;
        EXPECT_EQ(db_error, c.code) << c.what;
        EXPECT_EQ(got, nullptr) << c.what;
        EXPECT_EQ(faulty_counts().close, c.closes) << c.what;
        // A failed open must not use up a slot, or repeated failures would fill the table.
        for (const auto &slot : dbf_table)
            EXPECT_EQ(slot.state, DBF_FREE) << c.what;
        // A slot marked free could still hold memory, so the buffer is checked separately.
        EXPECT_EQ(dbf_table[0].buffer, nullptr) << c.what;
    }
}

TEST_F(DbfFault, OperationFailures) {
    struct {
        const char *what;
        int (*act)(dbf_file *); // runs with the failing table installed
        int result;
        int code;
        // Checked twice: against dbf_count right after the failure, where pending records count
        // too, and against the file once the close has written them.
        int count_after; // records in the file after a successful close
    } cases[] = {
        {"read: seek",
         [](dbf_file *f) {
             faulty_fail_seek(1);
             return read_n(f, 1);
         },
         DB_FAIL, 402, 30},
        {"read: read",
         [](dbf_file *f) {
             faulty_fail_read(1);
             return read_n(f, 1);
         },
         DB_FAIL, 403, 30},
        {"read: less than a record",
         [](dbf_file *f) {
             faulty_short_read(1, 72);
             return read_n(f, 1);
         },
         DB_FAIL, 403, 30},
        {"read: buffer",
         [](dbf_file *f) {
             // The failed read uses no allocation, so the first one counted is the second read
             // asking for a new buffer.
             faulty_fail_read(1);
             read_n(f, 1); // releases the buffer
             faulty_fail_alloc(1);
             return read_n(f, 1);
         },
         DB_FAIL, 3301, 30},
        {"write: first fill reads",
         [](dbf_file *f) {
             // This read fails in order to release the buffer. A change that then has to fill a
             // new one reports 702; with the buffer still there the same failure is 703, as in the
             // refill cases.
             faulty_fail_read(1);
             read_n(f, 1);
             faulty_fail_read(2);
             return dbf_write(f, 1, data, sizeof data);
         },
         DB_FAIL, 702, 30},
        {"delete: first fill seeks",
         [](dbf_file *f) {
             faulty_fail_read(1);
             read_n(f, 1);
             // Seek 1 belonged to the failed read, so seek 2 is the deletion's own.
             faulty_fail_seek(2);
             return dbf_delete(f, 1);
         },
         DB_FAIL, 702, 30},
        {"delete: refill reads",
         [](dbf_file *f) {
             // Brings records 1..14 into memory. Record 20 is outside that run, so the deletion
             // has to read again, which is read 2.
             read_n(f, 1);
             faulty_fail_read(2);
             return dbf_delete(f, 20);
         },
         DB_FAIL, 703, 30},
        {"write: refill seeks",
         [](dbf_file *f) {
             read_n(f, 1);
             faulty_fail_seek(2);
             return dbf_write(f, 20, data, sizeof data);
         },
         DB_FAIL, 703, 30},
        {"write: buffer",
         [](dbf_file *f) {
             faulty_fail_read(1);
             read_n(f, 1);
             faulty_fail_alloc(1);
             return dbf_write(f, 1, data, sizeof data);
         },
         DB_FAIL, 3301, 30},
        {"append: buffer",
         [](dbf_file *f) {
             faulty_fail_read(1);
             read_n(f, 1);
             faulty_fail_alloc(1);
             return append_n(f, 31);
         },
         DB_FAIL, 3301, 30},
        {"read flushes appended run: seek",
         [](dbf_file *f) {
             // The append stays in memory and seeks nowhere, so seek 1 is the flush that must come
             // before record 1 can be read. The record stays pending and still counts: 31.
             append_n(f, 31);
             faulty_fail_seek(1);
             return read_n(f, 1);
         },
         DB_WRITEFAIL, 1201, 31},
        {"read flushes appended run: short write",
         [](dbf_file *f) {
             append_n(f, 31);
             faulty_short_write(1, 10);
             return read_n(f, 1);
         },
         DB_WRITEFAIL, 1206, 31},
        {"read flushes changed run: seek",
         [](dbf_file *f) {
             dbf_delete(f, 1);
             // Seek 1 filled the run for the deletion; seek 2 goes back to write it.
             faulty_fail_seek(2);
             return read_n(f, 20);
         },
         DB_WRITEFAIL, 1203, 30},
        {"write flushes changed run: write",
         [](dbf_file *f) {
             dbf_delete(f, 1);
             faulty_fail_write(1);
             return dbf_write(f, 20, data, sizeof data);
         },
         DB_WRITEFAIL, 1206, 30},
        {"delete flushes appended run: write",
         [](dbf_file *f) {
             append_n(f, 31);
             faulty_fail_write(1);
             return dbf_delete(f, 2);
         },
         DB_WRITEFAIL, 1206, 31},
        {"append flushes changed run: short write",
         [](dbf_file *f) {
             dbf_write(f, 3, data, sizeof data);
             // One whole record gets out before the write stops, yet the flush counts as failed
             // and the append is refused, so the count stays 30.
             faulty_short_write(1, REC);
             return append_n(f, 31);
         },
         DB_WRITEFAIL, 1206, 30},
        {"fourteenth append: write",
         [](dbf_file *f) {
             // Thirteen appends, 31..43, stay in memory. The fourteenth fills the run and has it
             // written at once; when that fails it is not taken, so the count is 43 and not 44.
             for (int n = 31; n < 44; ++n)
                 append_n(f, n);
             faulty_fail_write(1);
             return append_n(f, 44);
         },
         DB_WRITEFAIL, 1206, 43},
        {"flush of appended run: seek",
         [](dbf_file *f) {
             append_n(f, 31);
             // The same failed seek that reaches the caller of a read as DB_WRITEFAIL is DB_FAIL
             // when dbf_flush is called directly. The code is 1201 both times.
             faulty_fail_seek(1);
             return dbf_flush(f);
         },
         DB_FAIL, 1201, 31},
        {"flush of changed run: seek",
         [](dbf_file *f) {
             dbf_delete(f, 4);
             faulty_fail_seek(2);
             return dbf_flush(f);
         },
         DB_FAIL, 1203, 30},
        {"flush of changed run: short write",
         [](dbf_file *f) {
             dbf_delete(f, 4);
             // One byte less than the run of fourteen records, 1021 of 1022: a nearly complete
             // write is still a failure.
             faulty_short_write(1, 14 * REC - 1);
             return dbf_flush(f);
         },
         DB_WRITEFAIL, 1206, 30},
    };
    for (const auto &c : cases) {
        open_image(calendar_image(30));
        dbf_file *f = h;
        std::int32_t before = 0;
        {
            // The inner block takes the failing table away before the close, which then has to
            // succeed and write what the failure left pending.
            faulty_fs_scope faults;
            db_error = 0;
            EXPECT_EQ(c.act(f), c.result) << c.what;
            EXPECT_EQ(db_error, c.code) << c.what;
            ASSERT_EQ(dbf_count(f, &before), DB_OK) << c.what;
        }
        // The control block stays usable and the close writes whatever is still pending.
        EXPECT_EQ(dbf_close(f), DB_OK) << c.what;
        EXPECT_EQ(before, c.count_after) << c.what;
        expect_readable(c.count_after);
    }
}

TEST_F(DbfFault, CloseFailures) {
    struct {
        const char *what;
        void (*arrange)(dbf_file *); // runs with the failing table installed
        int result;
        int code;
    } cases[] = {
        {"header seek",
         [](dbf_file *f) {
             dbf_delete(f, 1);    // seek 1 fills the run
             faulty_fail_seek(3); // seek 2 writes it, seek 3 goes to the header
         },
         DB_FAIL, 301},
        {"header write short",
         [](dbf_file *f) {
             dbf_delete(f, 1);
             // Write 1 brings the changed run to the file, write 2 is the header.
             faulty_short_write(2, 6);
         },
         DB_WRITEFAIL, 302},
        {"header write fails",
         [](dbf_file *f) {
             append_n(f, 31);
             faulty_fail_write(2);
         },
         DB_WRITEFAIL, 302},
        {"file close", [](dbf_file *) { faulty_fail_close(1); }, DB_FAIL, 303},
        {"pending run, and the close fails too",
         [](dbf_file *f) {
             append_n(f, 31);
             // Two things go wrong in one close. The code of the first, 1206, is the one reported,
             // and not 303 from the file close; the file is still closed.
             faulty_fail_write(1);
             faulty_fail_close(1);
         },
         DB_WRITEFAIL, 1206},
        {"pending run cannot seek, and the header write fails too",
         [](dbf_file *f) {
             append_n(f, 31);
             read_n(f, 1); // seeks 1 and 2: written becomes 1
             // Record 2 is in the run just read, so this needs no further seek, and seek 3 is the
             // one the close makes for the changed run.
             dbf_delete(f, 2);
             faulty_fail_seek(3);
             faulty_fail_write(2); // write 2 wanted to bring the changed run back
         },
         DB_WRITEFAIL, 1203},
    };
    for (const auto &c : cases) {
        open_image(calendar_image(30));
        faulty_fs_scope faults;
        c.arrange(h);
        db_error = 0;
        EXPECT_EQ(dbf_close(h), c.result) << c.what;
        EXPECT_EQ(db_error, c.code) << c.what;
        // h points into the static table, so it may still be looked at after the close. Even a
        // failed close has to give back the slot and the buffer.
        EXPECT_EQ(h->state, DBF_FREE) << c.what;
        EXPECT_EQ(h->buffer, nullptr) << c.what;
        EXPECT_EQ(faulty_counts().close, 1) << c.what;
    }
}

TEST_F(DbfFault, RecordsMissingBehindAnOverstatedCountAreNeverServed) {
    // Header count 35, but only 30 records in the file, the last one cut short: refused
    // at open, and for a file cut so while it is open, never served.
    std::string image = dbf_image(dbf_calendar_widths(), dbf_live_records(30), false, 35);
    image.resize(image.size() - 10);
    write_file(path, image);
    EXPECT_EQ(dbf_open(path.c_str(), &h), DB_BADFILE);
    EXPECT_EQ(db_error, 206);
    const std::string whole = dbf_image(dbf_calendar_widths(), dbf_live_records(35), false);
    struct {
        const char *what;
        int (*act)(dbf_file *);
        int result;
        int code;
    } cases[] = {
        {"read past the records", [](dbf_file *f) { return read_n(f, 31); }, DB_FAIL, 403},
        {"read of the cut record", [](dbf_file *f) { return read_n(f, 30); }, DB_FAIL, 403},
        {"read past a run that ends early",
         [](dbf_file *f) {
             // Record 30 is cut short, so the run holds only the three whole records before it.
             // Record 33 is within the header's count but not in the run, and the new read finds
             // nothing there.
             read_n(f, 27); // run 27..29 only
             return read_n(f, 33);
         },
         DB_FAIL, 403},
        {"first change past the records",
         [](dbf_file *f) {
             // With the buffer released the change fails with 702. The next case skips this read,
             // still has the buffer from the open, and gets 703.
             read_n(f, 31); // releases the buffer
             return dbf_delete(f, 32);
         },
         DB_FAIL, 702},
        {"change past the records", [](dbf_file *f) { return dbf_delete(f, 32); }, DB_FAIL, 703},
        {"change past a run",
         [](dbf_file *f) {
             read_n(f, 1);
             return dbf_write(f, 35, data, sizeof data);
         },
         DB_FAIL, 703},
        {"last whole record", [](dbf_file *f) { return read_n(f, 29); }, DB_OK,
         403 /* as set before: a success leaves it */},
    };
    for (const auto &c : cases) {
        // Opened while all 35 records are there, then overwritten with the short image: the open
        // control block keeps the count of 35, so only the read itself can notice that records are
        // missing.
        open_image(whole);
        write_file(path, image);
        // Filler that is no record's content, so the successful case cannot pass on data left by
        // an earlier read.
        std::fill(std::begin(data), std::end(data), 0xEE);
        db_error = 403;
        EXPECT_EQ(c.act(h), c.result) << c.what;
        EXPECT_EQ(db_error, c.code) << c.what;
        if (c.result == DB_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 72), dbf_calendar_data(29));
        } else {
            EXPECT_EQ(h->buffer, nullptr) << c.what << ": no stale run kept";
        }
        // A failed read or change leaves nothing pending, so the close succeeds even without a
        // buffer.
        EXPECT_EQ(dbf_close(h), DB_OK) << c.what;
    }
}

TEST_F(DbfFault, FailedFlushKeepsAppendedRecordsForTheClose) {
    open_image(calendar_image(30));
    for (int n = 31; n <= 33; ++n)
        ASSERT_EQ(append_n(h, n), DB_OK);
    faulty_fs_scope faults;
    faulty_fail_write(1);
    EXPECT_EQ(read_n(h, 1), DB_WRITEFAIL);
    EXPECT_EQ(db_error, 1206);
    // The first attempt used seek 1 and failed in its write, so the second attempt begins with
    // seek 2.
    faulty_fail_seek(2);
    EXPECT_EQ(read_n(h, 1), DB_WRITEFAIL) << "a second failure keeps them too";
    EXPECT_EQ(db_error, 1201);
    EXPECT_EQ(h->state, DBF_APPENDED);
    EXPECT_EQ(h->first, 31);
    EXPECT_EQ(h->held, 3);
    // record_count covers only what is in the file; dbf_count adds the three still held, 30 + 3 =
    // 33.
    EXPECT_EQ(h->record_count, 30);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    EXPECT_EQ(count, 33);
    // Record 32 is in the pending run and is served from memory, so this read needs no flush and
    // succeeds where record 1 could not be read.
    ASSERT_EQ(read_n(h, 32), DB_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 72), dbf_calendar_data(32));

    ASSERT_EQ(dbf_close(h), DB_OK);
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(HDR + 33 * REC + 1));
    for (int n = 1; n <= 33; ++n)
        EXPECT_EQ(record_at(file, n), dbf_live(n)) << n;
    EXPECT_EQ(file.back(), '\x1A');
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 33u);
}

TEST_F(DbfFault, FailedFlushKeepsChangedRunForTheClose) {
    open_image(calendar_image(30));
    ASSERT_EQ(dbf_delete(h, 3), DB_OK);
    // Record 5 lies in the run read for record 3, so both changes wait in the same run. Content 55
    // differs from the record's own, which shows below that the change arrived.
    ASSERT_EQ(dbf_write(h, 5, bytes(dbf_calendar_data(55)), dbf_calendar_data(55).size()), DB_OK);
    faulty_fs_scope faults;
    // The scope starts after the run was filled, so here seek 1 is already the flush.
    faulty_fail_seek(1);
    EXPECT_EQ(dbf_delete(h, 20), DB_WRITEFAIL);
    EXPECT_EQ(db_error, 1203);
    EXPECT_EQ(h->state, DBF_CHANGED);
    EXPECT_EQ(h->first, 3); // the run read with the first change: 3..16
    EXPECT_EQ(h->held, 14);
    ASSERT_EQ(dbf_close(h), DB_OK);
    const std::string file = read_file(path);
    EXPECT_EQ(record_at(file, 3), "*" + dbf_calendar_data(3));
    EXPECT_EQ(record_at(file, 5), dbf_live(55));
    EXPECT_EQ(record_at(file, 20), dbf_live(20)) << "the refused change was not made";
}

TEST_F(DbfFault, FailedFourteenthAppendAddsNothingAndCanBeRepeated) {
    write_file(path, read_file(fixture("empty.dbf")));
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    for (int n = 1; n <= 13; ++n)
        ASSERT_EQ(append_n(h, n), DB_OK);
    faulty_fs_scope faults;
    // 100 bytes are one record and 27 bytes of the next. The repeated append writes the whole run
    // over them, so the torn part does not remain.
    faulty_short_write(1, 100);
    EXPECT_EQ(append_n(h, 14), DB_WRITEFAIL);
    EXPECT_EQ(db_error, 1206);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(h->held, 13);
    ASSERT_EQ(append_n(h, 14), DB_OK);
    // The failed write and its repetition: the thirteen earlier appends caused none.
    EXPECT_EQ(faulty_counts().write, 2);
    EXPECT_EQ(h->record_count, 14);
    ASSERT_EQ(dbf_close(h), DB_OK);
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(HDR + 14 * REC + 1));
    for (int n = 1; n <= 14; ++n)
        EXPECT_EQ(record_at(file, n), dbf_live(n)) << n;
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 14u);
}

TEST_F(DbfFault, FailedFlushAtCloseLeavesTheHeaderCountTrue) {
    open_image(calendar_image(30));
    ASSERT_EQ(append_n(h, 31), DB_OK);
    // Record 1 is not in the pending run, so 31 is written to make room for it. Record 32 then
    // waits alone for the close.
    ASSERT_EQ(read_n(h, 1), DB_OK); // 31 is in the file now
    ASSERT_EQ(append_n(h, 32), DB_OK);
    faulty_fs_scope faults;
    faulty_fail_write(1);
    EXPECT_EQ(dbf_close(h), DB_WRITEFAIL);
    EXPECT_EQ(db_error, 1206);
    const std::string file = read_file(path);
    // The header is still written after the failed run and counts 31: the record that got into the
    // file, without the lost 32. A count of 32 would have the next open refuse the file.
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 31u);
    EXPECT_EQ(record_at(file, 31), dbf_live(31));
}

} // namespace

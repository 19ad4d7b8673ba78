// Database file: records through the buffer, byte by byte on small files — the header
// at close, the 0x1A mark, runs written in one piece, deletion marks — plus the handle
// test, the slot table and dbf_fill_field.
#include "platform/platform.h"
#include "store/store.h"
#include "support/dbf_bytes.h"
#include "support/faulty_fs.h"
#include "support/tempdir.h"
#include "support/today.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One byte for the deletion mark and 72 bytes of field data.
const int REC = dbf_record_length(dbf_calendar_widths()); // 73
// A 32-byte file header, 32 bytes for each of the six fields and one terminator byte: 32 + 6 * 32
// + 1 = 225.
const int HDR = dbf_header_length(dbf_calendar_widths()); // 225

// The hook is a plain function and can't carry a date of its own, so it reads this variable at
// each call. A test changes the date by assigning here, without installing the hook again.
plat_date fixed_day;
plat_date fixed_today() {
    return fixed_day;
}

// The pointer lasts as long as the string does. A temporary passed in a call lives until that full
// expression ends, which covers the engine's call.
const std::uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

// Records count from 1 and the result includes the deletion mark: record 1 starts at byte 225,
// record 2 at byte 298. A start beyond the end of the file makes substr throw.
std::string record_at(const std::string &file, int n) {
    return file.substr(static_cast<std::size_t>(HDR + (n - 1) * REC),
                       static_cast<std::size_t>(REC));
}

class Dbf : public ::testing::Test {
  protected:
    temp_dir dir;
    std::string path = dir.file("t.dbf");
    dbf_file *h = nullptr;
    today_scope today{{1999, 1, 1}}; // puts the clock back after the test

    void SetUp() override {
        // Set anew for each test, since the variable outlives the fixture and one test assigns
        // other dates to it.
        fixed_day = {2024, 3, 5};
        plat_today_hook = fixed_today;
    }
    void TearDown() override {
        // The fault layer is taken off before files left open by a failed test are closed, so that
        // closing doesn't run through it.
        faulty_fs_remove();
        dbf_close_all();
    }
    // Writes a calendar image of count records and opens it.
    void open_calendar(int count, bool eof_mark = true) {
        write_file(path, dbf_image(dbf_calendar_widths(), dbf_live_records(count), eof_mark));
        // A failed ASSERT leaves just this helper, and the calling test carries on with its next
        // statement.
        ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    }
    // Returns the 72 data bytes without the mark, which goes to deleted if the caller wants it.
    // The checks are EXPECT because ASSERT needs a function that returns void.
    std::string read_rec(std::int32_t n, std::uint8_t *deleted = nullptr) {
        std::string data(static_cast<std::size_t>(REC - 1), '\0');
        std::uint8_t del = 9;
        EXPECT_EQ(dbf_read(h, n, reinterpret_cast<std::uint8_t *>(data.data()), data.size(), &del),
                  DB_OK)
            << "record " << n << ", db_error " << db_error;
        if (deleted)
            *deleted = del;
        return data;
    }
};

TEST_F(Dbf, OpensCalendarImageAndReadsEveryRecord) {
    open_calendar(30);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    EXPECT_EQ(count, 30);
    for (int n = 1; n <= 30; ++n) {
        std::uint8_t del = 9;
        EXPECT_EQ(read_rec(n, &del), dbf_calendar_data(n));
        EXPECT_EQ(del, 0);
    }
    EXPECT_EQ(h->record_length, REC);
    EXPECT_EQ(h->buffer_size, 1024);
    // One byte of the buffer is kept for the 0x1A mark: (1024 - 1) / 73 = 14 records, which take
    // 1022 bytes.
    EXPECT_EQ(h->records_per_buffer, 14);
    EXPECT_EQ(dbf_close(h), DB_OK);
}

TEST_F(Dbf, BufferSizeFollowsRecordLength) {
    // The size is the first of 512, 1024, 2048 and so on that holds at least eight times the data
    // length, up to 16384. So 64 gives 512 and 65 gives 1024. The last row is the tightest fit: a
    // record of 16383 bytes plus the end mark fills 16384 exactly.
    struct {
        int s;
        int size;
    } cases[] = {{1, 512},    {64, 512},    {65, 1024},    {128, 1024},
                 {129, 2048}, {256, 2048},  {257, 4096},   {512, 4096},
                 {513, 8192}, {1024, 8192}, {1025, 16384}, {16382, 16384}};
    for (const auto &c : cases) {
        std::vector<int> widths;
        // The length is split into fields of at most 255 bytes, so 513 becomes 255, 255 and 3.
        for (int left = c.s; left > 0; left -= 255)
            widths.push_back(left < 255 ? left : 255);
        int reclen = c.s + 1;
        write_file(path,
                   dbf_image(widths, {" " + std::string(static_cast<std::size_t>(c.s), 'x')}));
        ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK) << "S " << c.s << " code " << db_error;
        EXPECT_EQ(h->buffer_size, c.size) << "S " << c.s;
        // The subtracted byte is the room for the end mark. A data length of 64 gives records of
        // 65 bytes and 511 / 65 = 7 of them.
        EXPECT_EQ(h->records_per_buffer, (c.size - 1) / reclen) << "S " << c.s;
        std::string data(static_cast<std::size_t>(c.s), '\0');
        std::uint8_t del = 9;
        EXPECT_EQ(dbf_read(h, 1, reinterpret_cast<std::uint8_t *>(data.data()), data.size(), &del),
                  DB_OK);
        EXPECT_EQ(data, std::string(static_cast<std::size_t>(c.s), 'x'));
        EXPECT_EQ(dbf_close(h), DB_OK);
    }
}

TEST_F(Dbf, ClosingAfterReadsOnlyLeavesFileUntouched) {
    copy_file(fixture("small.dbf"), path);
    const std::string before = read_file(path);
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    for (int n = 30; n >= 1; --n)
        read_rec(n);
    // Counting starts after the reads, so the zero below speaks for the close alone.
    faulty_fs_scope faults;
    EXPECT_EQ(dbf_close(h), DB_OK);
    EXPECT_EQ(faulty_counts().write, 0);
    const std::string after = read_file(path);
    // The first 32 bytes hold the date and the count. They are compared separately, so a header
    // rewritten at close shows up as such and not just as some difference in the file.
    EXPECT_EQ(after.substr(0, 32), before.substr(0, 32));
    EXPECT_EQ(after, before);
}

TEST_F(Dbf, CloseAfterWriteStoresTodayAndCount) {
    // The year byte is the year minus 1900, cut to eight bits: 2155 gives 255, and 2156 gives 256,
    // which wraps to 0.
    struct {
        plat_date today;
        unsigned char year_byte;
    } cases[] = {
        {{2024, 3, 5}, 124}, {{1999, 12, 31}, 99}, {{2155, 1, 9}, 255}, {{2156, 6, 30}, 0}};
    for (const auto &c : cases) {
        fixed_day = c.today;
        // A fresh copy for each date brings the file back to 30 records. Without it the append of
        // number 31 would be refused in the second round.
        copy_file(fixture("small.dbf"), path);
        const std::string before = read_file(path);
        ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
        ASSERT_EQ(dbf_append(h, 31, bytes(dbf_calendar_data(31)), dbf_calendar_data(31).size()),
                  DB_OK);
        ASSERT_EQ(dbf_close(h), DB_OK);
        const std::string after = read_file(path);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(static_cast<unsigned char>(after[1]), c.year_byte);
        EXPECT_EQ(after[2], c.today.month);
        EXPECT_EQ(after[3], c.today.day);
        EXPECT_EQ(dbf_u32(after, DBF_HDR_COUNT), 31u);
        EXPECT_EQ(after.substr(8, 24), before.substr(8, 24)) << "bytes 8-31 untouched";
    }
}

TEST_F(Dbf, AppendWritesRecordAndEndMark) {
    copy_file(fixture("empty.dbf"), path); // 225 bytes, no 0x1A mark
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    std::int32_t count = -1;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    ASSERT_EQ(count, 0);
    ASSERT_EQ(dbf_append(h, 1, bytes(dbf_calendar_data(1)), dbf_calendar_data(1).size()), DB_OK);
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(dbf_close(h), DB_OK);
    const std::string file = read_file(path);
    // 225 + 73 + 1 = 299 bytes. The fixture had no end mark, so the last byte comes from the
    // append.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(HDR + REC + 1));
    EXPECT_EQ(record_at(file, 1), dbf_live(1));
    EXPECT_EQ(file.back(), '\x1A');
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 1u);
}

TEST_F(Dbf, FourteenthAppendWritesTheRunInOneWrite) {
    copy_file(fixture("empty.dbf"), path);
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    faulty_fs_scope faults;
    for (int n = 1; n <= 13; ++n)
        ASSERT_EQ(dbf_append(h, n, bytes(dbf_calendar_data(n)), dbf_calendar_data(n).size()),
                  DB_OK);
    // Thirteen records fit in the buffer with room for one more, so nothing has reached the disk
    // and the file is still a bare header.
    EXPECT_EQ(faulty_counts().write, 0);
    EXPECT_EQ(read_file(path).size(), static_cast<std::size_t>(HDR));
    ASSERT_EQ(dbf_append(h, 14, bytes(dbf_calendar_data(14)), dbf_calendar_data(14).size()), DB_OK);
    EXPECT_EQ(faulty_counts().write, 1);
    // The end mark travels in the same write as the records: 14 * 73 + 1 = 1023 bytes, which just
    // fits the buffer of 1024.
    EXPECT_EQ(faulty_counts().bytes_written, 14 * REC + 1);
    std::string file = read_file(path);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(HDR + 14 * REC + 1));
    for (int n = 1; n <= 14; ++n)
        EXPECT_EQ(record_at(file, n), dbf_live(n));
    EXPECT_EQ(file.back(), '\x1A');
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 0u) << "the header count waits for the close";
    // Once the run is on disk the buffer is empty, and its records have moved from held to
    // record_count.
    EXPECT_EQ(h->held, 0);
    EXPECT_EQ(h->record_count, 14);

    ASSERT_EQ(dbf_append(h, 15, bytes(dbf_calendar_data(15)), dbf_calendar_data(15).size()), DB_OK);
    EXPECT_EQ(faulty_counts().write, 1);
    ASSERT_EQ(dbf_close(h), DB_OK);
    EXPECT_EQ(faulty_counts().write, 3); // the run of one, then the header
    file = read_file(path);
    // Record 15 starts at byte 1247, where the previous end mark stood. The new run overwrites
    // that mark and brings its own, so one mark remains at the end.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(HDR + 15 * REC + 1));
    EXPECT_EQ(record_at(file, 15), dbf_live(15));
    EXPECT_EQ(file.back(), '\x1A');
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 15u);
}

TEST_F(Dbf, AppendedRecordCanBeReadAndChangedBeforeItIsWritten) {
    open_calendar(2);
    faulty_fs_scope faults;
    for (int n = 3; n <= 5; ++n)
        ASSERT_EQ(dbf_append(h, n, bytes(dbf_calendar_data(n)), dbf_calendar_data(n).size()),
                  DB_OK);
    EXPECT_EQ(read_rec(4), dbf_calendar_data(4));
    ASSERT_EQ(dbf_write(h, 4, bytes(dbf_calendar_data(40)), dbf_calendar_data(40).size()), DB_OK);
    ASSERT_EQ(dbf_delete(h, 5), DB_OK);
    // Changing a pending record doesn't turn the state into DBF_CHANGED. The run still has to go
    // out as an append, followed by the end mark.
    EXPECT_EQ(h->state, DBF_APPENDED);
    std::uint8_t del = 0;
    EXPECT_EQ(read_rec(5, &del), dbf_calendar_data(5));
    EXPECT_EQ(del, 1);
    // Records 3 to 5 sit in the buffer, so reading, rewriting and deleting them needs no disk
    // access at all.
    EXPECT_EQ(faulty_counts().read, 0);
    EXPECT_EQ(faulty_counts().write, 0);
    ASSERT_EQ(dbf_close(h), DB_OK);
    EXPECT_EQ(faulty_counts().write, 2); // the run with its mark, then the header
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(HDR + 5 * REC + 1));
    EXPECT_EQ(record_at(file, 3), dbf_live(3));
    EXPECT_EQ(record_at(file, 4), dbf_live(40));
    EXPECT_EQ(record_at(file, 5), "*" + dbf_calendar_data(5));
    EXPECT_EQ(file.back(), '\x1A');
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 5u);
}

TEST_F(Dbf, ReadingAnOlderRecordWritesThePendingAppendedRun) {
    open_calendar(30);
    ASSERT_EQ(dbf_append(h, 31, bytes(dbf_calendar_data(31)), dbf_calendar_data(31).size()), DB_OK);
    ASSERT_EQ(dbf_append(h, 32, bytes(dbf_calendar_data(32)), dbf_calendar_data(32).size()), DB_OK);
    // record_count covers what is on disk. The two pending records are held in the buffer and join
    // it when the run is written.
    EXPECT_EQ(h->record_count, 30);
    EXPECT_EQ(h->written, 0);
    faulty_fs_scope faults;
    // The single buffer is needed for record 1, so the pending run has to be written before it can
    // be refilled, or records 31 and 32 would be lost.
    EXPECT_EQ(read_rec(1), dbf_calendar_data(1));
    EXPECT_EQ(faulty_counts().write, 1);
    EXPECT_EQ(h->record_count, 32);
    // The flag records that the file was written to, so the close knows it must update the header
    // even if the buffer holds no change by then.
    EXPECT_EQ(h->written, 1);
    EXPECT_EQ(h->state, DBF_OPEN);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(read_rec(32), dbf_calendar_data(32));
    const std::string file = read_file(path);
    EXPECT_EQ(record_at(file, 31), dbf_live(31));
    EXPECT_EQ(file.size(), static_cast<std::size_t>(HDR + 32 * REC + 1));
    // The header on disk lags behind until the close, although dbf_count already answers 32.
    EXPECT_EQ(dbf_u32(file, DBF_HDR_COUNT), 30u);
}

TEST_F(Dbf, OneChangeWritesTheWholeRunItWasReadWith) {
    open_calendar(30);
    const std::string before = read_file(path);
    faulty_fs_scope faults;
    // The whole record is replaced, yet the run from 2 to 15 is read first, because the buffer is
    // later written back as one piece.
    ASSERT_EQ(dbf_write(h, 2, bytes(dbf_calendar_data(99)), dbf_calendar_data(99).size()), DB_OK);
    EXPECT_EQ(h->state, DBF_CHANGED);
    EXPECT_EQ(h->first, 2);
    EXPECT_EQ(h->held, 14);
    EXPECT_EQ(faulty_counts().write, 0);
    ASSERT_EQ(dbf_delete(h, 15), DB_OK); // inside the run: no further read
    EXPECT_EQ(faulty_counts().read, 1);
    ASSERT_EQ(dbf_close(h), DB_OK);
    EXPECT_EQ(faulty_counts().write, 2);
    // This run lies inside the file and carries no end mark. The 7 extra bytes are the header's
    // date, 3 bytes, and count, 4 bytes.
    EXPECT_EQ(faulty_counts().bytes_written, 14 * REC + 7);
    std::string expected = before;
    expected.replace(static_cast<std::size_t>(HDR + REC), static_cast<std::size_t>(REC),
                     dbf_live(99));
    // Record 15 starts at 225 + 14 * 73 = 1247, and its first byte is the mark.
    expected[static_cast<std::size_t>(HDR + 14 * REC)] = '*';
    const std::string after = read_file(path);
    ASSERT_EQ(after.size(), expected.size());
    // Bytes 1 to 7 hold the date and the count, which the close rewrites, so the comparison starts
    // at byte 8.
    EXPECT_EQ(after.substr(8), expected.substr(8));
    EXPECT_EQ(static_cast<unsigned char>(after[1]), 124);
}

TEST_F(Dbf, ChangingARecordOutsideTheRunWritesTheRunFirst) {
    open_calendar(30);
    ASSERT_EQ(dbf_delete(h, 1), DB_OK); // run 1..14 pending
    faulty_fs_scope faults;
    // Record 20 lies outside the run 1 to 14. The new run starts at the record asked for and stops
    // at the end of the file, so it holds 11 records instead of 14.
    ASSERT_EQ(dbf_delete(h, 20), DB_OK); // run 20..30 read after 1..14 went out
    EXPECT_EQ(faulty_counts().write, 1);
    EXPECT_EQ(faulty_counts().bytes_written, 14 * REC);
    EXPECT_EQ(h->first, 20);
    EXPECT_EQ(h->held, 11);
    ASSERT_EQ(dbf_close(h), DB_OK);
    const std::string file = read_file(path);
    EXPECT_EQ(record_at(file, 1)[0], '*');
    EXPECT_EQ(record_at(file, 20)[0], '*');
    // The run from 20 to 30 ends with the last record, and writing it back must leave the end mark
    // behind it in place.
    EXPECT_EQ(file.back(), '\x1A');
}

TEST_F(Dbf, DeletionMarksAndRevival) {
    open_calendar(5);
    ASSERT_EQ(dbf_delete(h, 3), DB_OK);
    ASSERT_EQ(dbf_close(h), DB_OK);
    std::string file = read_file(path);
    EXPECT_EQ(record_at(file, 3), "*" + dbf_calendar_data(3)) << "only the mark changes";
    EXPECT_EQ(record_at(file, 2), dbf_live(2));

    // Opening the file again makes the next read take the mark from disk and not from a buffer
    // left over from the deletion.
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    std::uint8_t del = 0;
    EXPECT_EQ(read_rec(3, &del), dbf_calendar_data(3));
    EXPECT_EQ(del, 1);
    // Writing a deleted record stores new data and sets the mark back to blank, so no separate
    // call is needed to undo a deletion.
    ASSERT_EQ(dbf_write(h, 3, bytes(dbf_calendar_data(33)), dbf_calendar_data(33).size()), DB_OK);
    EXPECT_EQ(read_rec(3, &del), dbf_calendar_data(33));
    EXPECT_EQ(del, 0);
    ASSERT_EQ(dbf_close(h), DB_OK);
    file = read_file(path);
    EXPECT_EQ(record_at(file, 3), dbf_live(33));
}

TEST_F(Dbf, AnyMarkButABlankReadsAsDeleted) {
    std::vector<std::string> recs = {dbf_live(1), "*" + dbf_calendar_data(2),
                                     "X" + dbf_calendar_data(3)};
    write_file(path, dbf_image(dbf_calendar_widths(), recs));
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    const std::uint8_t want[] = {0, 1, 1};
    for (int n = 1; n <= 3; ++n) {
        std::uint8_t del = 9;
        EXPECT_EQ(read_rec(n, &del), dbf_calendar_data(n));
        EXPECT_EQ(del, want[n - 1]) << "record " << n;
    }
}

// The table below stores its operations as plain function pointers, and a lambda converts to one
// if it captures nothing. These buffers therefore live outside the test.
std::uint8_t scratch[72];
std::uint8_t scratch_del;

TEST_F(Dbf, RecordNumbersOutsideTheFileAreRefused) {
    open_calendar(3);
    // The pending append puts a run in the buffer, so the test can also show that refused calls
    // leave it alone.
    ASSERT_EQ(dbf_append(h, 4, bytes(dbf_calendar_data(4)), dbf_calendar_data(4).size()),
              DB_OK); // count seen: 4
    faulty_fs_scope faults;
    // With a count of 4, reads, writes and deletions accept 1 to 4, and an append accepts 5 alone.
    // The code tells the operation apart: 401 for reading, 501 for appending, 701 for writing and
    // deleting.
    struct {
        const char *what;
        int (*op)(dbf_file *);
        int code;
    } cases[] = {
        {"read 0",
         [](dbf_file *f) { return dbf_read(f, 0, scratch, sizeof scratch, &scratch_del); }, 401},
        {"read count+1",
         [](dbf_file *f) { return dbf_read(f, 5, scratch, sizeof scratch, &scratch_del); }, 401},
        {"read -1",
         [](dbf_file *f) { return dbf_read(f, -1, scratch, sizeof scratch, &scratch_del); }, 401},
        {"write 0", [](dbf_file *f) { return dbf_write(f, 0, scratch, sizeof scratch); }, 701},
        {"write count+1", [](dbf_file *f) { return dbf_write(f, 5, scratch, sizeof scratch); },
         701},
        {"delete 0", [](dbf_file *f) { return dbf_delete(f, 0); }, 701},
        {"delete count+1", [](dbf_file *f) { return dbf_delete(f, 5); }, 701},
        {"append 0", [](dbf_file *f) { return dbf_append(f, 0, scratch, sizeof scratch); }, 501},
        {"append inside the file",
         [](dbf_file *f) { return dbf_append(f, 2, scratch, sizeof scratch); }, 501},
        {"append the last number again",
         [](dbf_file *f) { return dbf_append(f, 4, scratch, sizeof scratch); }, 501},
        {"append count+2", [](dbf_file *f) { return dbf_append(f, 6, scratch, sizeof scratch); },
         501},
    };
    for (const auto &c : cases) {
        // Cleared before each call, because the code of an earlier failure stays in place and
        // could pass for the one expected here.
        db_error = 0;
        EXPECT_EQ(c.op(h), DB_RANGE) << c.what;
        EXPECT_EQ(db_error, c.code) << c.what;
    }
    // The numbers are checked before any file access. A refused call must not even write out the
    // pending run.
    EXPECT_EQ(faulty_counts().read + faulty_counts().write + faulty_counts().seek, 0);
    EXPECT_EQ(h->first, 4);
    EXPECT_EQ(h->held, 1);
    EXPECT_EQ(h->state, DBF_APPENDED);
    EXPECT_EQ(read_rec(4), dbf_calendar_data(4)) << "the buffer is untouched";
}

TEST_F(Dbf, MemoVersionOpensLikePlain) {
    std::string img = dbf_image(dbf_calendar_widths(), dbf_live_records(2));
    // 0x83 in the first byte is the dBASE III version with a memo file. The engine must accept it
    // and keep it, since the close updates the date and the count but not this byte.
    img[0] = '\x83';
    write_file(path, img);
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    EXPECT_EQ(read_rec(2), dbf_calendar_data(2));
    ASSERT_EQ(dbf_delete(h, 1), DB_OK);
    ASSERT_EQ(dbf_close(h), DB_OK);
    const std::string file = read_file(path);
    EXPECT_EQ(file[0], '\x83');
    EXPECT_EQ(record_at(file, 1)[0], '*');
}

TEST_F(Dbf, HandleTestRefusesEveryOperation) {
    open_calendar(1);
    // The pointer still names a real slot in the table, so the slot's state is what gives it away
    // as closed.
    dbf_file *closed = h;
    ASSERT_EQ(dbf_close(closed), DB_OK);
    // The state says open, so this handle can be refused only for lying outside the table.
    dbf_file outside{};
    outside.state = DBF_OPEN;
    // Four bytes into slot 1 lies within the table's bounds but isn't the start of a slot, so a
    // bounds test alone would let it pass.
    auto *misaligned = reinterpret_cast<dbf_file *>(reinterpret_cast<char *>(&dbf_table[1]) + 4);
    dbf_file *past_end = dbf_table + DB_MAX_FILES;
    dbf_file *handles[] = {closed, &outside, misaligned, past_end, nullptr};
    std::uint8_t data[72] = {};
    std::uint8_t del = 0;
    std::int32_t count = 0;
    for (dbf_file *bad : handles) {
        int results[] = {dbf_close(bad),
                         dbf_count(bad, &count),
                         dbf_read(bad, 1, data, sizeof data, &del),
                         dbf_write(bad, 1, data, sizeof data),
                         dbf_delete(bad, 1),
                         dbf_append(bad, 1, data, sizeof data),
                         dbf_flush(bad)};
        for (int r : results)
            EXPECT_EQ(r, DB_FAIL);
        db_error = 0;
        EXPECT_EQ(dbf_read(bad, 1, data, sizeof data, &del), DB_FAIL);
        EXPECT_EQ(db_error, 390);
    }
    // The first slot was freed by the close above, and none of the refused calls may have changed
    // it or any other slot.
    for (const auto &slot : dbf_table)
        EXPECT_EQ(slot.state, DBF_FREE);
}

TEST_F(Dbf, EleventhOpenFailsAndLeavesTheTenOpen) {
    open_calendar(3);
    // The same file is opened ten times, and each open takes a slot of its own.
    dbf_file *open[DB_MAX_FILES] = {h};
    for (int i = 1; i < DB_MAX_FILES; ++i)
        ASSERT_EQ(dbf_open(path.c_str(), &open[i]), DB_OK) << i;
    faulty_fs_scope faults;
    // A pointer that isn't null to begin with, so finding null afterwards shows that the failed
    // open cleared it.
    dbf_file *extra = reinterpret_cast<dbf_file *>(&faults);
    EXPECT_EQ(dbf_open(path.c_str(), &extra), DB_FAIL);
    EXPECT_EQ(db_error, 201);
    EXPECT_EQ(extra, nullptr);
    // The search for a free slot comes before the file is opened, so a full table costs no file
    // access.
    EXPECT_EQ(faulty_counts().open, 0);
    for (dbf_file *f : open) {
        std::int32_t count = 0;
        EXPECT_EQ(dbf_count(f, &count), DB_OK);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(dbf_close(f), DB_OK);
    }
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    EXPECT_EQ(h, &dbf_table[0]) << "the first free slot is taken";
}

TEST_F(Dbf, ErrorCodeOutlivesLaterSuccess) {
    open_calendar(3);
    std::uint8_t data[72];
    std::uint8_t del = 0;
    ASSERT_EQ(dbf_read(h, 7, data, sizeof data, &del), DB_RANGE);
    ASSERT_EQ(db_error, 401);
    ASSERT_EQ(dbf_read(h, 1, data, sizeof data, &del), DB_OK);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    ASSERT_EQ(dbf_append(h, 4, data, sizeof data), DB_OK);
    ASSERT_EQ(dbf_close(h), DB_OK);
    // Success doesn't reset db_error. A caller has to look at the result first, because the code
    // on its own may belong to an older failure.
    EXPECT_EQ(db_error, 401);
}

TEST(DbfFillField, FillsAndJustifies) {
    // Text that is too long loses its end when justified left and its beginning when justified
    // right: "abcdef" in width 4 gives "abcd" or "cdef". The letter x acts like l, and a width of
    // 0 writes nothing.
    struct {
        char justify;
        int width;
        const char *src;
        const char *want; // the width bytes, then the guard bytes behind them
    } cases[] = {
        {'l', 4, "ab", "ab  ##"},     {'r', 4, "ab", "  ab##"},     {'R', 4, "ab", "  ab##"},
        {'l', 4, "abcdef", "abcd##"}, {'r', 4, "abcdef", "cdef##"}, {'l', 4, "", "    ##"},
        {'r', 4, "", "    ##"},       {'l', 4, "abcd", "abcd##"},   {'r', 4, "abcd", "abcd##"},
        {'x', 3, "ab", "ab ###"},     {'l', 0, "ab", "######"},     {'r', 0, "ab", "######"},
        {'l', 1, "xyz", "x#####"},    {'r', 1, "xyz", "z#####"},
    };
    for (const auto &c : cases) {
        // Six guard characters and the terminating zero. The function adds no zero of its own, so
        // the guards behind the field must survive, and one byte too many would show in the
        // comparison.
        char dest[7] = "######";
        dbf_fill_field(dest, c.justify, c.width, c.src);
        EXPECT_STREQ(dest, c.want) << c.justify << " " << c.width << " \"" << c.src << "\"";
    }
}

} // namespace

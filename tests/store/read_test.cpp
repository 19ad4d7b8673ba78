// Records and index blocks read by the page: copied from the files' maps, with the same
// results as reads through the file table: runs across the buffer's and the pages'
// edges, a file that grows while mapped, a file cut short by another program while
// mapped (a partial last page and whole pages gone; the database and the index), a
// read that fails through a table that does not map, reading ahead of a run in file
// order, and a month asked for ahead of its walk.
#include "platform/fileops.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/dbf_bytes.h"
#include "support/faulty_fs.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int REC = 73;
const int HDR = 225;

plat_date fixed_today() {
    return {1990, 6, 1};
}

struct record {
    int result;
    std::string data;
    bool deleted;
    bool operator==(const record &) const = default;
};

// Record n of an open file as dbf_read gives it.
record read_record(dbf_file *d, int n) {
    std::uint8_t data[72] = {}, del = 0;
    int r = dbf_read(d, n, data, sizeof data, &del);
    return {r, r == DB_OK ? std::string(reinterpret_cast<char *>(data), sizeof data) : "",
            del != 0};
}

// Every key of an open index in order, with its record number.
std::vector<std::pair<std::string, std::int32_t>> keys_of(ndx_file *x) {
    std::vector<std::pair<std::string, std::int32_t>> keys;
    std::uint8_t key[NDX_MAX_KEY];
    std::int32_t recno = 0;
    ndx_rewind(x);
    while (ndx_next(x, key, sizeof key, &recno) == DB_OK)
        keys.emplace_back(std::string(reinterpret_cast<char *>(key), 12), recno);
    return keys;
}

// The system's table, maps included, with its reads counted.
long table_reads = 0;
long counted_read(int fd, void *buf, std::size_t n) {
    ++table_reads;
    return posix_file_ops.read(fd, buf, n);
}
struct counted_table {
    file_ops ops = posix_file_ops;
    const file_ops *before = fs_ops;
    counted_table() {
        ops.read = counted_read;
        table_reads = 0;
        fs_ops = &ops;
    }
    ~counted_table() { fs_ops = before; }
};

// Cuts the file at path to size bytes in place, as another program would.
void cut_to(const std::string &path, std::size_t size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(ReadByPage, MappedReadsGiveWhatReadsThroughTheTableGive) {
    temp_dir dir;
    const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc");
    write_file(cal, read_file(fixture("random5k.dbf")));
    write_file(loc, read_file(fixture("random5k.ndx")));
    // Through the table: the truth.
    std::vector<record> table;
    std::vector<std::pair<std::string, std::int32_t>> table_keys;
    std::int32_t count = 0;
    {
        faulty_fs_scope plain; // a table of its own: no maps
        dbf_file *d = nullptr;
        ndx_file *x = nullptr;
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        ASSERT_EQ(dbf_count(d, &count), DB_OK);
        for (int n = 1; n <= count; ++n)
            table.push_back(read_record(d, n));
        table_keys = keys_of(x);
        ndx_close(x);
        dbf_close(d);
        EXPECT_GT(faulty_counts().read, count / 15) << "the table read them all";
    }
    // From the maps, in an order that starts runs at every record: backwards, so that
    // each read begins a run whose end crosses the buffer's and the pages' edges.
    counted_table counted;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
    long at_open = table_reads;
    for (int n = count; n >= 1; --n)
        ASSERT_EQ(read_record(d, n), table[static_cast<std::size_t>(n - 1)]) << "record " << n;
    for (int n = 1; n <= count; n += 7)
        ASSERT_EQ(read_record(d, n), table[static_cast<std::size_t>(n - 1)]) << "record " << n;
    EXPECT_EQ(keys_of(x), table_keys);
    // The last record alone, with the end-of-file mark behind it, is read through the
    // table; everything else came from the maps.
    EXPECT_LE(table_reads - at_open, 1);
    ndx_close(x);
    dbf_close(d);
}

// The pair grows under its lock (appends, new index blocks) while both files are
// mapped: every new record and key reads back, in the session and after it.
TEST(ReadByPage, FilesThatGrowWhileMappedReadWhole) {
    plat_today_hook = fixed_today;
    temp_dir dir;
    const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc"), lck = dir.file("t.lck");
    write_file(cal, read_file(fixture("empty.dbf")));
    write_file(loc, read_file(fixture("empty.ndx")));
    std::int32_t holder = 0;
    db_recovery rec;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    ASSERT_EQ(db_lock(lck.c_str(), &holder), DB_OK);
    ASSERT_EQ(db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec), DB_OK);
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
    ASSERT_EQ(db_attach(d, x), DB_OK);
    std::vector<std::string> events;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 40; ++i) {
            char date[16];
            int k = static_cast<int>(events.size());
            std::snprintf(date, sizeof date, "1990%02d%02d", 1 + k * 7 % 12, 1 + k * 11 % 28);
            events.push_back(cal_data(date, "0900", "1000", "Grown " + std::to_string(k)));
            ASSERT_EQ(store_append(d, x, events.back()), DB_OK);
        }
        ASSERT_EQ(db_commit(d, x), DB_OK) << db_error;
        for (std::size_t n = 1; n <= events.size(); ++n)
            ASSERT_EQ(read_record(d, static_cast<int>(n)), (record{DB_OK, events[n - 1], false}))
                << "round " << round << ", record " << n;
        EXPECT_EQ(keys_of(x).size(), events.size());
    }
    EXPECT_EQ(db_close_pair(d, x), DB_OK);
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    for (std::size_t n = 1; n <= events.size(); n += 13)
        EXPECT_EQ(read_record(d, static_cast<int>(n)).data, events[n - 1]);
    dbf_close(d);
}

// Another program cuts the open file short: a record whose bytes are gone is never
// served from the map (neither the zero bytes of the last page nor a page cut away),
// the records before the cut still are.
TEST(ReadByPage, FileCutShortWhileMappedServesOnlyWhatItHolds) {
    temp_dir dir;
    const std::string cal = dir.file("t.cal");
    const int records = 200; // about 29 pages
    const std::string whole = dbf_image(dbf_calendar_widths(), dbf_live_records(records));
    struct cut_case {
        const char *what;
        std::size_t size;
        int last_whole; // the last record the cut file holds whole
    } cases[] = {
        {"inside a record, mid-page", HDR + 100 * REC + 30, 100},
        {"at a record's end", HDR + 150 * REC, 150},
        {"at a page edge, whole pages gone", 8192, (8192 - HDR) / REC},
        {"to its header", HDR, 0},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(cal, whole);
        dbf_file *d = nullptr;
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(read_record(d, records).result, DB_OK); // mapped, and read once
        cut_to(cal, c.size);
        for (int n : {c.last_whole + 1, records, c.last_whole + 2}) {
            if (n > records)
                continue;
            EXPECT_EQ(read_record(d, n).result, DB_FAIL) << "record " << n;
            EXPECT_EQ(db_error, 403);
        }
        if (c.last_whole > 0) {
            record r = read_record(d, c.last_whole);
            EXPECT_EQ(r.result, DB_OK);
            EXPECT_EQ(r.data, dbf_calendar_data(c.last_whole));
        }
        EXPECT_EQ(dbf_close(d), DB_OK);
    }
}

// Another program cuts the open index short while it is mapped, in the middle of a page
// (inside a block, at a block's edge, near the end): the blocks behind the cut (zero bytes
// in the map's last page, or pages gone) are never taken as blocks of keys. A walk gives
// keys in order, each as it was, until it needs a block that is gone, and then fails as
// a read short of a block; it never ends as if the index held fewer keys.
TEST(ReadByPage, IndexCutShortWhileMappedFailsWhereItsBlocksAreGone) {
    temp_dir dir;
    const std::string loc = dir.file("t.loc");
    const std::string whole = read_file(fixture("random5k.ndx"));
    std::vector<std::pair<std::string, std::int32_t>> all;
    {
        write_file(loc, whole);
        ndx_file *x = nullptr;
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        all = keys_of(x);
        ndx_close(x);
    }
    ASSERT_GT(whole.size(), 40000u);
    for (std::size_t cut :
         {std::size_t{4096 * 5 + 1000}, std::size_t{4096 * 9 + 512 * 3}, whole.size() - 300}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        write_file(loc, whole);
        ndx_file *x = nullptr;
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        ASSERT_EQ(keys_of(x), all); // mapped, every page read once
        cut_to(loc, cut);
        // The keys in order until the first block behind the cut, then a failure.
        std::uint8_t key[NDX_MAX_KEY];
        std::int32_t recno = 0;
        std::size_t walked = 0;
        ndx_rewind(x);
        int r;
        while ((r = ndx_next(x, key, sizeof key, &recno)) == DB_OK) {
            ASSERT_LT(walked, all.size());
            EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 12), all[walked].first);
            EXPECT_EQ(recno, all[walked].second);
            ++walked;
        }
        EXPECT_EQ(r, DB_FAIL) << "walked " << walked << " of " << all.size();
        EXPECT_EQ(db_error, 2705);
        EXPECT_LT(walked, all.size());
        ndx_close(x);
    }
}

// A file opened and mapped under the system's table, then read under a table of its own
// that does not map: every read goes through that table, and its failure is the read's.
TEST(ReadByPage, ReadThatFailsThroughTheTableIsTheReadsFailure) {
    temp_dir dir;
    const std::string cal = dir.file("t.cal");
    write_file(cal, dbf_image(dbf_calendar_widths(), dbf_live_records(100)));
    dbf_file *d = nullptr;
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    ASSERT_EQ(read_record(d, 1).result, DB_OK);
    {
        faulty_fs_scope faults;
        faulty_fail_read(1);
        EXPECT_EQ(read_record(d, 90).result, DB_FAIL);
        EXPECT_EQ(db_error, 403);
        EXPECT_EQ(faulty_counts().read, 1);
        faulty_short_read(2, 20);
        EXPECT_EQ(read_record(d, 60).result, DB_FAIL) << "a read short of a record";
        EXPECT_EQ(read_record(d, 30), (record{DB_OK, dbf_calendar_data(30), false}));
        EXPECT_EQ(faulty_counts().read, 3);
    }
    dbf_close(d);
}

// The system's table with what it is asked to read ahead recorded, and a fixed answer
// to whether a page is in memory (-2: the system's own).
std::vector<std::pair<std::int64_t, std::int64_t>> asked, asked_of_index;
int resident_answer = -2;
// The index's requests are told apart by the file's name.
bool is_index(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).extension() ==
           ".loc";
}
int recorded_prefetch(int fd, const void *map, std::int64_t off, std::int64_t n) {
    (is_index(fd) ? asked_of_index : asked).emplace_back(off, n);
    return posix_file_ops.prefetch(fd, map, off, n);
}
std::vector<int> in_order_said;
void recorded_in_order(const void *map, std::int64_t size, int in_order) {
    in_order_said.push_back(in_order);
    posix_file_ops.map_in_order(map, size, in_order);
}
int fixed_resident(int fd, const void *map, std::int64_t off) {
    return resident_answer == -2 ? posix_file_ops.resident(fd, map, off) : resident_answer;
}
struct prefetch_table {
    file_ops ops = posix_file_ops;
    const file_ops *before = fs_ops;
    explicit prefetch_table(int resident) {
        ops.prefetch = recorded_prefetch;
        ops.resident = fixed_resident;
        ops.map_in_order = recorded_in_order;
        resident_answer = resident;
        asked.clear();
        asked_of_index.clear();
        in_order_said.clear();
        fs_ops = &ops;
    }
    ~prefetch_table() { fs_ops = before; }
};

// A read in file order keeps the file asked for ahead of it, up to its end; reads here
// and there (a walk by key over records spread through the file) ask for nothing; a
// whole pass said in advance is the system's to read ahead.
TEST(ReadByPage, ARunInFileOrderReadsAheadAndScatteredReadsDoNot) {
    temp_dir dir;
    const std::string cal = dir.file("t.cal");
    write_file(cal, read_file(fixture("random5k.dbf")));
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(cal));
    prefetch_table table(-2);
    dbf_file *d = nullptr;
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(d, &count), DB_OK);
    for (int i = 0; i < count; ++i) // a stride that never lands next to the last record
        ASSERT_EQ(read_record(d, i * 2919 % count + 1).result, DB_OK);
    EXPECT_TRUE(asked.empty()) << asked.size() << " read-aheads";
    for (int n = 1; n <= count; ++n)
        ASSERT_EQ(read_record(d, n).result, DB_OK);
    ASSERT_FALSE(asked.empty());
    std::int64_t reached = 0;
    for (const auto &[off, n] : asked) {
        EXPECT_GE(off, reached) << "each read-ahead starts where the last one ended";
        EXPECT_LE(off + n, size);
        reached = off + n;
    }
    EXPECT_EQ(reached, size) << "asked for up to the end";
    EXPECT_LE(asked.size(), static_cast<std::size_t>(size / (128 << 10) + 2));
    // A run that starts again behind the last one asks anew, from where it stands.
    asked.clear();
    for (int n = 1; n <= 200; ++n)
        ASSERT_EQ(read_record(d, n).result, DB_OK);
    ASSERT_FALSE(asked.empty());
    EXPECT_LE(asked.front().first, HDR + 2 * REC);
    // A whole pass said in advance leaves the reading ahead to the system.
    asked.clear();
    ASSERT_EQ(dbf_read_in_order(d, true), DB_OK);
    for (int n = 1; n <= count; ++n)
        ASSERT_EQ(read_record(d, n).result, DB_OK);
    ASSERT_EQ(dbf_read_in_order(d, false), DB_OK);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(in_order_said, (std::vector<int>{1, 0}));
    dbf_close(d);
    EXPECT_EQ(dbf_read_in_order(d, true), DB_FAIL) << "a closed handle";
}

// Whether one of the ranges asked for holds [off, off + len).
bool covered(const std::vector<std::pair<std::int64_t, std::int64_t>> &ranges, std::int64_t off,
             std::int64_t len) {
    for (const auto &[at, n] : ranges)
        if (off >= at && off + len <= at + n)
            return true;
    return false;
}

// A month asked for ahead, with the files mapped and with them read through the table
// (files too large to map): every page of its records and its index leaves, the index
// left rewound, and the walk that follows as without; nothing asked when its first
// record is in memory, or of a table that cannot; the index's failure is the prefetch's.
TEST(ReadByPage, AMonthAskedForAheadCoversItsRecordsAndChangesNoWalk) {
    temp_dir dir;
    const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc");
    write_file(cal, read_file(fixture("random5k.dbf")));
    write_file(loc, read_file(fixture("random5k.ndx")));
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
    std::vector<std::pair<std::string, std::int32_t>> keys = keys_of(x);
    ASSERT_FALSE(keys.empty());
    const std::string month = keys[keys.size() / 2].first.substr(0, 6);
    std::uint8_t key[12];
    dbf_fill_field(reinterpret_cast<char *>(key), 'l', 12, month.c_str());
    std::vector<std::int64_t> offsets; // of the month's records
    for (const auto &[k, recno] : keys)
        if (k.compare(0, 6, month) == 0)
            offsets.push_back(HDR + std::int64_t{recno - 1} * REC);
    ASSERT_GT(offsets.size(), 10u);
    // The index blocks that hold the month's keys: leaves all over the index, as its
    // keys were added in random order.
    const std::string index = read_file(loc);
    std::vector<std::uint32_t> leaves;
    for (std::uint32_t b = 1; b < ndx_u32(index, 4); ++b) {
        ndx_block_view v = ndx_block_at(index, b, ndx_layout{});
        bool holds = false;
        for (const ndx_item_def &it : v.items)
            holds = holds || (!v.branch && it.key.compare(0, 6, month) == 0);
        if (holds)
            leaves.push_back(b);
    }
    ASSERT_GT(leaves.size(), 2u);
    ndx_close(x);
    dbf_close(d);
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "read through the table");
        prefetch_table table(0); // nothing in memory
        if (!mapped)
            table.ops.map = nullptr;
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        ASSERT_EQ(db_prefetch(d, x, key, sizeof key, 6), DB_OK);
        for (std::int64_t off : offsets)
            EXPECT_TRUE(covered(asked, off, REC)) << "record at " << off;
        std::int64_t index_asked = 0;
        for (const auto &[at, n] : asked_of_index)
            index_asked += n;
        for (std::uint32_t b : leaves)
            EXPECT_TRUE(covered(asked_of_index, std::int64_t{b} * 512, 512)) << "leaf " << b;
        EXPECT_LT(index_asked, static_cast<std::int64_t>(index.size() / 4)) << "little else";
        std::int32_t recno = 0;
        EXPECT_EQ(ndx_current(x, nullptr, 0, &recno), DB_NOCUR) << "left rewound";
        EXPECT_EQ(keys_of(x), keys);
        ndx_close(x);
        dbf_close(d);
    }
    for (bool mapped : {true, false}) {
        prefetch_table table(1); // the first record in memory
        if (!mapped)
            table.ops.map = nullptr;
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        ASSERT_EQ(db_prefetch(d, x, key, sizeof key, 6), DB_OK);
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(asked_of_index.empty());
        ndx_close(x);
        dbf_close(d);
    }
    {
        faulty_fs_scope faults; // no maps: the index is read through the failing read
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        faulty_fail_read(faulty_counts().read + 1);
        EXPECT_EQ(db_prefetch(d, x, key, sizeof key, 6), DB_FAIL);
        ndx_close(x);
        dbf_close(d);
    }
}

} // namespace

// The index rebuilt bottom-up from one pass through the records: on the fixture pairs
// (their keys in the listed order, the independent checkers content) and on a generated
// pair of a million events, which the engine then goes on adding to; a failure at any
// step of a sort too large for one run; and the pair check counting each fault of a pair
// larger than the records it holds at a time.
#include "store/store.h"
#include "support/calfiles.h"
#include "support/dbf_bytes.h"
#include "support/faulty_fs.h"
#include "support/keys_csv.h"
#include "support/tempdir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using key_list = std::vector<std::pair<std::string, std::int32_t>>;

key_list walk(const std::string &ndx) {
    key_list keys;
    ndx_file *x = nullptr;
    EXPECT_EQ(ndx_open(ndx.c_str(), &x), DB_OK);
    if (!x)
        return keys;
    std::uint8_t key[NDX_MAX_KEY];
    std::int32_t recno = 0;
    int r;
    while ((r = ndx_next(x, key, sizeof key, &recno)) == DB_OK)
        keys.emplace_back(std::string(reinterpret_cast<char *>(key), 12), recno);
    EXPECT_TRUE(r == DB_EOF || r == DB_EMPTY) << db_error;
    ndx_close(x);
    return keys;
}

std::string checker(const std::string &dbf, const std::string &ndx, int *status) {
    std::string out;
    *status = run_command("python3 " + std::string(QV_SHARED_TOOLS) +
                              "/ndxcheck.py --calendar --dbf " + dbf + " " + ndx + " 2>&1",
                          &out);
    return out;
}

TEST(Rebuild, FixturePairsGetTheirKeysInOrderAndPassTheCheckers) {
    QV_NEED_TOOL(shared_tools_present(), std::string("the checkers of ") + QV_SHARED_TOOLS);
    for (const char *name : {"empty", "small", "sorted3k", "random5k"}) {
        SCOPED_TRACE(name);
        temp_dir dir;
        const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc");
        write_file(cal, read_file(fixture(std::string(name) + ".dbf")));
        write_file(loc, read_file(fixture(std::string(name) + ".ndx")));
        ASSERT_EQ(db_rebuild_index(cal.c_str(), loc.c_str(), &cal_layout), DB_OK) << db_error;
        EXPECT_EQ(read_file(loc + ".bak"), read_file(fixture(std::string(name) + ".ndx")));
        key_list want;
        for (const keys_row &r : keys_csv_read(fixture(std::string(name) + ".keys.csv")))
            want.emplace_back(r.key, r.recno);
        EXPECT_EQ(walk(loc), want);
        int status = 0;
        std::string out = checker(cal, loc, &status);
        EXPECT_EQ(status, 0) << out;
        db_check_report r;
        ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
        EXPECT_TRUE(db_check_clean(&r));
    }
}

// Records in random date order (many sharing a key), as data bytes after their deletion
// mark.
std::vector<std::string> random_events(int events) {
    std::vector<std::string> recs;
    recs.reserve(static_cast<std::size_t>(events));
    std::uint64_t seed = 20261225;
    for (int i = 0; i < events; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        unsigned v = static_cast<unsigned>(seed >> 33);
        char date[16], begin[8];
        std::snprintf(date, sizeof date, "%04u%02u%02u", 1990 + v % 30, 1 + v / 30 % 12,
                      1 + v / 360 % 28);
        std::snprintf(begin, sizeof begin, "%02u%02u", 7 + v / 10080 % 12, v / 120960 % 4 * 15);
        recs.push_back(" " + cal_data(date, begin, begin, "Event " + std::to_string(i)));
    }
    return recs;
}

// 120,000 keys take the sort several runs written beside the new index and merged: a
// read, write, sync or allocation failing at its first, middle or last call leaves the
// old index as it was and nothing beside it; without a fault the new index is cut to its
// blocks.
TEST(Rebuild, FailureAtAnyStepOfASortInRunsKeepsTheOldIndex) {
    temp_dir dir;
    const std::string cal = dir.file("m.cal"), loc = dir.file("m.loc");
    write_file(cal, cal_dbf_image(random_events(120000)));
    const std::string old_index = read_file(fixture("empty.ndx"));
    write_file(loc, old_index);
    faulty_fs_counts calls;
    {
        faulty_fs_scope faults;
        ASSERT_EQ(db_rebuild_index(cal.c_str(), loc.c_str(), &cal_layout), DB_OK) << db_error;
        calls = faulty_counts();
    }
    const std::string built = read_file(loc);
    EXPECT_EQ(built.size(), std::size_t{dbf_u32(built, 4)} * 512) << "the runs are cut off";
    db_check_report r;
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_TRUE(db_check_clean(&r));
    EXPECT_EQ(r.keys, 120000);
    // (The first allocation is the old index's open: without it the rebuild takes the
    // calendar's key, and succeeds.)
    struct fault_kind {
        const char *what;
        void (*set)(int);
        int first, calls;
    } kinds[] = {
        {"read", faulty_fail_read, 1, calls.read},
        {"write", [](int n) { faulty_fail_write(n); }, 1, calls.write},
        {"sync", [](int n) { faulty_fail_sync(n); }, 1, calls.sync},
        {"allocation", faulty_fail_alloc, 2, calls.alloc},
    };
    for (const fault_kind &k : kinds)
        for (int nth : {k.first, (k.first + k.calls) / 2, k.calls}) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(nth));
            write_file(loc, old_index);
            std::filesystem::remove(loc + ".bak");
            {
                faulty_fs_scope faults;
                k.set(nth);
                EXPECT_NE(db_rebuild_index(cal.c_str(), loc.c_str(), &cal_layout), DB_OK);
            }
            EXPECT_TRUE(read_file(loc) == old_index) << "the old index changed";
            EXPECT_FALSE(std::filesystem::exists(loc + ".new"));
        }
}

// A pair of 200,000 events, more than the check holds at a time, with faults in records
// far apart: each is counted once, exactly.
TEST(Check, CountsEachFaultOfAPairLargerThanItHoldsAtATime) {
    const int events = 200000;
    temp_dir dir;
    const std::string cal = dir.file("m.cal"), loc = dir.file("m.loc");
    std::vector<std::string> recs = random_events(events);
    write_file(cal, cal_dbf_image(recs));
    write_file(loc, read_file(fixture("empty.ndx")));
    ASSERT_EQ(db_rebuild_index(cal.c_str(), loc.c_str(), &cal_layout), DB_OK) << db_error;
    db_check_report r;
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    ASSERT_TRUE(db_check_clean(&r));

    // Three records get another date: their keys differ from them.
    std::string dbf = read_file(cal);
    const std::size_t header = dbf_u32(dbf, 8) & 0xFFFF, rec = 73;
    for (std::size_t n : {7u, 100001u, 199999u})
        dbf.replace(header + (n - 1) * rec + 1, 8, "17000101");
    write_file(cal, dbf);
    // Leaf items whose key lies strictly between its neighbours' (so that a record number
    // changed there keeps the keys in order), in three far parts of the index.
    std::string ndx = read_file(loc);
    const std::size_t item = static_cast<unsigned char>(ndx[18]);
    auto item_at = [&](std::size_t from) {
        for (std::size_t b = from;; ++b) {
            std::size_t at = b * 512;
            if (dbf_u32(ndx, at + 4) != 0 || dbf_u32(ndx, at) < 3)
                continue; // a branch, or too few items
            std::size_t i = at + 4 + item;
            auto key = [&](std::size_t it) { return ndx.substr(it + 8, 12); };
            if (key(i - item) < key(i) && key(i) < key(i + item))
                return i;
        }
    };
    const std::size_t blocks = dbf_u32(ndx, 4);
    std::size_t far = item_at(2), twice = item_at(blocks / 3), other = item_at(blocks * 2 / 3);
    std::uint32_t lost_a = dbf_u32(ndx, far + 4), lost_b = dbf_u32(ndx, twice + 4);
    std::uint32_t doubled = dbf_u32(ndx, other + 4);
    ASSERT_NE(ndx.substr(twice + 8, 12), ndx.substr(other + 8, 12));
    for (std::uint32_t n : {lost_a, lost_b, doubled})
        ASSERT_TRUE(n != 7 && n != 100001 && n != 199999) << n;
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            ndx[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    };
    put(far + 4, 0x7FFFFFF0); // a key naming no record
    put(twice + 4, doubled);  // a second key for a record, under another record's key
    write_file(loc, ndx);

    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_EQ(r.keys, events);
    EXPECT_EQ(r.walk_error, 0);
    EXPECT_EQ(r.keys_without_record, 1);
    EXPECT_EQ(r.keys_wrong, 4);
    EXPECT_EQ(r.records_twice, 1);
    EXPECT_EQ(r.records_without_key, 2);
    EXPECT_FALSE(db_check_clean(&r));
}

// A million events in random date order (many sharing a key), the index rebuilt from
// them, checked, and the engine adding to it (its full leaves split).
TEST(Rebuild, MillionEventPairIsBuiltSound) {
    QV_NEED_TOOL(shared_tools_present(), std::string("the checkers of ") + QV_SHARED_TOOLS);
    const int events = 1000000;
    temp_dir dir;
    const std::string cal = dir.file("m.cal"), loc = dir.file("m.loc");
    std::vector<std::string> recs = random_events(events);
    write_file(cal, cal_dbf_image(recs));
    recs.clear();
    write_file(loc, read_file(fixture("empty.ndx")));
    ASSERT_EQ(db_rebuild_index(cal.c_str(), loc.c_str(), &cal_layout), DB_OK) << db_error;
    db_check_report r;
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_TRUE(db_check_clean(&r));
    EXPECT_EQ(r.keys, events);
    int status = 0;
    std::string out = checker(cal, loc, &status);
    EXPECT_EQ(status, 0) << out;

    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
    ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
    for (int i = 0; i < 300; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
        ASSERT_EQ(store_append(d, x, cal_data(date, "0900", "0900", "Added")), DB_OK) << i;
    }
    ASSERT_EQ(ndx_close(x), DB_OK);
    ASSERT_EQ(dbf_close(d), DB_OK);
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_TRUE(db_check_clean(&r));
    EXPECT_EQ(r.keys, events + 300);
}

} // namespace

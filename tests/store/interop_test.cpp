// The index with the database file, both ways: the fixture pairs made by another xBase
// library read back in their listed key order, the engine adding to copies of them, and
// a pair the engine filled checked by the independent checkers and by dbfread.
#include "store/store.h"
#include "support/faulty_fs.h"
#include "support/keys_csv.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The pointer is into the string itself and is good only as long as the string lives; a temporary
// lasts until the end of the call it is passed in.
const std::uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

struct row {
    std::string key;
    std::int32_t recno;
    bool deleted;
    std::string data; // the 72 data bytes
    // Equal keys are ordered by record number, the order the index is expected to give them in.
    // The deleted mark and the data take no part.
    bool operator<(const row &o) const { return std::tie(key, recno) < std::tie(o.key, o.recno); }
};

// The rows of a fixture's .keys.csv, in index order.
std::vector<row> csv_rows(const std::string &name) {
    std::vector<row> out;
    for (const keys_row &r : keys_csv_read(fixture(name + ".keys.csv")))
        out.push_back({r.key, r.recno, r.deleted, r.data});
    return out;
}

std::string pad(const std::string &s, std::size_t w) {
    // Gives exactly w characters: shorter text is filled with blanks, longer text is cut.
    return (s + std::string(w, ' ')).substr(0, w);
}

// A calendar record: date, begin, end, text (40), extension file (14), colour (2).
std::string record(const std::string &date, const std::string &begin, const std::string &text) {
    // An hour is used as the end time too, while a begin of letters such as TASK gets a blank end.
    // The widths 8 + 4 + 4 + 40 + 14 + 2 make the 72 data bytes, the first 12 of which are the
    // index key.
    return date + begin + (begin[0] >= '0' && begin[0] <= '9' ? begin : std::string("    ")) +
           pad(text, 40) + pad("", 14) + pad("", 2);
}

bool tools_present() {
    if (shared_tools_present())
        return true;
    // Missing checkers are normally no failure and the caller goes without them. With
    // QV_REQUIRE_TOOLS set they are one, so that a run meant to have them cannot pass unchecked.
    if (std::getenv("QV_REQUIRE_TOOLS"))
        ADD_FAILURE() << "the checkers of " << QV_SHARED_TOOLS << " are required but missing";
    return false;
}

int run_tool(const std::string &args, std::string *out) {
    // The error output is joined to the normal one, so a failed check shows its reason in the
    // test's message.
    return run_command("python3 " + std::string(QV_SHARED_TOOLS) + "/" + args + " 2>&1", out);
}

class Interop : public ::testing::Test {
  protected:
    // Must stay ahead of the two paths, which are built from it: members are initialised in the
    // order they are declared.
    temp_dir dir;
    std::string dbf_path = dir.file("t.dbf"), ndx_path = dir.file("t.ndx");
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;

    // An assertion may leave a test with its files open, and the tables of open files outlast the
    // test. The faults go first, so that the closing does not run into them.
    void TearDown() override {
        faulty_fs_remove();
        ndx_close_all();
        for (dbf_file &f : dbf_table)
            if (f.state)
                dbf_close(&f);
    }
    // Works on copies, since the tests add to the pair and the fixtures must stay as they were
    // made.
    void open_copy(const std::string &name) {
        copy_file(fixture(name + ".dbf"), dbf_path);
        copy_file(fixture(name + ".ndx"), ndx_path);
        open_pair();
    }
    void open_pair() {
        ASSERT_EQ(dbf_open(dbf_path.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(ndx_path.c_str(), &x), DB_OK);
    }
    void close_pair() {
        ASSERT_EQ(ndx_close(x), DB_OK);
        ASSERT_EQ(dbf_close(d), DB_OK);
    }
    // Reads the whole pair through dbf_read_next, the key and number from ndx_current.
    std::vector<row> read_all() {
        std::vector<row> out;
        std::uint8_t data[512], del = 0, key[NDX_MAX_KEY];
        std::int32_t recno = 0;
        EXPECT_EQ(ndx_rewind(x), DB_OK);
        int r;
        while ((r = dbf_read_next(d, x, data, sizeof data, &del)) == DB_OK) {
            // dbf_read_next moves the index and reads the record it names; ndx_current then tells
            // the key and number of that same position, without moving on.
            EXPECT_EQ(ndx_current(x, key, sizeof key, &recno), DB_OK);
            out.push_back({std::string(reinterpret_cast<char *>(key), 12), recno, del != 0,
                           std::string(reinterpret_cast<char *>(data), 72)});
        }
        // An index without keys ends with DB_EMPTY at the first read, one with keys with DB_EOF
        // after the last; another result means the reading broke off.
        EXPECT_EQ(r, out.empty() ? DB_EMPTY : DB_EOF);
        return out;
    }
    // Appends a record and indexes it, as the calendar does.
    row append(const std::string &rec) {
        std::int32_t n = 0;
        EXPECT_EQ(dbf_count(d, &n), DB_OK);
        // The caller names the number of the new record, which must be the count plus one: 1 in an
        // empty file. The record goes in before its key, so the index does not name a record that
        // is not there yet.
        EXPECT_EQ(dbf_append(d, n + 1, bytes(rec), rec.size()), DB_OK);
        EXPECT_EQ(ndx_add(x, bytes(rec.substr(0, 12)), rec.substr(0, 12).size(), n + 1), DB_OK);
        return {rec.substr(0, 12), n + 1, false, rec};
    }
};

void expect_rows(const std::vector<row> &got, const std::vector<row> &want) {
    // Checked first because the loop indexes both lists by the length of got.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].key, want[i].key) << "row " << i;
        ASSERT_EQ(got[i].recno, want[i].recno) << "row " << i;
        ASSERT_EQ(got[i].deleted, want[i].deleted) << "row " << i;
        ASSERT_EQ(got[i].data, want[i].data) << "row " << i;
    }
}

TEST_F(Interop, FixturePairsReadInTheirListedOrder) {
    for (const char *name : {"empty", "small", "random5k", "sorted3k"}) {
        SCOPED_TRACE(name);
        open_copy(name);
        expect_rows(read_all(), csv_rows(name));
        close_pair();
        // Compared after the close, so that a write put off until then would show too: reading
        // must leave the index byte for byte as it was.
        EXPECT_EQ(read_file(ndx_path), read_file(fixture(std::string(name) + ".ndx")));
    }
}

TEST_F(Interop, ReadNextFailures) {
    open_copy("small");
    std::uint8_t data[128], del;
    // These two are marked as open but were not given out by an open call. The mark alone must not
    // be enough: a bad database handle gives 2301, a bad index handle 2302.
    dbf_file foreign_d{};
    foreign_d.state = DBF_OPEN;
    ndx_file foreign_x{};
    foreign_x.in_use = 1;
    struct bad_case {
        dbf_file *d;
        ndx_file *x;
        std::uint16_t code;
    } cases[] = {
        {nullptr, x, 2301}, {&foreign_d, x, 2301}, {d, nullptr, 2302}, {d, &foreign_x, 2302}};
    for (const bad_case &c : cases) {
        db_error = 0;
        EXPECT_EQ(dbf_read_next(c.d, c.x, data, sizeof data, &del), DB_FAIL);
        EXPECT_EQ(db_error, c.code);
    }
    // The index result passed on unchanged, then a failing read of the database file.
    ASSERT_EQ(ndx_find(x, bytes("199002281600"), 12, nullptr), DB_OK);
    EXPECT_EQ(dbf_read_next(d, x, data, sizeof data, &del), DB_EOF);
    EXPECT_EQ(db_error, 2010);
    ASSERT_EQ(ndx_rewind(x), DB_OK);
    {
        // The fault lasts only for this block; the close after it works on sound file calls again.
        faulty_fs_scope faults;
        faulty_fail_seek(2); // the first leaf, then the record
        EXPECT_EQ(dbf_read_next(d, x, data, sizeof data, &del), DB_FAIL);
        EXPECT_EQ(db_error, 402);
    }
    close_pair();
    // An index that names records the database does not hold.
    copy_file(fixture("empty.dbf"), dbf_path);
    // The index is still that of the small pair, now beside an empty database: its first key names
    // a record past the count, which must give DB_BADREC.
    open_pair();
    EXPECT_EQ(dbf_read_next(d, x, data, sizeof data, &del), DB_BADREC);
    EXPECT_EQ(db_error, 401);
    close_pair();
}

// Adds records to copies of the fixtures: keys equal to listed ones (first, last and
// middle of each run of equal keys) and new ones; after a reopen everything reads in order.
TEST_F(Interop, EngineGoesOnAddingToFixtures) {
    for (const char *name : {"empty", "small", "random5k", "sorted3k"}) {
        SCOPED_TRACE(name);
        open_copy(name);
        std::vector<row> want = csv_rows(name);
        // Repeated keys are drawn from the fixture's own rows, not from the ones added, so the
        // engine inserts into runs of equal keys the other library wrote.
        std::vector<row> old = want;
        std::mt19937 rng(7);
        for (int i = 0; i < 600; ++i) {
            std::string key;
            // Even turns repeat a listed key and odd ones make a new one; the empty fixture has
            // none to repeat, so its keys are made new each time.
            if (!old.empty() && i % 2 == 0) {
                key = old[rng() % old.size()].key;
            } else {
                char buf[16];
                // Twelve digits: a year from 1989 to 1993, a day up to 28 so that it exists in any
                // month, and a quarter of an hour. The order in which the rng calls are made is
                // left to the compiler, so do not rely on particular keys.
                std::snprintf(
                    buf, sizeof buf, "%04u%02u%02u%02u%02u",
                    1989 + static_cast<unsigned>(rng() % 5), 1 + static_cast<unsigned>(rng() % 12),
                    1 + static_cast<unsigned>(rng() % 28), static_cast<unsigned>(rng() % 24),
                    15 * static_cast<unsigned>(rng() % 4));
                key = buf;
            }
            want.push_back(
                append(record(key.substr(0, 8), key.substr(8, 4), "added " + std::to_string(i))));
        }
        // Added records have higher numbers than the listed ones, so this puts them behind the
        // older records of the same key.
        std::sort(want.begin(), want.end());
        expect_rows(read_all(), want);
        close_pair();
        open_pair();
        expect_rows(read_all(), want);
        close_pair();
        // Runs after the close, because the checker reads the files by their paths. Without the
        // tools the comparisons above still count.
        if (tools_present()) {
            std::string out;
            EXPECT_EQ(run_tool("ndxcheck.py --calendar --dbf " + dbf_path + " " + ndx_path, &out),
                      0)
                << out;
        }
    }
}

// 12,000 calendar-like records with many equal keys, filled by the engine from the empty pair.
class EngineFilledPair : public Interop {
  protected:
    std::vector<row> want;
    // Leaves the pair closed and want sorted in index order, so a test either opens the pair
    // itself or hands the paths to another program.
    void SetUp() override {
        copy_file(fixture("empty.dbf"), dbf_path);
        copy_file(fixture("empty.ndx"), ndx_path);
        open_pair();
        std::mt19937 rng(20240305);
        for (int i = 0; i < 12000; ++i) {
            char date[12], begin[8];
            unsigned day = static_cast<unsigned>(rng() % 730);
            // Any day from 0 to 729 gives a valid date, though not the real calendar day. Day 400
            // gives year 1995 + 1, month 1 + 35 / 31 = 2 and day 1 + 400 % 28 = 9: 19960209.
            std::snprintf(date, sizeof date, "%04u%02u%02u", 1995 + day / 365,
                          1 + day % 365 / 31 % 12, 1 + day % 28);
            // About one record in ten is TAGS and one in ten TASK; the others begin on a full hour
            // from 0600 to 2300. So few begins over two years of dates make many keys equal.
            unsigned kind = static_cast<unsigned>(rng() % 10);
            if (kind == 0)
                std::snprintf(begin, sizeof begin, "TAGS");
            else if (kind == 1)
                std::snprintf(begin, sizeof begin, "TASK");
            else
                std::snprintf(begin, sizeof begin, "%02u00", 6 + static_cast<unsigned>(rng() % 18));
            want.push_back(append(record(date, begin, "Event " + std::to_string(i))));
        }
        close_pair();
        std::sort(want.begin(), want.end());
    }
};

TEST_F(EngineFilledPair, ReadsBackInOrder) {
    open_pair();
    std::vector<row> got = read_all();
    expect_rows(got, want);
    std::size_t equal = 0;
    // In index order equal keys are neighbours. The count makes sure the data really has the long
    // share of repeats this pair is meant to test.
    for (std::size_t i = 1; i < got.size(); ++i)
        equal += got[i].key == got[i - 1].key;
    EXPECT_GT(equal, 1000u);
    close_pair();
}

TEST_F(EngineFilledPair, PassesTheIndependentCheckers) {
    QV_NEED_TOOL(tools_present(), std::string("the checkers of ") + QV_SHARED_TOOLS);
    std::string out;
    EXPECT_EQ(run_tool("ndxcheck.py --calendar --dbf " + dbf_path + " " + ndx_path, &out), 0)
        << out;
    std::size_t at = out.find("levels=");
    // Must come before the number is read 7 characters on, past the word itself. At least three
    // levels are asked for, so that the checkers have judged a tree and not a block or two.
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::stoi(out.substr(at + 7)), 3) << out;
    EXPECT_EQ(run_tool("dbfcheck.py --calendar " + dbf_path, &out), 0) << out;
}

TEST_F(EngineFilledPair, DbfreadReadsEveryRecord) {
    std::string out;
    QV_NEED_TOOL(dbfread_present(), "python3-dbfread");
    std::string script =
        "import sys, dbfread\n"
        "t = dbfread.DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict')\n"
        "n = 0\n"
        "for r in t:\n"
        "    n += 1\n"
        "    last = r['DATE'] + r['BEGIN'] + '|' + r['TEXT']\n"
        "print(n, len(t.deleted), last)\n";
    write_file(dir.file("read.py"), script);
    ASSERT_EQ(
        run_command("/usr/bin/python3 " + dir.file("read.py") + " " + dbf_path + " 2>&1", &out), 0)
        << out;
    const row *last = nullptr;
    // want is sorted by key, so the record added last has to be looked for by its number. dbfread
    // goes through the file in record order, and its last one is number 12000, whose text counts
    // from 0: Event 11999.
    for (const row &r : want)
        if (r.recno == 12000)
            last = &r;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(out, "12000 0 " + last->key + "|Event 11999\n");
}

} // namespace

// Database file interoperability: the fixtures made by another xBase library read back
// record for record, and files this engine filled pass the independent checker and
// Debian's dbfread.
#include "platform/platform.h"
#include "store/store.h"
#include "support/dbf_bytes.h"
#include "support/faulty_fs.h"
#include "support/keys_csv.h"
#include "support/tempdir.h"
#include "support/today.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The deletion flag is kept apart from the data because dbf_read also hands the two back
// separately, so each can be compared on its own.
struct csv_record {
    bool deleted;
    std::string data; // the six fields as stored, concatenated
};

// The fixture's records by record number.
std::map<int, csv_record> load_keys(const std::string &path) {
    // If a record number came twice, the later row would replace the earlier one and the map would
    // hold fewer entries than the file has rows.
    std::map<int, csv_record> recs;
    for (const keys_row &r : keys_csv_read(path))
        recs[r.recno] = {r.deleted, r.data};
    return recs;
}

plat_date fixed_today() {
    // This date has to agree with the 2024-03-05 that the dbfread test expects, because closing a
    // file that was written to stores today's date in its header.
    return {2024, 3, 5};
}

// TearDown runs before the members are destroyed, so a file left open by a failed ASSERT is closed
// while the directory and the fixed date still exist.
class DbfInterop : public ::testing::Test {
  protected:
    temp_dir dir;
    today_scope today{fixed_today()};
    void TearDown() override {
        faulty_fs_remove();
        dbf_close_all();
    }
};

TEST_F(DbfInterop, ReadsEveryFixtureRecordWithItsDeletionFlag) {
    struct {
        const char *name;
        int records;
        int deleted;
    } cases[] = {{"empty", 0, 0}, {"small", 30, 0}, {"random5k", 5000, 60}, {"sorted3k", 3000, 0}};
    for (const auto &c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".dbf");
        copy_file(fixture(std::string(c.name) + ".dbf"), path);
        const auto want = load_keys(fixture(std::string(c.name) + ".keys.csv"));
        // Together with want.at(n) below, which throws on an unknown number, this shows that the
        // fixture's numbers run from 1 to the count without gaps.
        ASSERT_EQ(want.size(), static_cast<std::size_t>(c.records)) << c.name;
        dbf_file *h = nullptr;
        ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK) << c.name;
        std::int32_t count = -1;
        ASSERT_EQ(dbf_count(h, &count), DB_OK);
        ASSERT_EQ(count, c.records) << c.name;
        // Installed after the open, so that reading the header doesn't count among the reads
        // checked below.
        faulty_fs_scope faults;
        int deleted = 0;
        for (int n = 1; n <= count; ++n) {
            std::uint8_t data[72];
            // The start value 9 is neither 0 nor 1, so a read that left the flag alone would fail
            // the comparison.
            std::uint8_t del = 9;
            ASSERT_EQ(dbf_read(h, n, data, sizeof data, &del), DB_OK) << c.name << " " << n;
            const auto &w = want.at(n);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 72), w.data)
                << c.name << " " << n;
            EXPECT_EQ(del, w.deleted ? 1 : 0) << c.name << " " << n;
            deleted += del;
        }
        EXPECT_EQ(deleted, c.deleted) << c.name;
        // In file order the disk is read once per buffer of 14 records.
        EXPECT_EQ(faulty_counts().read, (c.records + 13) / 14) << c.name;
        EXPECT_EQ(dbf_close(h), DB_OK);
        EXPECT_EQ(faulty_counts().write, 0) << c.name;
    }
}

// Fills a copy of a fixture the way the calendar does: appends, rewrites and deletions.
std::string fill_calendar(const temp_dir &dir, const char *fixture_name, int appends) {
    const std::string path = dir.file(std::string("filled-") + fixture_name + ".dbf");
    copy_file(fixture(std::string(fixture_name) + ".dbf"), path);
    dbf_file *h = nullptr;
    EXPECT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    for (int i = 1; i <= appends; ++i) {
        std::int32_t next = 0;
        // An append must name the record number right after the current count, and that count
        // includes appended records still waiting in the buffer.
        EXPECT_EQ(dbf_count(h, &next), DB_OK);
        const std::string rec = dbf_calendar_data(i);
        EXPECT_EQ(
            dbf_append(h, next + 1, reinterpret_cast<const std::uint8_t *>(rec.data()), rec.size()),
            DB_OK);
        // The mark goes on the record three before the newest. Starting from an empty file with 40
        // appends, these are records 4, 11, 18, 25 and 32.
        if (i % 7 == 0) {
            EXPECT_EQ(dbf_delete(h, next + 1 - 3), DB_OK);
        }
        // The rewrite hits the middle of the file, from an empty start records 5, 11 and 16.
        // Record 11 was deleted at i = 14 and comes back to life at i = 22, because a write clears
        // the mark, so four deleted records remain.
        if (i % 11 == 0) {
            const std::string again = dbf_calendar_data(1000 + i);
            EXPECT_EQ(dbf_write(h, (next + 1) / 2,
                                reinterpret_cast<const std::uint8_t *>(again.data()), again.size()),
                      DB_OK);
        }
    }
    EXPECT_EQ(dbf_close(h), DB_OK);
    return path;
}

TEST_F(DbfInterop, FilledFilesPassTheIndependentChecker) {
    const std::string tools = QV_SHARED_TOOLS;
    QV_NEED_TOOL(shared_tools_present(), "the checkers of " + tools);
    for (const char *name : {"empty", "small", "random5k"}) {
        const std::string path = fill_calendar(dir, name, 40);
        std::string out;
        int rc =
            run_command("python3 '" + tools + "/dbfcheck.py' --calendar '" + path + "' 2>&1", &out);
        EXPECT_EQ(rc, 0) << name << ":\n" << out;
    }
}

TEST_F(DbfInterop, DebianDbfreadReadsEveryRecord) {
    QV_NEED_TOOL(dbfread_present(), "Debian's python3-dbfread");
    const std::string path = fill_calendar(dir, "empty", 40);

    // What the file must hold, read back through the engine itself.
    dbf_file *h = nullptr;
    ASSERT_EQ(dbf_open(path.c_str(), &h), DB_OK);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(h, &count), DB_OK);
    ASSERT_EQ(count, 40);
    std::string live, deleted;
    const int widths[] = {8, 4, 4, 40, 14, 2};
    for (int n = 1; n <= count; ++n) {
        std::uint8_t data[72];
        std::uint8_t del = 0;
        ASSERT_EQ(dbf_read(h, n, data, sizeof data, &del), DB_OK);
        std::string line;
        int at = 0;
        for (int w : widths) {
            std::string f(reinterpret_cast<char *>(data) + at, static_cast<std::size_t>(w));
            // For a field of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the
            // whole field is erased.
            f.erase(f.find_last_not_of(' ') + 1);
            line += (at ? "|" : "") + f;
            at += w;
        }
        (del ? deleted : live) += line + "\n";
    }
    ASSERT_EQ(dbf_close(h), DB_OK);
    // Without a deleted record the second half of the comparison would prove nothing.
    ASSERT_FALSE(deleted.empty());

    const std::string script = dir.file("dump.py");
    // load=True makes dbfread hold the live and the deleted records as lists, so the script can
    // print their lengths first.
    write_file(script, "import sys\n"
                       "from dbfread import DBF\n"
                       "t = DBF(sys.argv[1], load=True)\n"
                       "print(t.date.isoformat())\n"
                       "for part in (t.records, t.deleted):\n"
                       "    print(len(part))\n"
                       "    for r in part:\n"
                       "        print('|'.join(r[k] for k in\n"
                       "              ('DATE', 'BEGIN', 'END', 'TEXT', 'EXT_FILE', 'COLOR')))\n");
    std::string out;
    ASSERT_EQ(run_command("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1", &out), 0) << out;
    auto lines = [](const std::string &s) { return std::count(s.begin(), s.end(), '\n'); };
    std::ostringstream want;
    // The order must match the script's output: date, live count, live rows, deleted count,
    // deleted rows. Each record added one newline, so counting lines counts records, here 36 and
    // 4.
    want << "2024-03-05\n" << lines(live) << "\n" << live << lines(deleted) << "\n" << deleted;
    EXPECT_EQ(out, want.str());
}

} // namespace

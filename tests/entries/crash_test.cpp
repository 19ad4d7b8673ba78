// Power cuts during a run of calendar commands, made as SQLite's crash tests make them:
// for every N the first N changes reach the (in-memory) disk and every later one is
// lost, in four ways of losing what the last syncs had not covered. A fresh start must
// then find every command that committed before the cut exactly, the one that was
// running wholly or not at all, and a sound pair without rebuilding the index; the
// independent checker agrees on every distinct pair when it is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entries/entries.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/mem_fs.h"
#include "support/tempdir.h"

namespace {

const char *const DBF = "cal.cal";
const char *const NDX = "cal.loc";
const char *const LCK = "cal.lck";

// Dates in ascending order with the index of the key.
std::string date_of(int i) {
    char d[16];
    std::snprintf(d, sizeof d, "%04d%02d%02d", 1990 + i / 300, i / 25 % 12 + 1, i % 25 + 1);
    return d;
}

struct record {
    bool deleted;
    std::string data;
    bool operator==(const record &o) const = default;
};
using model = std::vector<record>;

// 97 events under a three-level tree whose rightmost path is full at every level: the
// root and its last branch hold 25 items, the last leaf 25 keys; every other branch has
// two leaves of one key. The next key above them all splits a leaf, a branch and the root.
void base_pair(std::string *dbf, std::string *ndx, model *m) {
    std::vector<ndx_block_def> blocks(99);
    std::uint32_t next_leaf = 27;
    int k = 0;
    std::vector<std::string> recs;
    for (int b = 0; b < 25; ++b) {
        ndx_block_def &branch = blocks[1 + b];
        int leaves = b < 24 ? 2 : 25;
        for (int l = 0; l < leaves; ++l) {
            std::uint32_t leaf = next_leaf++;
            int keys = b == 24 && l == 24 ? 25 : 1;
            for (int i = 0; i < keys; ++i, ++k) {
                std::string data =
                    cal_data(date_of(k), "0900", "1000", "Event " + std::to_string(k));
                recs.push_back(" " + data);
                m->push_back({false, data});
                blocks[leaf - 1].items.push_back(
                    {0, static_cast<std::uint32_t>(k + 1), data.substr(0, 12)});
            }
            const ndx_item_def &last = blocks[leaf - 1].items.back();
            branch.items.push_back({leaf, last.recno, l + 1 < leaves ? last.key : ""});
        }
        const ndx_item_def &top = blocks[blocks[1 + b].items.back().child - 1].items.back();
        blocks[0].items.push_back(
            {static_cast<std::uint32_t>(2 + b), top.recno, b < 24 ? top.key : ""});
    }
    *dbf = cal_dbf_image(recs);
    *ndx = cal_ndx_image(1, blocks);
}

void put_entry(const std::string &data) {
    auto field = [&](char *dst, std::size_t size, int off, int w) {
        std::snprintf(
            dst, size, "%s",
            data.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(w)).c_str());
    };
    field(ent_cur.date, sizeof ent_cur.date, 0, 8);
    field(ent_cur.begin, sizeof ent_cur.begin, 8, 4);
    field(ent_cur.end, sizeof ent_cur.end, 12, 4);
    field(ent_cur.text, sizeof ent_cur.text, 16, 40);
    field(ent_cur.ext_file, sizeof ent_cur.ext_file, 56, 14);
    field(ent_cur.color, sizeof ent_cur.color, 70, 2);
}

// The steps of the commands, on the calendar and on the model alike.
void add(model &m, const std::string &data) {
    put_entry(data);
    ent_write(0);
    m.push_back({false, data});
}
void cancel(model &m, int recno) {
    ent_recno = recno;
    ent_delete();
    m[static_cast<std::size_t>(recno - 1)].deleted = true;
}
void edit(model &m, int recno, const std::string &data) {
    put_entry(data);
    ent_write(recno);
    m[static_cast<std::size_t>(recno - 1)] = {false, data};
}

struct command {
    const char *what;
    std::function<void(model &)> steps;
};

const std::vector<command> &commands() {
    static const std::vector<command> list = {
        {"append above every key: leaf, branch and root split",
         [](model &m) { add(m, cal_data(date_of(97), "0900", "1000", "Splits")); }},
        {"append", [](model &m) { add(m, cal_data(date_of(98), "0800", "0900", "Next")); }},
        {"cancel", [](model &m) { cancel(m, 5); }},
        {"task changed: old one deleted, new one appended",
         [](model &m) {
             cancel(m, 50);
             add(m, cal_data(date_of(10), "TASK", "TASK", "Task"));
         }},
        {"edit", [](model &m) { edit(m, 20, cal_data(date_of(19), "0900", "1000", "Edited")); }},
        {"reschedule: new one appended, old one deleted",
         [](model &m) {
             add(m, cal_data(date_of(3), "1400", "1500", "Moved"));
             cancel(m, 4);
         }},
        {"fourteen appends past the record buffer",
         [](model &m) {
             for (int j = 0; j < 14; ++j)
                 add(m, cal_data(date_of(99 + j), "1100", "1200", "Run " + std::to_string(j)));
         }},
        {"append below every key",
         [](model &m) { add(m, cal_data("19891231", "0800", "0900", "First")); }},
        {"cancel and append in the middle",
         [](model &m) {
             cancel(m, 60);
             add(m, cal_data(date_of(40), "1000", "1100", "Middle"));
         }},
    };
    return list;
}

plat_date fixed_today() {
    return {1990, 6, 1};
}

// Runs every command in one session until the cut; gives the models after each command
// (when asked) and the number that committed before the cut.
int run_session(const model &base, std::vector<model> *models) {
    std::int32_t holder = 0;
    db_recovery rec;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    EXPECT_EQ(db_lock(LCK, &holder), DB_OK);
    EXPECT_EQ(db_recover(DBF, NDX, &cal_layout, false, &rec), DB_OK);
    EXPECT_EQ(dbf_open(DBF, &d), DB_OK);
    EXPECT_EQ(ndx_open(NDX, &x), DB_OK);
    EXPECT_EQ(db_attach(d, x), DB_OK);
    ent_dbf = d;
    ent_ndx = x;
    model m = base;
    int committed = 0;
    for (const command &c : commands()) {
        c.steps(m);
        int r = ent_commit();
        if (models)
            models->push_back(m);
        if (mem_fs_was_cut())
            break;
        EXPECT_EQ(r, DB_OK) << c.what << ": db_error " << db_error;
        ++committed;
    }
    db_close_pair(d, x);
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    return committed;
}

// What a fresh start finds: the recovery, then every record and every key.
struct found {
    db_recovery rec;
    model records;
    std::vector<std::pair<std::string, std::int32_t>> keys;
};

found fresh_start() {
    found f;
    std::int32_t holder = 0;
    EXPECT_EQ(db_lock(LCK, &holder), DB_OK);
    EXPECT_EQ(db_recover(DBF, NDX, &cal_layout, false, &f.rec), DB_OK) << db_error;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (dbf_open(DBF, &d) != DB_OK || ndx_open(NDX, &x) != DB_OK) {
        ADD_FAILURE() << "the pair does not open after the recovery: " << db_error;
        return f;
    }
    std::int32_t count = 0;
    dbf_count(d, &count);
    for (std::int32_t n = 1; n <= count; ++n) {
        std::uint8_t data[ENT_DATA], deleted = 0;
        EXPECT_EQ(dbf_read(d, n, data, sizeof data, &deleted), DB_OK);
        f.records.push_back({deleted != 0, std::string(reinterpret_cast<char *>(data), ENT_DATA)});
    }
    std::uint8_t key[NDX_MAX_KEY];
    std::int32_t recno = 0;
    int r;
    while ((r = ndx_next(x, key, sizeof key, &recno)) == DB_OK)
        f.keys.emplace_back(std::string(reinterpret_cast<char *>(key), ENT_KEY), recno);
    EXPECT_EQ(r, DB_EOF) << "the index walk stopped with " << db_error;
    ndx_close(x);
    dbf_close(d);
    db_unlock();
    return f;
}

// Every record's key (deleted ones too) with its number, in index order.
std::vector<std::pair<std::string, std::int32_t>> keys_of(const model &m) {
    std::vector<std::pair<std::string, std::int32_t>> k;
    for (std::size_t i = 0; i < m.size(); ++i)
        k.emplace_back(m[i].data.substr(0, ENT_KEY), static_cast<std::int32_t>(i + 1));
    std::sort(k.begin(), k.end());
    return k;
}

bool keep_all(const std::string &) {
    return true;
}
bool keep_none(const std::string &) {
    return false;
}
bool lose_lock_file(const std::string &p) {
    return p != LCK;
}
bool lose_data_files(const std::string &p) {
    return p == LCK;
}

class Crash : public ::testing::Test {
  protected:
    void SetUp() override {
        plat_today_hook = fixed_today;
        mem_fs_install();
    }
    void TearDown() override { mem_fs_remove(); }
};

TEST_F(Crash, EveryCutKeepsTheCommittedCommandsAndAllOrNothingOfTheRunningOne) {
    std::string dbf, ndx;
    model base;
    base_pair(&dbf, &ndx, &base);

    // Once without a cut: the models after each command, and how many changes there are.
    mem_fs_put(DBF, dbf);
    mem_fs_put(NDX, ndx);
    std::vector<model> models{base};
    long start = mem_fs_changes();
    ASSERT_EQ(run_session(base, &models), static_cast<int>(commands().size()));
    long total = mem_fs_changes() - start;
    db_lock_look lock;
    ASSERT_EQ(db_peek_lock(LCK, &lock), DB_OK);
    ASSERT_TRUE(lock.valid && !lock.owed && !lock.hot) << "a clean close leaves the lock clean";
    // The first command split the last leaf (new block 100), its branch (101) and the
    // root (102, under the new root 103).
    EXPECT_EQ(ndx_u32(mem_fs_get(NDX), 0), 103u);
    found clean = fresh_start();
    EXPECT_EQ(clean.records, models.back());
    EXPECT_EQ(clean.keys, keys_of(models.back()));

    struct variant {
        const char *what;
        bool (*keep_unsynced)(const std::string &);
    } variants[] = {{"every change before the cut kept", keep_all},
                    {"unsynced changes lost", keep_none},
                    {"unsynced changes of the lock file lost", lose_lock_file},
                    {"unsynced changes of the calendar files lost", lose_data_files}};
    temp_dir dir;
    std::set<std::string> checked;
    int pairs_checked = 0;
    const bool tools = std::filesystem::exists(std::string(QV_SHARED_TOOLS) + "/ndxcheck.py");
    for (long n = 0; n <= total; ++n) {
        for (const variant &v : variants) {
            SCOPED_TRACE(std::string(v.what) + ", cut after change " + std::to_string(n));
            mem_fs_install();
            mem_fs_put(DBF, dbf);
            mem_fs_put(NDX, ndx);
            mem_fs_cut_after(n);
            std::size_t c = static_cast<std::size_t>(run_session(base, nullptr));
            mem_fs_restart(v.keep_unsynced);
            found f = fresh_start();
            EXPECT_FALSE(f.rec.rebuilt) << "the journal alone must restore a sound pair";
            bool before = f.records == models[c];
            bool after = c + 1 < models.size() && f.records == models[c + 1];
            EXPECT_TRUE(before || after)
                << c << " commands committed; the pair holds " << f.records.size() << " records";
            EXPECT_EQ(f.keys, keys_of(f.records));
            db_check_report r;
            ASSERT_EQ(db_check(DBF, NDX, &r), DB_OK);
            EXPECT_TRUE(db_check_clean(&r));
            std::string pair = mem_fs_get(DBF) + mem_fs_get(NDX);
            if (tools && checked.insert(pair).second) {
                write_file(dir.file("c.cal"), mem_fs_get(DBF));
                write_file(dir.file("c.loc"), mem_fs_get(NDX));
                std::string out;
                EXPECT_EQ(run_command("python3 " + std::string(QV_SHARED_TOOLS) +
                                          "/ndxcheck.py --calendar --dbf " + dir.file("c.cal") +
                                          " " + dir.file("c.loc") + " 2>&1",
                                      &out),
                          0)
                    << out;
                ++pairs_checked;
            }
        }
    }
    if (!tools)
        GTEST_SKIP() << "every cut passed; no checker at " << QV_SHARED_TOOLS;
    EXPECT_GT(pairs_checked, static_cast<int>(commands().size()));
}

} // namespace

// A table attached beside the pair (the calendar's identity table) shares the pair's
// journal: a power cut at any point of a commit that changes all three files leaves
// all three as before it or all three as after it; so does a failed commit; and a
// change may save more pieces than the journal's reserve holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/mem_fs.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

namespace {

const char *const DBF = "cal.cal";
const char *const NDX = "cal.loc";
const char *const LCK = "cal.lck";
const char *const TAB = "cal.uid";

plat_date fixed_today() {
    return {1990, 6, 1};
}

std::string row(int recno, const std::string &uid) {
    char data[CAL_UID_DATA_LEN];
    cal_uid_row(recno, uid.c_str(), "", data);
    return std::string(data, sizeof data);
}

std::string event(int i) {
    char date[16];
    std::snprintf(date, sizeof date, "1990%02d%02d", 1 + i % 12, 1 + i % 28);
    return cal_data(date, "0900", "1000", "Event " + std::to_string(i));
}

// What the three files hold: each record with its mark, in record order.
struct state {
    std::vector<std::string> records, rows;
    bool operator==(const state &o) const = default;
};

std::vector<std::string> read_all(dbf_file *d, std::size_t len) {
    std::vector<std::string> v;
    std::int32_t n = 0;
    EXPECT_EQ(dbf_count(d, &n), DB_OK);
    std::vector<std::uint8_t> data(len);
    for (std::int32_t r = 1; r <= n; ++r) {
        std::uint8_t mark = 0;
        EXPECT_EQ(dbf_read(d, r, data.data(), len, &mark), DB_OK);
        v.push_back((mark ? "*" : " ") + std::string(data.begin(), data.end()));
    }
    return v;
}

// The calendar of records events and a table of rows rows, in the in-memory files (or,
// with on_disk, in the current directory).
void base_files(int records, int rows, bool on_disk = false) {
    std::vector<std::string> recs;
    for (int i = 0; i < records; ++i)
        recs.push_back(" " + event(i));
    auto put = on_disk ? [](const std::string &p, const std::string &b) { write_file(p, b); }
                       : [](const std::string &p, const std::string &b) { mem_fs_put(p, b); };
    put(DBF, cal_dbf_image(recs));
    put(NDX, read_file(fixture("empty.ndx")));
    std::string data;
    for (int r = 0; r < rows; ++r)
        data += row(r, r == 0 ? std::string(CAL_ID_LEN, 'a') : "row " + std::to_string(r));
    ASSERT_EQ(dbf_create(TAB, cal_uid_fields, CAL_UID_FIELDS,
                         reinterpret_cast<const std::uint8_t *>(data.data()), rows),
              DB_OK);
}

struct session {
    dbf_file *d = nullptr, *t = nullptr;
    ndx_file *x = nullptr;
    // Lock, recovery, the pair and the table attached, as ra3 and qv open them.
    bool open() {
        std::int32_t holder = 0;
        db_recovery rec;
        return db_lock(LCK, &holder) == DB_OK &&
               db_recover(DBF, NDX, &cal_layout, false, &rec) == DB_OK &&
               dbf_open(DBF, &d) == DB_OK && ndx_open(NDX, &x) == DB_OK &&
               db_attach(d, x) == DB_OK && dbf_open(TAB, &t) == DB_OK &&
               db_attach_table(t, TAB) == DB_OK;
    }
    state now() { return {read_all(d, CAL_DATA_LEN), read_all(t, CAL_UID_DATA_LEN)}; }
    void close() {
        if (d && x)
            db_close_pair(d, x);
        if (t)
            dbf_close(t);
        db_unlock();
        d = t = nullptr;
        x = nullptr;
    }
};

// One change over all three files: a committed record and row rewritten, one of each
// deleted, one of each appended.
int change(session &s) {
    int r = DB_OK;
    auto ok = [&](int rc) {
        if (r == DB_OK)
            r = rc;
    };
    std::string e = event(99), u = row(1, "changed");
    ok(dbf_write(s.d, 2, reinterpret_cast<const std::uint8_t *>(e.data()), e.size()));
    ok(dbf_delete(s.d, 3));
    ok(dbf_append(s.d, 6, reinterpret_cast<const std::uint8_t *>(e.data()), e.size()));
    ok(dbf_write(s.t, 2, reinterpret_cast<const std::uint8_t *>(u.data()), u.size()));
    ok(dbf_delete(s.t, 3));
    u = row(7, "appended");
    ok(dbf_append(s.t, 4, reinterpret_cast<const std::uint8_t *>(u.data()), u.size()));
    ok(db_commit(s.d, s.x));
    return r;
}

// The states before and after a change run without a cut on fresh files, and the
// changes to the files it made.
struct run_whole {
    state before, after;
    long total = 0;
};
run_whole whole(int records, int rows, int (*change_fn)(session &)) {
    run_whole w;
    base_files(records, rows);
    session s;
    EXPECT_TRUE(s.open()) << db_error;
    w.before = s.now();
    long start = mem_fs_changes();
    EXPECT_EQ(change_fn(s), DB_OK) << db_error;
    w.total = mem_fs_changes() - start;
    w.after = s.now();
    s.close();
    return w;
}

// The change run on fresh files with the power cut after n changes, then a fresh start:
// what it finds.
state cut_run(int records, int rows, int (*change_fn)(session &), long n, bool keep) {
    mem_fs_remove();
    mem_fs_install();
    base_files(records, rows);
    session w;
    EXPECT_TRUE(w.open());
    mem_fs_cut_after(n);
    change_fn(w);
    w.close();
    mem_fs_restart(keep ? [](const std::string &) { return true; }
                        : [](const std::string &) { return false; });
    session r;
    EXPECT_TRUE(r.open()) << db_error;
    state found = r.now();
    r.close();
    return found;
}

int big_change(session &s) {
    std::string e = event(12345);
    for (int r = 1; r <= 7000; r += 7)
        if (dbf_write(s.d, r, reinterpret_cast<const std::uint8_t *>(e.data()), e.size()) != DB_OK)
            return DB_FAIL;
    return db_commit(s.d, s.x);
}

class Table : public ::testing::Test {
  protected:
    void SetUp() override {
        plat_today_hook = fixed_today;
        mem_fs_install();
    }
    void TearDown() override { mem_fs_remove(); }
};

TEST_F(Table, EveryPowerCutLeavesAllThreeBeforeOrAfter) {
    const run_whole w = whole(5, 3, change);
    ASSERT_NE(w.before, w.after);
    int saw_before = 0, saw_after = 0;
    for (long n = 0; n <= w.total; ++n) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE("cut after " + std::to_string(n) + (keep ? " (unsynced kept)" : ""));
            state found = cut_run(5, 3, change, n, keep);
            if (found == w.before)
                ++saw_before;
            else if (found == w.after)
                ++saw_after;
            else
                ADD_FAILURE() << "neither the state before nor the one after";
        }
    }
    EXPECT_GT(saw_before, 0);
    EXPECT_GT(saw_after, 0);
}

TEST_F(Table, FailedCommitUndoesTheTableToo) {
    mem_fs_remove();
    temp_dir dir;
    scoped_cwd in(dir.path);
    base_files(5, 3, true);
    session s;
    ASSERT_TRUE(s.open());
    const state before = s.now();
    {
        faulty_fs_scope faults;
        faulty_fail_sync(faulty_counts().sync + 1); // the commit's one sync fails
        EXPECT_NE(change(s), DB_OK);
    }
    EXPECT_EQ(s.now(), before);
    s.close();
    session again;
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.now(), before);
    again.close();
}

// 7000 records: every seventh rewritten touches a thousand pieces of the database, four
// times the journal's old limit; the change commits, and a cut half-way recovers.
TEST_F(Table, ChangeOfAThousandPiecesCommitsOrRecoversWhole) {
    const run_whole w = whole(7000, 1, big_change);
    EXPECT_NE(w.before, w.after);
    EXPECT_EQ(cut_run(7000, 1, big_change, w.total / 2, false), w.before);
}

} // namespace

// Commits of a pair under its lock: a change that fails at any write or sync (its own
// appends and splits, or the commit's) leaves both files and both control blocks as the
// last commit left them, and the same change commits afterwards; one writer per pair;
// recovery of what older sessions left; the quit request that ends a long walk.
#include "platform/platform.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

plat_date fixed_today() {
    return {1990, 6, 1};
}

// A lock file with a whole header that owes nothing: what a clean close leaves.
bool lock_clean(const std::string &path) {
    db_lock_look look;
    return db_peek_lock(path.c_str(), &look) == DB_OK && look.valid && !look.hot && !look.owed;
}

class Commit : public ::testing::Test {
  protected:
    temp_dir dir;
    std::string cal = dir.file("t.cal"), loc = dir.file("t.loc"), lck = dir.file("t.lck");
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;

    void SetUp() override { plat_today_hook = fixed_today; }
    void TearDown() override {
        faulty_fs_remove();
        if (d && x)
            db_close_pair(d, x);
        db_unlock();
    }
    // Lock, recover, open and attach, as ra3 does.
    void open_pair() {
        std::int32_t holder = 0;
        db_recovery rec;
        ASSERT_EQ(db_lock(lck.c_str(), &holder), DB_OK) << db_error;
        ASSERT_EQ(db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec), DB_OK)
            << db_error;
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK) << db_error;
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK) << db_error;
        ASSERT_EQ(db_attach(d, x), DB_OK);
    }
    // After another process's commit: the pair dropped unwritten and taken again, as ra3
    // does when it finds one.
    void take_anew() {
        ASSERT_EQ(db_drop_pair(d, x), DB_OK);
        d = nullptr;
        x = nullptr;
        db_recovery rec;
        ASSERT_EQ(db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec), DB_OK)
            << db_error;
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        ASSERT_EQ(db_attach(d, x), DB_OK);
    }
    void close_pair() {
        EXPECT_EQ(db_close_pair(d, x), DB_OK) << db_error;
        d = nullptr;
        x = nullptr;
    }
    // Appends events first..last with their keys; the first failing step's result.
    int add_events(int first, int last) {
        for (int i = first; i <= last; ++i) {
            int r = store_append(d, x, cal_spread_event(i));
            if (r != DB_OK)
                return r;
        }
        return DB_OK;
    }
    // The empty pair with events 1..20 committed, closed.
    void twenty_committed() {
        write_file(cal, read_file(fixture("empty.dbf")));
        write_file(loc, read_file(fixture("empty.ndx")));
        open_pair();
        ASSERT_EQ(add_events(1, 20), DB_OK);
        ASSERT_EQ(db_commit(d, x), DB_OK);
        close_pair();
    }
    // Every key in order with its record's key field: the pair is consistent.
    void expect_events(int count) {
        std::int32_t n = 0;
        ASSERT_EQ(dbf_count(d, &n), DB_OK);
        EXPECT_EQ(n, count);
        std::uint8_t key[NDX_MAX_KEY], data[72], del = 0;
        std::int32_t recno = 0;
        int keys = 0;
        ndx_rewind(x);
        while (ndx_next(x, key, sizeof key, &recno) == DB_OK) {
            ++keys;
            ASSERT_EQ(dbf_read(d, recno, data, sizeof data, &del), DB_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 12),
                      std::string(reinterpret_cast<char *>(key), 12));
        }
        EXPECT_EQ(keys, count);
    }
};

// Twenty events committed; the change appends fourteen more with their keys, so that
// the record run is written in the middle of it and leaves and the root split.
TEST_F(Commit, ChangeFailingAtAnyWriteOrSyncLeavesTheLastCommit) {
    twenty_committed();
    const std::string cal0 = read_file(cal), loc0 = read_file(loc);

    // The change is held in memory until its commit, which writes 11 times (the redo
    // record with the lock file's header, the readers' words, four pages of the database,
    // four of the index, the readers' words again) and syncs once, the lock file; a disk
    // that runs full at any of the first eight writes refuses a later one that would make
    // a file longer.
    struct fault {
        const char *what;
        void (*arrange)(int k);
        int os_error;
        int calls; // the calls it can fail
    } faults[] = {
        {"write cut short", [](int k) { faulty_short_write(k, 0); }, ENOSPC, 11},
        {"no space", [](int k) { faulty_fail_write(k, ENOSPC); }, ENOSPC, 11},
        {"write error", [](int k) { faulty_fail_write(k, EIO); }, EIO, 11},
        {"disk full from here on", [](int k) { faulty_disk_full_at(k); }, ENOSPC, 8},
        {"sync error", [](int k) { faulty_fail_sync(k, EIO); }, EIO, 1},
    };
    for (const fault &f : faults) {
        int failures = 0;
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(f.what) + " at call " + std::to_string(k));
            open_pair();
            std::uint32_t root = x->root, blocks = x->next_free;
            int r;
            bool fired;
            {
                faulty_fs_scope scope;
                f.arrange(k);
                r = add_events(21, 34);
                int c = db_commit(d, x);
                if (r == DB_OK)
                    r = c;
                else
                    EXPECT_EQ(c, r) << "the commit gives the change's own failure back";
                fired = faulty_counts().faults > 0;
            }
            if (!fired) {
                EXPECT_EQ(r, DB_OK);
                expect_events(34);
                close_pair();
                break;
            }
            ++failures;
            EXPECT_NE(r, DB_OK);
            EXPECT_EQ(db_os_error, f.os_error);
            EXPECT_EQ(read_file(cal), cal0);
            EXPECT_EQ(read_file(loc), loc0);
            EXPECT_EQ(d->record_count, 20);
            EXPECT_EQ(d->header_count, 20);
            EXPECT_EQ(x->root, root);
            EXPECT_EQ(x->next_free, blocks);
            expect_events(20);
            close_pair();
            EXPECT_EQ(read_file(cal), cal0) << "the close after a failed change writes nothing";
            EXPECT_TRUE(lock_clean(lck));
        }
        EXPECT_EQ(failures, f.calls) << f.what;
        write_file(cal, cal0);
        write_file(loc, loc0);
    }
}

// Once the lock file is there, a session that changes nothing writes and syncs nothing;
// a commit syncs once, and the close brings to the disk only the files that were written.
TEST_F(Commit, SyncsOnlyWhatAChangeWrote) {
    twenty_committed();
    struct step {
        const char *what;
        int (*change)(dbf_file *d, ndx_file *x); // null: nothing
        int writes_at_commit, syncs_at_commit, syncs_at_close;
    } steps[] = {
        {"nothing changed", nullptr, 0, 0, 0},
        // The redo record, the readers' words twice and the record's page (the header's
        // count and date stay as they were).
        {"a deletion: the index untouched",
         [](dbf_file *d, ndx_file *) { return dbf_delete(d, 3); }, 4, 1, 2},
        // ... and the header's page and the index leaf.
        {"an event with its key",
         [](dbf_file *d, ndx_file *x) { return store_append(d, x, cal_spread_event(21)); }, 6, 1,
         3},
    };
    for (const step &c : steps) {
        SCOPED_TRACE(c.what);
        const std::string lock0 = read_file(lck);
        faulty_fs_scope scope;
        open_pair();
        if (c.change) {
            ASSERT_EQ(c.change(d, x), DB_OK) << db_error;
        }
        faulty_fs_counts before = faulty_counts();
        ASSERT_EQ(db_commit(d, x), DB_OK);
        EXPECT_EQ(faulty_counts().write - before.write, c.writes_at_commit);
        EXPECT_EQ(faulty_counts().sync - before.sync, c.syncs_at_commit);
        before = faulty_counts();
        close_pair();
        EXPECT_EQ(faulty_counts().sync - before.sync, c.syncs_at_close);
        if (!c.change) {
            EXPECT_EQ(faulty_counts().write, 0) << "the start and the end wrote";
            EXPECT_EQ(read_file(lck), lock0);
        }
        EXPECT_TRUE(lock_clean(lck));
    }
}

TEST_F(Commit, SecondWriterIsRefusedWithTheHoldersProcess) {
    write_file(cal, read_file(fixture("empty.dbf")));
    write_file(loc, read_file(fixture("empty.ndx")));
    open_pair();
    std::int32_t holder = 0;
    EXPECT_EQ(db_lock(lck.c_str(), &holder), DB_FAIL) << "one lock per process";
    EXPECT_EQ(db_error, 3423);
    close_pair();
    EXPECT_TRUE(lock_clean(lck)) << "a clean close leaves the lock file clean";

    // Another session of this version holds it: the system's list of locks names it.
    int mine = ::open(lck.c_str(), O_RDWR);
    ASSERT_GE(mine, 0);
    ASSERT_EQ(::flock(mine, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(db_lock(lck.c_str(), &holder), DB_FAIL);
    EXPECT_EQ(db_error, 3421);
    EXPECT_EQ(holder, static_cast<std::int32_t>(getpid()));
    ::close(mine);

    // An older program holds the lock file: its process id is read from it.
    std::string head(64, '\0');
    head.replace(0, 8, "QVLOCK1\n");
    head[8] = static_cast<char>(4242 & 0xFF);
    head[9] = static_cast<char>(4242 >> 8);
    write_file(lck, head);
    int other = ::open(lck.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const std::string cal0 = read_file(cal), loc0 = read_file(loc);
    EXPECT_EQ(db_lock(lck.c_str(), &holder), DB_FAIL);
    EXPECT_EQ(db_error, 3421);
    EXPECT_EQ(holder, 4242);
    EXPECT_EQ(read_file(lck), head);
    EXPECT_EQ(read_file(cal), cal0);
    EXPECT_EQ(read_file(loc), loc0);
    ::close(other);
    // The holder is gone, its lock file left behind: the next one recovers.
    EXPECT_EQ(db_lock(lck.c_str(), &holder), DB_OK);
    EXPECT_TRUE(db_lock_unclean());
    db_unlock();
    EXPECT_TRUE(std::filesystem::exists(lck)) << "the recovery is still owed";
}

// Parked between two commands, a session gives the write lock back only with nothing
// pending; a writer beside it (the write lock only) then commits, which the parked
// session sees, and after taking the pair anew it has both commits. A commit while
// parked is refused and undone.
TEST_F(Commit, ParkedSessionLetsAWriterCommitBesideIt) {
    twenty_committed();
    open_pair();
    ASSERT_EQ(add_events(21, 21), DB_OK);
    EXPECT_EQ(db_park(), DB_FAIL) << "a change is pending";
    EXPECT_EQ(db_error, DB_E_PARKED);
    // A writer in another process: the write lock is still taken, so it gives up.
    auto beside = [&](int wait_ms, int event) {
        pid_t pid = fork();
        if (pid == 0) {
            db_unlock(); // this copy of the parent's claim; the parent keeps its own
            std::int32_t holder = 0;
            db_set_write_wait(wait_ms);
            if (db_lock(lck.c_str(), &holder) == DB_OK)
                _exit(10); // the flock keeps a second screen program out
            if (db_lock_writer(lck.c_str(), &holder) != DB_OK)
                _exit(holder == static_cast<std::int32_t>(getppid()) ? 11 : 12);
            db_recovery rec;
            dbf_file *cd = nullptr;
            ndx_file *cx = nullptr;
            if (db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec) != DB_OK ||
                dbf_open(cal.c_str(), &cd) != DB_OK || ndx_open(loc.c_str(), &cx) != DB_OK ||
                db_attach(cd, cx) != DB_OK ||
                store_append(cd, cx, cal_spread_event(event)) != DB_OK ||
                db_commit(cd, cx) != DB_OK || db_close_pair(cd, cx) != DB_OK)
                _exit(13);
            _exit(0);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                               : -1;
    };
    EXPECT_EQ(beside(30, 99), 11) << "the writer names the holder of the write lock";
    ASSERT_EQ(db_commit(d, x), DB_OK);
    ASSERT_EQ(db_park(), DB_OK);
    EXPECT_TRUE(db_parked());
    EXPECT_FALSE(db_parked_changed());
    // Nobody wrote: taking the lock back keeps everything as it was.
    bool changed = true;
    ASSERT_EQ(db_unpark(0, &changed), DB_OK);
    EXPECT_FALSE(changed);
    ASSERT_EQ(db_park(), DB_OK);

    EXPECT_EQ(beside(1000, 22), 0);
    EXPECT_TRUE(db_parked_changed());
    // While parked nothing is committed: the change goes back.
    ASSERT_EQ(add_events(23, 23), DB_OK);
    EXPECT_EQ(db_commit(d, x), DB_FAIL);
    EXPECT_EQ(db_error, DB_E_PARKED);
    ASSERT_EQ(db_unpark(0, &changed), DB_OK);
    EXPECT_TRUE(changed);
    take_anew();
    expect_events(22);
    ASSERT_EQ(add_events(23, 23), DB_OK);
    ASSERT_EQ(db_commit(d, x), DB_OK);
    close_pair();
    db_check_report r{};
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_TRUE(db_check_clean(&r));
    EXPECT_EQ(r.records, 23);
    EXPECT_TRUE(lock_clean(lck));
}

// A parked session and a writer beside it committing as fast as they can, at the same
// time: every commit of both is in the pair, once, whatever the interleaving.
TEST_F(Commit, ParkedSessionAndAWriterBesideItLoseNoCommit) {
    constexpr int kRounds = 150;
    twenty_committed();
    pid_t pid = fork();
    if (pid == 0) {
        db_set_write_wait(10000);
        for (int i = 0; i < kRounds; ++i) {
            std::int32_t holder = 0;
            db_recovery rec;
            dbf_file *cd = nullptr;
            ndx_file *cx = nullptr;
            if (db_lock_writer(lck.c_str(), &holder) != DB_OK ||
                db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec) != DB_OK ||
                dbf_open(cal.c_str(), &cd) != DB_OK || ndx_open(loc.c_str(), &cx) != DB_OK ||
                db_attach(cd, cx) != DB_OK ||
                store_append(cd, cx, cal_spread_event(1000 + i)) != DB_OK ||
                db_commit(cd, cx) != DB_OK || db_close_pair(cd, cx) != DB_OK)
                _exit(1);
        }
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    open_pair();
    int mine = 0;
    for (int i = 0; i < kRounds; ++i) {
        bool changed = false;
        ASSERT_EQ(db_unpark(10000, &changed), DB_OK) << db_error;
        if (changed) {
            // Another commit came in: the pair taken anew, as ra3 does.
            take_anew();
        }
        ASSERT_EQ(add_events(2000 + i, 2000 + i), DB_OK);
        ASSERT_EQ(db_commit(d, x), DB_OK) << db_error;
        ++mine;
        ASSERT_EQ(db_park(), DB_OK) << db_error;
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer beside failed";
    bool changed = false;
    ASSERT_EQ(db_unpark(10000, &changed), DB_OK);
    if (changed) {
        take_anew();
    }
    expect_events(20 + kRounds + mine);
    close_pair();
    db_check_report r{};
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_TRUE(db_check_clean(&r));
    EXPECT_EQ(r.records, 20 + 2 * kRounds);
}

// What db_recover finds in pairs that older sessions left, and what it makes of them.
TEST_F(Commit, RecoveryOfPairsLeftBehind) {
    std::vector<std::string> recs;
    std::vector<ndx_block_def> leaf(1);
    for (int i = 1; i <= 30; ++i) {
        std::string e = cal_spread_event(i);
        recs.push_back(" " + e);
    }
    // The index of the first n records, in key order.
    auto index_of = [&](int n) {
        std::vector<std::pair<std::string, int>> keys;
        for (int i = 1; i <= n; ++i)
            keys.emplace_back(cal_spread_event(i).substr(0, 12), i);
        std::sort(keys.begin(), keys.end());
        std::vector<ndx_block_def> blocks(3);
        for (int i = 0; i < n; ++i)
            blocks[i < n / 2 ? 1 : 2].items.push_back(
                {0, static_cast<std::uint32_t>(keys[i].second), keys[i].first});
        const ndx_item_def &l = blocks[1].items.back();
        blocks[0].items = {{2, l.recno, l.key}, {3, 0, ""}};
        return cal_ndx_image(1, blocks);
    };
    std::string torn = cal_dbf_image(recs, 28);
    torn.pop_back(); // no end mark
    torn.resize(torn.size() - 20);
    struct pair_case {
        const char *what;
        std::string cal, loc;
        bool unclean; // a lock file with content is left beside the pair
        std::int64_t dropped, restored, missing;
        bool rebuilt;
        int records; // in the pair afterwards; -1: the database is refused
        std::uint16_t open_code;
    } cases[] = {
        {"closed cleanly", cal_dbf_image(recs), index_of(30), false, 0, 0, 0, false, 30, 0},
        {"crashed older program: records behind the count, their keys missing",
         cal_dbf_image(recs, 28), index_of(28), false, 0, 2, 0, true, 30, 0},
        {"unfinished session: records past the last commit", cal_dbf_image(recs, 28), index_of(28),
         true, 2, 0, 0, false, 28, 0},
        {"unfinished session: a whole and a torn record past the count", torn, index_of(28), true,
         2, 0, 0, false, 28, 0},
        {"count above the records, unfinished session", cal_dbf_image(recs, 33), index_of(30), true,
         0, 0, 3, false, 30, 0},
        {"count above the records, closed: refused", cal_dbf_image(recs, 33), index_of(30), false,
         0, 0, 0, false, -1, 206},
        {"unfinished session, index lost keys", cal_dbf_image(recs), index_of(25), true, 0, 0, 0,
         true, 30, 0},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(cal, c.cal);
        write_file(loc, c.loc);
        std::filesystem::remove(loc + ".bak");
        std::filesystem::remove(lck);
        if (c.unclean)
            write_file(lck, "left by a session that ended without closing");
        std::int32_t holder = 0;
        db_recovery rec;
        ASSERT_EQ(db_lock(lck.c_str(), &holder), DB_OK);
        ASSERT_EQ(db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec), DB_OK)
            << db_error;
        EXPECT_EQ(rec.unclean, c.unclean);
        EXPECT_EQ(rec.dropped, c.dropped);
        EXPECT_EQ(rec.restored, c.restored);
        EXPECT_EQ(rec.missing, c.missing);
        EXPECT_EQ(rec.rebuilt, c.rebuilt);
        EXPECT_EQ(std::filesystem::exists(loc + ".bak"), c.rebuilt);
        if (c.records < 0) {
            EXPECT_EQ(read_file(cal), c.cal) << "a refused pair is left alone";
            EXPECT_EQ(dbf_open(cal.c_str(), &d), DB_BADFILE);
            EXPECT_EQ(db_error, c.open_code);
            d = nullptr;
            db_unlock();
            continue;
        }
        if (!c.unclean && !c.rebuilt && c.restored == 0) {
            EXPECT_EQ(read_file(cal), c.cal) << "a sound pair is not touched";
        }
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        expect_events(c.records);
        ndx_close(x);
        dbf_close(d);
        d = nullptr;
        x = nullptr;
        db_unlock();
        EXPECT_TRUE(lock_clean(lck)) << "the recovery was done";
        db_check_report r;
        ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
        EXPECT_TRUE(db_check_clean(&r));
    }
}

TEST_F(Commit, QuitRequestEndsAWalkAtOnce) {
    write_file(cal, read_file(fixture("random5k.dbf")));
    write_file(loc, read_file(fixture("random5k.ndx")));
    ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
    std::uint8_t key[NDX_MAX_KEY];
    std::int32_t recno = 0;
    ASSERT_EQ(ndx_next(x, key, sizeof key, &recno), DB_OK);
    plat_quit_flag = 1;
    int r = DB_OK, keys = 0;
    while (r == DB_OK && keys < 5000) {
        r = ndx_next(x, key, sizeof key, &recno);
        keys += r == DB_OK;
    }
    plat_quit_flag = 0;
    EXPECT_EQ(r, DB_FAIL);
    EXPECT_EQ(db_error, 2712);
    EXPECT_LE(keys, 25) << "the walk ends at the next block it would read";
    EXPECT_EQ(ndx_close(x), DB_OK);
    x = nullptr;
}

} // namespace

// Lock files that do not belong to the pair beside them: a journal is played back only
// onto the pair it was written for, as that pair stood when its change began; any other
// lock file (another pair's, a newer copy of the calendar put back, a cut or crafted one,
// entries outside the files) is kept aside as NAME.lck.stale and the pair left as it is.
// Also the store's own files met as links or directories, a lock file removed under a
// running session, and a disk with no room for the journal.
#include "platform/fileops.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/mem_fs.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

plat_date fixed_today() {
    return {1990, 6, 1};
}

std::uint32_t u32(const std::string &s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

void set_u32(std::string &s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// The checksum of the journal's entries (FNV-1a), to craft entries that pass it.
std::uint32_t fnv(const std::string &s, std::size_t at, std::size_t n,
                  std::uint32_t h = 2166136261u) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(s[at + i]);
        h *= 16777619u;
    }
    return h;
}

// The lock file with the first entry of its first redo record moved to file at offset
// off, its checksum and its record's made right again.
std::string entry_moved(std::string lock, std::uint32_t file, std::uint64_t off) {
    const std::size_t e = 512;
    set_u32(lock, e + 4, file | 1u << 8);
    set_u32(lock, e + 8, static_cast<std::uint32_t>(off));
    set_u32(lock, e + 12, static_cast<std::uint32_t>(off >> 32));
    std::size_t len = u32(lock, e + 16);
    set_u32(lock, e + 20, fnv(lock, e + 24, len, fnv(lock, e, 20)));
    // The record's end entry holds the checksum of the entries before it.
    std::uint32_t sum = 2166136261u;
    std::size_t at = e;
    while (u32(lock, at + 4) >> 8 == 1) {
        std::size_t n = 24 + u32(lock, at + 16);
        sum = fnv(lock, at, n, sum);
        at += n;
    }
    set_u32(lock, at + 24, sum);
    set_u32(lock, at + 20, fnv(lock, at + 24, u32(lock, at + 16), fnv(lock, at, 20)));
    return lock;
}

// Writes a file in place through the store's file table, as cp does: the file keeps
// its identity.
void overwrite(const std::string &path, const std::string &content) {
    int fd = fs_ops->open_rw(path.c_str());
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(fs_ops->truncate(fd, 0), 0);
    EXPECT_EQ(fs_ops->seek(fd, 0), 0);
    EXPECT_EQ(fs_ops->write(fd, content.data(), content.size()), static_cast<long>(content.size()));
    fs_ops->sync(fd);
    fs_ops->close(fd);
}

bool keep_nothing(const std::string &) {
    return false;
}

// Pairs in the in-memory file table, opened and changed as ra3 does.
class Journal : public ::testing::Test {
  protected:
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    db_recovery rec{};

    void SetUp() override {
        plat_today_hook = fixed_today;
        mem_fs_install();
    }
    void TearDown() override {
        if (d && x)
            db_close_pair(d, x);
        db_unlock();
        mem_fs_remove();
    }
    // Lock, recover, open and attach name.cal/name.loc; false when a step fails.
    bool open_pair(const std::string &name) {
        std::int32_t holder = 0;
        if (db_lock((name + ".lck").c_str(), &holder) != DB_OK ||
            db_recover((name + ".cal").c_str(), (name + ".loc").c_str(), &cal_layout, false,
                       &rec) != DB_OK)
            return false;
        if (dbf_open((name + ".cal").c_str(), &d) != DB_OK ||
            ndx_open((name + ".loc").c_str(), &x) != DB_OK)
            return false;
        return db_attach(d, x) == DB_OK;
    }
    void close_pair() {
        EXPECT_EQ(db_close_pair(d, x), DB_OK) << db_error;
        d = nullptr;
        x = nullptr;
    }
    void add_events(int first, int last) {
        for (int i = first; i <= last; ++i)
            ASSERT_EQ(store_append(d, x, cal_spread_event(i)), DB_OK) << db_error;
    }
    // name.cal/name.loc with events 1..n committed.
    void make_pair(const std::string &name, int n) {
        mem_fs_put(name + ".cal", read_file(fixture("empty.dbf")));
        mem_fs_put(name + ".loc", read_file(fixture("empty.ndx")));
        ASSERT_TRUE(open_pair(name)) << db_error;
        add_events(1, n);
        ASSERT_EQ(db_commit(d, x), DB_OK);
        close_pair();
    }
    // name's pair of n events, then a change of five more that the power cuts after its
    // commit point, before the pair's files had it on the disk: the lock file as the
    // restart finds it, its redo record the only place the change is.
    std::string crash_in_commit(const std::string &name, int n) {
        make_pair(name, n);
        const std::string cal0 = mem_fs_get(name + ".cal"), loc0 = mem_fs_get(name + ".loc");
        for (long k = 1; k < 400; ++k) {
            overwrite(name + ".cal", cal0);
            overwrite(name + ".loc", loc0);
            EXPECT_TRUE(open_pair(name)) << db_error;
            add_events(n + 1, n + 5);
            mem_fs_cut_after(k);
            db_commit(d, x);
            close_pair();
            mem_fs_restart(keep_nothing);
            std::string lock = mem_fs_get(name + ".lck");
            if (lock.size() > 512 && u32(lock, 24) == 2 && u32(lock, 512) == u32(lock, 28) &&
                mem_fs_get(name + ".cal") == cal0)
                return lock;
        }
        ADD_FAILURE() << "no cut left the change in the journal alone";
        return "";
    }
    // Events in the pair at name, every key naming its record, the check finding nothing.
    int sound_events(const std::string &name) {
        db_check_report r;
        EXPECT_EQ(db_check((name + ".cal").c_str(), (name + ".loc").c_str(), &r), DB_OK);
        EXPECT_TRUE(db_check_clean(&r));
        return static_cast<int>(r.records);
    }
};

TEST_F(Journal, LockFilesNotThePairsAreKeptAside) {
    const std::string lock = crash_in_commit("t", 30);
    const std::string cal = mem_fs_get("t.cal"), loc = mem_fs_get("t.loc");
    const std::string other = crash_in_commit("o", 12);
    // A newer copy of the calendar, with 200 events more, made by another session.
    make_pair("n", 230);
    const std::string newer_cal = mem_fs_get("n.cal"), newer_loc = mem_fs_get("n.loc");
    std::string first_version(64, '\0');
    first_version.replace(0, 8, "QVLOCK1\n");
    set_u32(first_version, 16, 1); // hot, with committed ends of 1 and 0 bytes
    set_u32(first_version, 24, 1);
    struct lock_case {
        const char *what;
        std::string lock;
        bool newer_in_place; // the newer copy written over the pair (cp)
        bool newer_renamed;  // the newer copy put in the pair's place (a new file)
        std::uint16_t aside;
        int events; // in the pair afterwards, sound; -1: the pair is just left as it was
    } cases[] = {
        {"the pair's own journal", lock, false, false, 0, 35},
        {"a newer copy put back over the pair", lock, true, false, 3436, 230},
        {"the lock file of another pair", other, false, false, 3435, -1},
        {"a 64-byte lock file", lock.substr(0, 64), false, false, 3438, -1},
        {"a lock file of the first version, hot", first_version, false, false, 3438, -1},
        {"an index entry at 2^33", entry_moved(lock, 1, 1ull << 33), false, false, 3437, -1},
        {"a database entry at 2^40", entry_moved(lock, 0, 1ull << 40), false, false, 3437, -1},
        // Last: the pair's files are new ones from here on.
        {"a newer copy put back in the pair's place", lock, false, true, 3435, 230},
    };
    for (const lock_case &c : cases) {
        SCOPED_TRACE(c.what);
        overwrite("t.cal", cal);
        overwrite("t.loc", loc);
        if (c.newer_in_place) {
            overwrite("t.cal", newer_cal);
            overwrite("t.loc", newer_loc);
        } else if (c.newer_renamed) {
            mem_fs_put("t.cal", newer_cal);
            mem_fs_put("t.loc", newer_loc);
        }
        const std::string cal_before = mem_fs_get("t.cal"), loc_before = mem_fs_get("t.loc");
        mem_fs_put("t.lck", c.lock);
        std::int32_t holder = 0;
        ASSERT_EQ(db_lock("t.lck", &holder), DB_OK);
        ASSERT_EQ(db_recover("t.cal", "t.loc", &cal_layout, false, &rec), DB_OK) << db_error;
        EXPECT_EQ(rec.set_aside, c.aside);
        EXPECT_FALSE(rec.undone) << "a committed change is played forward";
        EXPECT_FALSE(db_lock_unclean()) << "the lock file in force is fresh";
        db_unlock();
        if (c.aside != 0) {
            EXPECT_EQ(mem_fs_get("t.cal"), cal_before) << "nothing is changed";
            EXPECT_EQ(mem_fs_get("t.loc"), loc_before);
            // As it was, but for the process id of its holder (bytes 8..11).
            const std::string kept = mem_fs_get("t.lck.stale");
            EXPECT_EQ(kept.substr(0, 8), c.lock.substr(0, 8));
            EXPECT_EQ(kept.substr(12), c.lock.substr(12));
        }
        db_lock_look look;
        ASSERT_EQ(db_peek_lock("t.lck", &look), DB_OK);
        EXPECT_TRUE(look.valid && !look.owed) << "the lock file in force is clean";
        if (c.events >= 0) {
            EXPECT_EQ(sound_events("t"), c.events);
        }
    }
}

// A session of commits of five events each, enough to fill the log so that it is brought
// to the files and begun again, then one change too large to hold in memory (it goes over
// to the undo journal), then one more commit: a power cut at every write and sync, with
// what the last syncs did not cover lost or kept, leaves every commit made before the
// cut and all or nothing of the one running.
TEST_F(Journal, EveryCutOfAFullLogAndOfAChangeTooLargeToHold) {
    const int base = 40, commits = 40, each = 5, large = 500;
    std::vector<int> after{base}; // the events after each commit
    for (int c = 1; c <= commits; ++c)
        after.push_back(base + c * each);
    after.push_back(after.back() + large);
    after.push_back(after.back() + 1);
    // The session up to the cut; the commits it made.
    auto session = [&](bool *log_begun_again) {
        EXPECT_TRUE(open_pair("t")) << db_error;
        std::size_t made = 0;
        for (std::size_t c = 1; c < after.size() && !mem_fs_was_cut(); ++c) {
            for (int i = after[c - 1] + 1; i <= after[c]; ++i)
                store_append(d, x, cal_spread_event(i));
            if (db_commit(d, x) == DB_OK && !mem_fs_was_cut())
                made = c;
            if (log_begun_again && c == static_cast<std::size_t>(commits))
                *log_begun_again = u32(mem_fs_get("t.lck"), 28) > 1;
        }
        db_close_pair(d, x);
        d = nullptr;
        x = nullptr;
        return made;
    };
    make_pair("t", base);
    const std::string cal0 = mem_fs_get("t.cal"), loc0 = mem_fs_get("t.loc");
    const std::string lck0 = mem_fs_get("t.lck");
    long start = mem_fs_changes();
    bool begun_again = false;
    ASSERT_EQ(session(&begun_again), after.size() - 1);
    long total = mem_fs_changes() - start;
    EXPECT_TRUE(begun_again) << "the log filled and began again at its start";
    EXPECT_EQ(sound_events("t"), after.back());
    const bool keep[] = {false, true};
    for (long n = 0; n < total; ++n) {
        for (bool kept : keep) {
            SCOPED_TRACE("cut after change " + std::to_string(n) +
                         (kept ? ", unsynced changes kept" : ", unsynced changes lost"));
            mem_fs_put("t.cal", cal0);
            mem_fs_put("t.loc", loc0);
            mem_fs_put("t.lck", lck0);
            mem_fs_cut_after(n);
            std::size_t made = session(nullptr);
            mem_fs_restart(kept ? [](const std::string &) { return true; } : keep_nothing);
            std::int32_t holder = 0;
            ASSERT_EQ(db_lock("t.lck", &holder), DB_OK);
            ASSERT_EQ(db_recover("t.cal", "t.loc", &cal_layout, false, &rec), DB_OK) << db_error;
            db_unlock();
            EXPECT_FALSE(rec.rebuilt) << "the journal alone restores the pair";
            EXPECT_EQ(rec.set_aside, 0);
            int events = sound_events("t");
            EXPECT_TRUE(events == after[made] ||
                        (made + 1 < after.size() && events == after[made + 1]))
                << made << " commits made; the pair holds " << events << " events";
            dbf_file *r = nullptr;
            ASSERT_EQ(dbf_open("t.cal", &r), DB_OK);
            for (int i = 1; i <= events; i += 37) {
                std::uint8_t data[80], del = 0;
                ASSERT_EQ(dbf_read(r, i, data, sizeof data, &del), DB_OK);
                EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 72), cal_spread_event(i))
                    << i;
            }
            dbf_close(r);
        }
    }
}

TEST_F(Journal, LockFileRemovedWhileHeldRefusesTheNextCommit) {
    make_pair("t", 10);
    const std::string cal = mem_fs_get("t.cal"), loc = mem_fs_get("t.loc");
    ASSERT_TRUE(open_pair("t"));
    add_events(11, 12);
    ASSERT_EQ(fs_ops->remove("t.lck"), 0);
    EXPECT_EQ(db_commit(d, x), DB_FAIL);
    EXPECT_EQ(db_error, 3416);
    EXPECT_EQ(mem_fs_get("t.cal"), cal) << "the change is undone";
    EXPECT_EQ(mem_fs_get("t.loc"), loc);
    // Another program made the lock file anew meanwhile: the session leaves it be.
    mem_fs_put("t.lck", "held by another ra3");
    add_events(11, 11);
    EXPECT_EQ(db_commit(d, x), DB_FAIL);
    EXPECT_EQ(db_error, 3416);
    db_close_pair(d, x);
    d = nullptr;
    x = nullptr;
    EXPECT_EQ(mem_fs_get("t.lck"), "held by another ra3");
    EXPECT_EQ(mem_fs_get("t.cal"), cal);
    EXPECT_EQ(sound_events("t"), 10);
}

// The store's own files on a real disk: a link or a directory in their place is refused
// with its own code and nothing is written through it; a disk without room for the
// journal gives no lock.
TEST(JournalFiles, LinksAndDirectoriesInPlaceOfTheStoresFilesAreRefused) {
    plat_today_hook = fixed_today;
    temp_dir dir;
    const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc"), lck = dir.file("t.lck");
    const std::string victim = dir.file("victim");
    struct file_case {
        const char *what;
        std::string name; // made a link to the victim, or a directory
        bool directory;
        bool repair; // met by the index rebuild, else by the lock
        std::uint16_t code;
    } cases[] = {
        {"the lock file a link", lck, false, false, 3426},
        {"the lock file a directory", lck, true, false, 3425},
        {"the index's backup a link", loc + ".bak", false, true, 3448},
        {"the new index a link", loc + ".new", false, true, 3447},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(c.name);
        write_file(cal, read_file(fixture("small.dbf")));
        write_file(loc, read_file(fixture("small.ndx")));
        write_file(victim, "not the calendar's");
        if (c.directory)
            std::filesystem::create_directory(c.name);
        else
            std::filesystem::create_symlink(victim, c.name);
        std::int32_t holder = 0;
        db_recovery rec;
        int r = db_lock(lck.c_str(), &holder);
        if (r == DB_OK)
            r = db_recover(cal.c_str(), loc.c_str(), &cal_layout, true, &rec);
        EXPECT_EQ(r, DB_FAIL);
        EXPECT_EQ(db_error, c.code);
        db_unlock();
        EXPECT_EQ(read_file(victim), "not the calendar's");
        EXPECT_EQ(read_file(loc), read_file(fixture("small.ndx"))) << "the index is kept";
        if (!c.repair) {
            EXPECT_TRUE(c.directory ? std::filesystem::is_directory(lck)
                                    : std::filesystem::is_symlink(lck));
        }
        std::filesystem::remove_all(c.name);
    }
}

TEST(JournalFiles, NoLockWithoutRoomForItsJournal) {
    temp_dir dir;
    const std::string lck = dir.file("t.lck");
    std::int32_t holder = 0;
    {
        faulty_fs_scope scope;
        faulty_disk_full_at(1);
        EXPECT_EQ(db_lock(lck.c_str(), &holder), DB_FAIL);
        EXPECT_EQ(db_error, 3428);
        EXPECT_EQ(db_os_error, ENOSPC);
    }
    EXPECT_FALSE(std::filesystem::exists(lck)) << "no lock file is left without its room";
    ASSERT_EQ(db_lock(lck.c_str(), &holder), DB_OK);
    db_unlock();
}

// An index made huge and sparse (as a journal entry at 2^33 once made it) is rebuilt
// from the records; the old one is kept by name, not one byte of it copied.
TEST(JournalFiles, SparseIndexIsRebuiltNotCopied) {
    plat_today_hook = fixed_today;
    temp_dir dir;
    const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc"), lck = dir.file("t.lck");
    write_file(cal, read_file(fixture("small.dbf")));
    write_file(loc, read_file(fixture("small.ndx")));
    std::filesystem::resize_file(loc, std::uintmax_t{1} << 33);
    struct stat old_index {};
    ASSERT_EQ(::stat(loc.c_str(), &old_index), 0);
    std::int32_t holder = 0;
    db_recovery rec;
    ASSERT_EQ(db_lock(lck.c_str(), &holder), DB_OK);
    ASSERT_EQ(db_recover(cal.c_str(), loc.c_str(), &cal_layout, true, &rec), DB_OK) << db_error;
    db_unlock();
    EXPECT_TRUE(rec.rebuilt);
    struct stat kept {};
    ASSERT_EQ(::stat((loc + ".bak").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, old_index.st_ino) << "the old index itself, renamed";
    EXPECT_LT(std::filesystem::file_size(loc), 64u * 1024);
    db_check_report r;
    ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
    EXPECT_TRUE(db_check_clean(&r));
    EXPECT_EQ(r.keys, 30);
}

} // namespace

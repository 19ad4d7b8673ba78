// Reading while a writer commits: a second process commits changes that each add two
// events, rewrite a committed record and give one of the new events a UID from outside;
// every read of the session sees a whole number of those changes, never half of one.
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "entries/entries.h"
#include "entries/identity.h"
#include "platform/fileops.h"
#include "qv/session.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/sandbox.h"

namespace {

constexpr int COMMITS = 100;

void put(cal_entry *e, const char *begin, const std::string &text) {
    *e = cal_entry{};
    std::snprintf(e->date, sizeof e->date, "20261224");
    std::snprintf(e->begin, sizeof e->begin, "%s", begin);
    std::snprintf(e->end, sizeof e->end, "2300");
    std::snprintf(e->text, sizeof e->text, "%s", text.c_str());
}

// The system's file operations with a pause after each write, so that the moments
// between the writes of one commit are long enough for a reader to fall into.
file_ops slow_ops;
long slow_write(int fd, const void *buf, std::size_t n) {
    long r = posix_file_ops.write(fd, buf, n);
    usleep(200);
    return r;
}

// The writer, as ra3 or an import runs it: lock, attach, one commit per change. Half-way
// it says so on half and waits on seen until the reader has read once since, so that at
// least one read falls between two commits however slow the reader is. Its exit status
// says which step failed.
[[noreturn]] void writer(const std::string &home, int go, int half, int seen) {
    char byte;
    if (read(go, &byte, 1) != 1)
        _exit(10);
    slow_ops = posix_file_ops;
    slow_ops.write = slow_write;
    fs_ops = &slow_ops;
    std::string cal = home + "/qv.cal", loc = home + "/qv.loc";
    std::int32_t holder = 0;
    db_recovery rec;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (db_lock((home + "/qv.lck").c_str(), &holder) != DB_OK ||
        db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec) != DB_OK ||
        dbf_open(cal.c_str(), &d) != DB_OK || ndx_open(loc.c_str(), &x) != DB_OK ||
        db_attach(d, x) != DB_OK)
        _exit(11);
    ent_dbf = d;
    ent_ndx = x;
    if (uid_open((home + "/qv.uid").c_str(), true) != DB_OK ||
        db_attach_table(uid_dbf, "qv.uid") != DB_OK)
        _exit(12);
    for (int i = 1; i <= COMMITS; ++i) {
        put(&ent_cur, "0900", "gen " + std::to_string(i));
        if (ent_write(1) != DB_OK)
            _exit(13);
        put(&ent_cur, "1000", "A " + std::to_string(i));
        if (ent_write(0) != DB_OK)
            _exit(14);
        ent_identity id{};
        std::snprintf(id.uid, sizeof id.uid, "outside-%d", i);
        if (uid_set(ent_recno, &id) != DB_OK)
            _exit(15);
        put(&ent_cur, "1100", "B " + std::to_string(i));
        if (ent_write(0) != DB_OK || ent_commit() != DB_OK)
            _exit(16);
        if (i == COMMITS / 2 && (write(half, "h", 1) != 1 || read(seen, &byte, 1) != 1))
            _exit(18);
    }
    uid_close();
    _exit(db_close_pair(d, x) == DB_OK ? 0 : 17);
}

TEST(Snapshot, ReadsNeverSeeHalfACommit) {
    cal_files f;
    std::string home = f.dir.path;
    put(&ent_cur, "0900", "gen 0");
    ASSERT_EQ(ent_write(0), DB_OK);
    f.close();
    // The identity table is there, as ra3 makes it at its start.
    ASSERT_EQ(uid_open((home + "/qv.uid").c_str(), true), DB_OK);
    uid_close();
    scoped_env qv("QV", home.c_str());

    int go[2], half[2], seen[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(half), 0);
    ASSERT_EQ(pipe(seen), 0);
    ASSERT_EQ(fcntl(half[0], F_SETFL, O_NONBLOCK), 0);
    pid_t child = fork();
    if (child == 0) {
        // Only the reader holds seen's writing end: should the reader stop early, the
        // writer's wait ends at once instead of for ever.
        close(seen[1]);
        writer(home, go[0], half[1], seen[0]);
    }
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } seen_end{seen[1]};
    ASSERT_EQ(write(go[1], "g", 1), 1);

    qv_context ctx{};
    ctx.name = "test";
    int reads = 0, partial = 0, last_seen = -1;
    bool halfway = false, said_seen = false;
    for (;;) {
        int status = 0;
        bool done = waitpid(child, &status, WNOHANG) == child;
        char byte;
        halfway = halfway || read(half[0], &byte, 1) == 1;
        qv_session s;
        ASSERT_EQ(qv_open_read(&ctx, &s), QV_OK);
        ASSERT_EQ(qv_load(&s, QV_DAY_MIN, QV_DAY_MAX), QV_OK);
        int a = 0, b = 0, gen = -1, outside = 0;
        for (const qv_record &r : s.records) {
            std::string text = r.e.text;
            text.erase(text.find_last_not_of(' ') + 1);
            if (text.rfind("A ", 0) == 0) {
                ++a;
                outside += std::string(r.id.uid) == "outside-" + text.substr(2);
            } else if (text.rfind("B ", 0) == 0) {
                ++b;
            } else if (text.rfind("gen ", 0) == 0) {
                gen = std::stoi(text.substr(4));
            }
        }
        qv_close(&s);
        ++reads;
        ASSERT_EQ(a, b) << "read " << reads;
        ASSERT_EQ(gen, a) << "read " << reads;
        ASSERT_EQ(outside, a) << "read " << reads;
        if (a > 0 && a < COMMITS && a != last_seen)
            ++partial;
        last_seen = a;
        if (halfway && !said_seen)
            said_seen = write(seen[1], "s", 1) == 1;
        if (done) {
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(a, COMMITS);
            break;
        }
    }
    // The reads overlapped the writing: they saw it between its first and last commit.
    EXPECT_GT(partial, 0) << reads << " reads";
}

} // namespace

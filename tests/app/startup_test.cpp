// Start-up without a lock that can guard a change: a lock file that cannot be made (a
// directory in its place, a read-only home directory, a lock file that cannot be
// written, a full disk) or calendar files that cannot be written open the calendar for
// reading only, with the reason on row 24, and the commands that write refuse with it.
#include "app/config.h"
#include "app/loop.h"
#include "app/startup.h"
#include "entries/entries.h"
#include "platform/fileops.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/month_screen.h"
#include "support/sandbox.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Failed checks of the running test so far.
int failures() {
    const ::testing::TestResult *r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i)
        n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

// Runs body as a user the modes of files bind: at once when this is not root, else in a
// child process that gives root up first (root may write whatever the modes say).
void as_plain_user(const std::function<void()> &body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int before = failures();
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        body();
        std::fflush(stdout);
        _exit(failures() > before ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run as a plain user failed, status " << status;
}

struct read_only_case {
    const char *name;
    const char *said; // row 24
    std::function<void(const std::string &dir)> arrange;
    bool plain_user; // the modes must bind
    bool disk_full;
    bool lock_made = false; // the lock file is made (and stays, clean): the pair refuses
};

TEST(Startup, WithoutAWorkingLockTheCalendarIsReadOnly) {
    const read_only_case cases[] = {
        {"lock is a directory", "Read-only: the lock file qv.lck cannot be used (Is a directory)",
         [](const std::string &dir) { fs::create_directory(dir + "/qv.lck"); }, false, false},
        {"read-only home directory",
         "Read-only: the lock file qv.lck cannot be made (Permission denied)",
         [](const std::string &dir) { chmod(dir.c_str(), 0555); }, true, false},
        {"lock file not writable",
         "Read-only: the lock file qv.lck cannot be used (Permission denied)",
         [](const std::string &dir) {
             write_file(dir + "/qv.lck", "");
             chmod((dir + "/qv.lck").c_str(), 0444);
         },
         true, false},
        {"full disk", "Read-only: the lock file qv.lck cannot be made (No space left on device)",
         [](const std::string &) {}, false, true},
        {"read-only calendar files", "Read-only: qv.cal cannot be written (Permission denied)",
         [](const std::string &dir) {
             chmod(dir.c_str(), 0777);
             chmod((dir + "/qv.cal").c_str(), 0444);
             chmod((dir + "/qv.loc").c_str(), 0444);
         },
         true, false, true},
    };
    ASSERT_EQ(cfg_set_calendar(nullptr), CFG_OK);
    for (const read_only_case &c : cases) {
        SCOPED_TRACE(c.name);
        cal_files cal;
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
        cal.close();
        const std::string pair = read_file(cal.dbf_path()) + read_file(cal.ndx_path());
        for (const std::string &p : {cal.dir.path, cal.dbf_path(), cal.ndx_path()})
            chmod(p.c_str(), p == cal.dir.path ? 0755 : 0644);
        c.arrange(cal.dir.path);
        auto lock_state = [&] {
            const std::string lock = cal.lock_path();
            return fs::is_directory(lock)      ? std::string("a directory")
                   : fs::is_regular_file(lock) ? "a file: " + read_file(lock)
                                               : std::string("none");
        };
        const std::string lock_before = lock_state();
        auto body = [&] {
            scoped_cwd home(cal.dir.path);
            faulty_fs_scope faults;
            if (c.disk_full)
                faulty_disk_full_at(1);
            ASSERT_EQ(calendar_lock(), -1);
            faulty_disk_freed();
            month_screen_show(1989, 12, 25, 1, false);
            calendar_files_open();
            EXPECT_EQ(screen_row(24), c.said);
            EXPECT_STREQ(calendar_files_problem(), c.said);
            // Shown as it is, and never written.
            EXPECT_TRUE(ent_files_open());
            EXPECT_FALSE(ent_files_writable());
            ent_load_day(1989, 12, 25);
            ASSERT_EQ(evt_count, 1);
            EXPECT_EQ(std::string(evt_text[0]).substr(0, 7), "Dentist");
            script_driver sd("<F5> <Space> <F1> <F2> <F10>");
            command_loop();
            EXPECT_EQ(sd.bells, 3);
            for (std::size_t k : {1u, 3u, 4u})
                EXPECT_EQ(screen_row_of(sd.screen_at(k), 24), c.said) << "key " << k;
            EXPECT_EQ(sd.screen_at(3).find("Schedule an event"), std::string::npos);
            EXPECT_EQ(ent_write(0), DB_FAIL);
            EXPECT_TRUE(calendar_files_close());
            month_screen_close();
            EXPECT_EQ(read_file(cal.dbf_path()) + read_file(cal.ndx_path()), pair);
            if (c.lock_made) {
                db_lock_look look;
                ASSERT_EQ(db_peek_lock(cal.lock_path().c_str(), &look), DB_OK);
                EXPECT_TRUE(look.valid && !look.owed);
            } else {
                EXPECT_EQ(lock_state(), lock_before);
            }
        };
        if (c.plain_user)
            as_plain_user(body);
        else
            body();
        EXPECT_EQ(fs_ops, &posix_file_ops);
        chmod(cal.dir.path.c_str(), 0700);
    }
}

// With the lock made, the same calendar opens for writing and no reason stands.
TEST(Startup, WithTheLockTheCalendarIsWritable) {
    ASSERT_EQ(cfg_set_calendar(nullptr), CFG_OK);
    cal_files cal;
    cal.close();
    scoped_cwd home(cal.dir.path);
    ASSERT_EQ(calendar_lock(), -1);
    month_screen_show(1989, 12, 25, 1, false);
    calendar_files_open();
    EXPECT_STREQ(calendar_files_problem(), "");
    EXPECT_TRUE(ent_files_writable());
    EXPECT_TRUE(fs::is_regular_file(cal.lock_path()));
    EXPECT_TRUE(calendar_files_close());
    month_screen_close();
    db_lock_look look;
    ASSERT_EQ(db_peek_lock(cal.lock_path().c_str(), &look), DB_OK);
    EXPECT_TRUE(look.valid && !look.owed) << "the lock file stays, clean";
}

} // namespace

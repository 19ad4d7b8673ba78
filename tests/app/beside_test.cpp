// The screen program beside another writer: between two commands ra3 parks (the write
// lock given back), a second process commits, and ra3 takes the change in at its next
// key or on an idle screen; a command on an entry the other process changed is refused.
// The other process is a child of the test that changes the files through the store as
// qv does (the write lock only, the recovery owed, the pair under the journal).
#include "app/config.h"
#include "app/loop.h"
#include "app/startup.h"
#include "entries/entries.h"
#include "platform/calendar_files.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/month_screen.h"
#include "support/sandbox.h"
#include "support/screen.h"
#include "support/script_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs change in a child process as another writer would and gives its exit status: 0
// when the change was committed; 10 when the child could claim the calendar as a second
// screen program (it must not), 11.. the step that failed.
// died: the child ends right after its commit, without closing (as a killed qv would).
int as_other_process(const std::function<bool(dbf_file *, ndx_file *)> &change, bool died = false) {
    pid_t pid = fork();
    if (pid == 0) {
        db_unlock(); // this copy of the parent's claim; the parent keeps its own
        std::int32_t holder = 0;
        if (db_lock(lock_file_name, &holder) == DB_OK)
            _exit(10);
        if (db_lock_writer(lock_file_name, &holder) != DB_OK)
            _exit(11);
        db_recovery rec{};
        if (db_recover(data_file_name, index_file_name, &cal_layout, false, &rec) != DB_OK)
            _exit(12);
        dbf_file *d = nullptr;
        ndx_file *x = nullptr;
        if (dbf_open(data_file_name, &d) != DB_OK || ndx_open(index_file_name, &x) != DB_OK ||
            db_attach(d, x) != DB_OK)
            _exit(13);
        if (!change(d, x))
            _exit(14);
        if (db_commit(d, x) != DB_OK)
            _exit(15);
        if (died)
            _exit(0);
        if (db_close_pair(d, x) != DB_OK)
            _exit(16);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool append_lunch(dbf_file *d, ndx_file *x) {
    return store_append(d, x, cal_data("19891225", "1200", "1300", "Lunch")) == DB_OK;
}

bool retext_dentist(dbf_file *d, ndx_file *) {
    std::string data = cal_data("19891225", "0900", "1000", "Dentist moved by the phone");
    return dbf_write(d, 1, reinterpret_cast<const std::uint8_t *>(data.data()), data.size()) ==
           DB_OK;
}

class Beside : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cfg_set_calendar(nullptr), CFG_OK);
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
        cal.close();
        home = std::make_unique<scoped_cwd>(cal.dir.path);
        ASSERT_EQ(calendar_lock(), -1);
        month_screen_show(1989, 12, 25, 1, false);
        calendar_files_open();
        ASSERT_TRUE(ent_files_writable()) << calendar_files_problem();
    }
    void TearDown() override {
        EXPECT_TRUE(calendar_files_close());
        month_screen_close();
        // Every commit of both processes is in the pair, whole.
        db_check_report r{};
        ASSERT_EQ(db_check(cal.dbf_path().c_str(), cal.ndx_path().c_str(), &r), DB_OK);
        EXPECT_TRUE(db_check_clean(&r));
        home.reset();
    }
    cal_files cal;
    std::unique_ptr<scoped_cwd> home;
};

TEST_F(Beside, AnIdleMonthShowsAnotherProcesssCommit) {
    int child = -1, events_then = -1;
    script_driver sd("<Idle> <Idle> <F10>", [&](std::size_t i) {
        if (i == 0)
            child = as_other_process(append_lunch);
        if (i == 1)
            events_then = evt_count;
    });
    command_loop();
    EXPECT_EQ(child, 0);
    EXPECT_EQ(events_then, 2) << "the idle screen took the other process's event in";
    EXPECT_FALSE(sd.same_cells(0, 1)) << "the 25th's busy bar shows the new hour";
}

// The other process commits between two keys; ra3's next command writes after it and
// loses nothing of it: CANCEL of the untouched Dentist goes through beside Lunch.
TEST_F(Beside, ACommandAfterAnotherProcesssCommitKeepsBoth) {
    int child = -1;
    script_driver sd("R L <Space> <F2> E <F10>", [&](std::size_t i) {
        if (i == 1)
            child = as_other_process(append_lunch);
    });
    command_loop();
    EXPECT_EQ(child, 0);
    EXPECT_EQ(screen_row_of(sd.screen_at(5), 24), "");
    bool deleted = false;
    EXPECT_EQ(cal_record(1, &deleted).substr(16, 7), "Dentist");
    EXPECT_TRUE(deleted) << "the cancel was saved";
    EXPECT_EQ(cal_record(2, &deleted).substr(16, 5), "Lunch");
    EXPECT_FALSE(deleted) << "the other process's event stays";
}

// The list of CANCEL is open when the other process rewrites the event: the pick is
// refused on row 24 and nothing is marked.
TEST_F(Beside, CancelOfAnEventChangedMeanwhileIsRefused) {
    int child = -1;
    script_driver sd("<Space> <F2> E <F10>", [&](std::size_t i) {
        if (i == 2)
            child = as_other_process(retext_dentist);
    });
    command_loop();
    EXPECT_EQ(child, 0);
    EXPECT_EQ(screen_row_of(sd.screen_at(3), 24),
              "The change was not saved: another program changed or removed it (error 3473)");
    bool deleted = true;
    EXPECT_EQ(cal_record(1, &deleted).substr(16, 26), "Dentist moved by the phone");
    EXPECT_FALSE(deleted);
    // The month shows the record as it is now.
    ASSERT_EQ(evt_count, 1);
    EXPECT_EQ(std::string(evt_text[0]).substr(0, 26), "Dentist moved by the phone");
}

// A writer killed after its commit leaves the journal owed: ra3 plays it at its next key
// and has the writer's event.
TEST_F(Beside, AWriterKilledAfterItsCommitIsRecoveredAtTheNextKey) {
    int child = -1, events_then = -1;
    script_driver sd("R L <F10>", [&](std::size_t i) {
        if (i == 0)
            child = as_other_process(append_lunch, true);
        if (i == 2)
            events_then = evt_count;
    });
    command_loop();
    EXPECT_EQ(child, 0);
    EXPECT_EQ(events_then, 2);
    bool deleted = true;
    EXPECT_EQ(cal_record(2, &deleted).substr(16, 5), "Lunch");
    EXPECT_FALSE(deleted);
}

// The lock file removed by someone while ra3 is parked: at the next key ra3 claims a new
// one like at a start, and its next change is saved under it.
TEST_F(Beside, ALockFileRemovedMeanwhileIsClaimedAnew) {
    script_driver sd("<Space> <F2> E <F10>", [&](std::size_t i) {
        if (i == 1) {
            EXPECT_EQ(::unlink(lock_file_name), 0);
        }
    });
    command_loop();
    EXPECT_EQ(screen_row_of(sd.screen_at(3), 24), "");
    bool deleted = false;
    cal_record(1, &deleted);
    EXPECT_TRUE(deleted) << "the cancel was saved";
    EXPECT_EQ(::access(lock_file_name, F_OK), 0) << "a new lock file stands";
}

// A key that comes while another process is saving a change waits for it (row 24 says
// so after a moment) and then acts.
TEST_F(Beside, AKeyWhileAnotherProcessSavesWaitsAndThenActs) {
    pid_t holder = -1;
    script_driver sd("<Space> <F2> E <F10>", [&](std::size_t i) {
        if (i != 2)
            return;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        if (holder == 0) {
            db_unlock();
            std::int32_t h = 0;
            char ok = db_lock_writer(lock_file_name, &h) == DB_OK ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            usleep(600 * 1000); // "saving" with the write lock held
            _exit(0);
        }
        char got = 0;
        EXPECT_EQ(read(ready[0], &got, 1), 1);
        EXPECT_EQ(got, 'y') << "the other process has the write lock";
        close(ready[0]);
        close(ready[1]);
    });
    command_loop();
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(screen_row_of(sd.screen_at(3), 24), "");
    bool deleted = false;
    cal_record(1, &deleted);
    EXPECT_TRUE(deleted) << "the CANCEL waited and was saved";
}

} // namespace

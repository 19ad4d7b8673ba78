// TASKS MODIFY moves a task to a new record (its key changes with its due day): the UID
// goes with it, and comes back so after a restart.
#include "entries/identity.h"
#include "tasks/tasks.h"
#include "tasks_support.h"

namespace {

class TaskIdentity : public command_test {
  protected:
    void TearDown() override {
        uid_close();
        command_test::TearDown();
    }
    std::string uid(std::int32_t recno) {
        ent_identity id{};
        return uid_of(recno, &id) ? std::string(id.uid) : "(replaced)";
    }
};

TEST_F(TaskIdentity, ModifyToAnotherDayKeepsTheUid) {
    ASSERT_EQ(cal_add_task("19891209", "Report", "open"), 1);
    cal.reopen();
    std::string table = cal.dir.file("qv.uid");
    ASSERT_EQ(uid_open(table.c_str(), true), DB_OK);
    const std::string report = uid(1);
    show(1989, 12, 25);
    run(cmd_tasks, "<F6> E '12' E E E <F3> X <F10>");
    uid_close();
    cal.reopen();
    ASSERT_EQ(uid_open(table.c_str(), false), DB_OK);
    EXPECT_EQ(every_record().size(), 2u);
    EXPECT_EQ(uid(2), report);
    EXPECT_EQ(uid(1), "(replaced)");
}

} // namespace

// Identities through the event commands: RESCHD hands the old record's UID to the new
// one, EDIT keeps it, PASTE makes a new one; each survives a restart, records older than
// the identity table have theirs at once, and two calendars never share one.
#include "entries/identity.h"
#include "events/edit.h"
#include "events/paste.h"
#include "events/resched.h"

#include "harness.h"

namespace {

using namespace harness;

class Identity : public EventTest {
  protected:
    std::string uid_path() const { return cal.dir.file("qv.uid"); }
    // The pair opened again with its identity table (made when missing).
    void restart() {
        uid_close();
        cal.reopen();
        ASSERT_EQ(uid_open(uid_path().c_str(), true), DB_OK) << db_error;
    }
    void TearDown() override {
        uid_close();
        EventTest::TearDown();
    }
    static std::string uid(std::int32_t recno) {
        ent_identity id{};
        return uid_of(recno, &id) ? std::string(id.uid) + "|" + id.inst : "(replaced)";
    }
};

TEST_F(Identity, ReschedHandsTheUidToTheNewRecordAndKeepsItAcrossARestart) {
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    show();
    restart(); // an old calendar: its table is made now, record 1 has its UID at once
    const std::string before_move = uid(1);
    EXPECT_EQ(before_move, "1-" + std::string(uid_calendar_id()) + "@quorvel|");
    run(cmd_resched, "E RR E E RRRRR RRR E");
    restart();
    ASSERT_EQ(record_count(), 2);
    EXPECT_EQ(uid(2), before_move);
    EXPECT_EQ(uid(1), "(replaced)");
    // Moved again, still the same.
    show(1989, 12, 27);
    restart();
    run(cmd_resched, "E L E E RRRRR RRR E");
    restart();
    EXPECT_EQ(uid(3), before_move);
    EXPECT_EQ(uid(2), "(replaced)");
}

TEST_F(Identity, EditKeepsPasteMakesANewOne) {
    ASSERT_EQ(cal_add_event("19891225", "1200", "1300", "Lunch"), 1);
    show();
    restart();
    const std::string lunch = uid(1);
    run(cmd_edit, "E 'Dinner' E");
    run(cmd_cut, "E");
    cal_next_day(1);
    run(cmd_paste, "");
    restart();
    EXPECT_EQ(uid(1), lunch);
    ASSERT_EQ(record_count(), 2);
    EXPECT_NE(uid(2), lunch);
    EXPECT_NE(uid(2), "(replaced)");
}

TEST_F(Identity, TwoCalendarsNeverShareAUid) {
    ASSERT_EQ(cal_add_event("19891225", "1200", "1300", "Lunch"), 1);
    show();
    restart();
    const std::string first = uid(1);
    const std::string first_id = uid_calendar_id();
    // The same records in a second calendar: its own random id, so its own UIDs.
    uid_close();
    cal.close();
    temp_dir other;
    copy_file(cal.dbf_path(), other.file("qv.cal"));
    copy_file(cal.ndx_path(), other.file("qv.loc"));
    ASSERT_EQ(uid_open(other.file("qv.uid").c_str(), true), DB_OK);
    EXPECT_NE(std::string(uid_calendar_id()), first_id);
    EXPECT_NE(uid(1), first);
    uid_close();
    cal.reopen();
}

} // namespace

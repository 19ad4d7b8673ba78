// The writing session: an append with a UID from outside, a change in place and one to
// another day keep their identities across the commit; a close without a commit leaves
// the calendar and its identities as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv/run.h"
#include "qv/session.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace {

cal_entry entry(const char *date, const char *begin, const char *end, const char *text) {
    cal_entry e{};
    std::snprintf(e.date, sizeof e.date, "%s", date);
    std::snprintf(e.begin, sizeof e.begin, "%s", begin);
    std::snprintf(e.end, sizeof e.end, "%s", end);
    std::snprintf(e.text, sizeof e.text, "%s", text);
    return e;
}

// The live records as "date begin text uid|inst", in key order.
std::vector<std::string> live(const qv_context *ctx) {
    qv_session s;
    std::vector<std::string> v;
    EXPECT_EQ(qv_open_read(ctx, &s), QV_OK);
    EXPECT_EQ(qv_load(&s, QV_DAY_MIN, QV_DAY_MAX), QV_OK);
    for (const qv_record &r : s.records) {
        if (r.deleted)
            continue;
        std::string text = r.e.text;
        text.erase(text.find_last_not_of(' ') + 1);
        v.push_back(std::string(r.e.date) + " " + r.e.begin + " " + text + " " + r.id.uid + "|" +
                    r.id.inst);
    }
    qv_close(&s);
    return v;
}

class Session : public ::testing::Test {
  protected:
    qv_fixture f;
    scoped_env home{"QV", f.home().c_str()};
    qv_context ctx{};
    void SetUp() override { ctx.name = "test"; }
    // The fixture's UID of its record recno, as the listings show it.
    std::string native(std::int32_t recno) {
        qv_session s;
        EXPECT_EQ(qv_open_read(&ctx, &s), QV_OK);
        EXPECT_EQ(qv_load(&s, QV_DAY_MIN, QV_DAY_MAX), QV_OK);
        std::string uid;
        for (const qv_record &r : s.records)
            if (r.recno == recno)
                uid = r.id.uid;
        qv_close(&s);
        return uid;
    }
};

TEST_F(Session, ChangesKeepIdentitiesAcrossTheCommit) {
    const std::string dentist = native(f.dentist), lunch = native(f.lunch);
    qv_session s;
    ASSERT_EQ(qv_open_write(&ctx, &s), QV_OK);
    cal_entry party = entry("20261231", "2000", "2300", "Party");
    ent_identity id{};
    std::snprintf(id.uid, sizeof id.uid, "party@example.com");
    std::snprintf(id.inst, sizeof id.inst, "20261231");
    std::int32_t recno = 0, moved = 0, same = 0;
    ASSERT_EQ(qv_append(&s, &party, &id, &recno), DB_OK);
    cal_entry later = entry("20261227", "0900", "1030", "Dentist");
    ASSERT_EQ(qv_change(&s, f.dentist, &later, &moved), DB_OK);
    EXPECT_NE(moved, f.dentist);
    cal_entry longer = entry("20261226", "1200", "1400", "Lunch");
    ASSERT_EQ(qv_change(&s, f.lunch, &longer, &same), DB_OK);
    EXPECT_EQ(same, f.lunch);
    ASSERT_EQ(qv_commit(&s), DB_OK) << db_error;
    qv_close(&s);

    std::vector<std::string> now = live(&ctx);
    auto has = [&](const std::string &line) {
        return std::find(now.begin(), now.end(), line) != now.end();
    };
    EXPECT_TRUE(has("20261231 2000 Party party@example.com|20261231"));
    EXPECT_TRUE(has("20261227 0900 Dentist " + dentist + "|"));
    EXPECT_TRUE(has("20261226 1200 Lunch " + lunch + "|"));
    // The record the dentist left is no cancelled item.
    qv_result r = run_qv(f.home(), {"cancelled", "--format", "tsv"});
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out; // the fixture's own cancelled event
}

TEST_F(Session, CloseWithoutCommitChangesNothing) {
    const std::vector<std::string> before = live(&ctx);
    const std::string table = read_file(f.dir.file("qv.uid"));
    qv_session s;
    ASSERT_EQ(qv_open_write(&ctx, &s), QV_OK);
    cal_entry e = entry("20261230", "0800", "0900", "Never");
    ent_identity id{};
    std::snprintf(id.uid, sizeof id.uid, "never@example.com");
    std::int32_t recno = 0, moved = 0;
    ASSERT_EQ(qv_append(&s, &e, &id, &recno), DB_OK);
    cal_entry later = entry("20261229", "0900", "1030", "Dentist");
    ASSERT_EQ(qv_change(&s, f.dentist, &later, &moved), DB_OK);
    ASSERT_EQ(qv_cancel(&s, f.lunch), DB_OK);
    qv_close(&s);
    EXPECT_EQ(live(&ctx), before);
    EXPECT_EQ(read_file(f.dir.file("qv.uid")), table);
}

} // namespace

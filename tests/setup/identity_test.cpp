// qvconfig --check and --repair of the identity table beside the small fixture pair (30
// records): each kind of bad row found, the repair keeping every usable row (a UID from
// outside among them) and the calendar id, also behind a damaged header; a missing table
// is made. The sync state beside them: sound, unusable (kept aside by the repair), and
// one a sync left to settle.
#include <gtest/gtest.h>

#include <string>

#include "platform/calendar_files.h"
#include "store/store.h"
#include "support/tempdir.h"

namespace {

const std::string CAL_ID(CAL_ID_LEN, 'c');

std::string qvconfig(const std::string &home, const std::string &args, std::string *out) {
    std::string cmd =
        "env QV=" + home + " " + std::string(QV_BUILD_DIR) + "/qvconfig " + args + " 2>&1";
    return std::to_string(run_command(cmd, out));
}

std::string row(const std::string &recno, const std::string &uid, const std::string &inst = "") {
    char data[CAL_UID_DATA_LEN];
    cal_uid_row(0, uid.c_str(), inst.c_str(), data);
    std::string r(data, sizeof data);
    r.replace(0, 10, (std::string(10, ' ') + recno).substr(recno.size()));
    return r;
}

// The table with these rows, written by the store.
void table(const std::string &path, const std::vector<std::string> &rows) {
    std::string data;
    for (const std::string &r : rows)
        data += r;
    ASSERT_EQ(dbf_create(path.c_str(), cal_uid_fields, CAL_UID_FIELDS,
                         reinterpret_cast<const std::uint8_t *>(data.data()),
                         static_cast<std::int32_t>(rows.size())),
              DB_OK);
}

struct calendar {
    temp_dir home;
    calendar() {
        copy_file(fixture("small.dbf"), home.file("qv.cal"));
        copy_file(fixture("small.ndx"), home.file("qv.loc"));
    }
    std::string uid() const { return home.file("qv.uid"); }
};

bool says(const std::string &out, const std::string &text) {
    return out.find(text) != std::string::npos;
}

TEST(IdentityCheck, FindsBadRowsAndTheRepairKeepsTheUsableOnes) {
    calendar c;
    table(c.uid(),
          {
              row("0", CAL_ID), row("5", "first@elsewhere"),
              row("5", "event-5@elsewhere"), // a second row for record 5: it wins
              row("99", "gone@elsewhere"),   // the calendar has 30 records
              row("x1", "junk"), row("6", "7-" + CAL_ID + "@quorvel"), // record 7's own UID
              row("8", "09-" + CAL_ID + "@quorvel"), // not record 9's: its UID has no zero
          });
    std::string out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "1") << out;
    EXPECT_TRUE(says(out, "1 identity rows with a record number that is not a number")) << out;
    EXPECT_TRUE(says(out, "1 identity rows naming a record the calendar lacks")) << out;
    EXPECT_TRUE(says(out, "1 identity rows for a record that has one already")) << out;
    EXPECT_TRUE(says(out, "1 records sharing their identity with another record")) << out;

    EXPECT_EQ(qvconfig(c.home.path, "--repair", &out), "0") << out;
    EXPECT_TRUE(says(out, "2 identities kept, 4 rows dropped")) << out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    // The row of record 5 from outside and the calendar id are kept.
    std::string kept = read_file(c.uid());
    EXPECT_TRUE(says(kept, "event-5@elsewhere"));
    EXPECT_TRUE(says(kept, "09-" + CAL_ID + "@quorvel"));
    EXPECT_TRUE(says(kept, CAL_ID));
    EXPECT_FALSE(says(kept, "gone@elsewhere"));
}

TEST(IdentityCheck, DamagedHeaderLosesNoRow) {
    calendar c;
    table(c.uid(), {row("0", CAL_ID), row("3", "moved@elsewhere")});
    std::string bytes = read_file(c.uid());
    bytes.replace(0, 12, std::string(12, '\0'));
    write_file(c.uid(), bytes);
    std::string out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "1") << out;
    EXPECT_TRUE(says(out, "cannot be opened")) << out;
    EXPECT_EQ(qvconfig(c.home.path, "--repair", &out), "0") << out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    std::string kept = read_file(c.uid());
    EXPECT_TRUE(says(kept, "moved@elsewhere"));
    EXPECT_TRUE(says(kept, CAL_ID));
}

TEST(IdentityCheck, MissingTableIsNoFaultAndTheRepairMakesIt) {
    calendar c;
    std::string out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    EXPECT_TRUE(says(out, "no identity table")) << out;
    EXPECT_EQ(qvconfig(c.home.path, "--repair", &out), "0") << out;
    EXPECT_TRUE(says(out, "was made")) << out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    EXPECT_FALSE(says(out, "no identity table")) << out;
}

// A sync state: its folder's row with generation gen, then one item.
void sync_state(const std::string &path, int gen) {
    auto put = [](std::string &data, const std::vector<std::string> &fields) {
        for (int i = 0; i < CAL_SYNC_FIELDS; ++i) {
            std::string f = fields[static_cast<std::size_t>(i)];
            f.resize(cal_sync_fields[i].width, ' ');
            data += f;
        }
    };
    std::string data;
    put(data, {"", CAL_SYNC_DIR_ROW, "00000000000000aa", "", CAL_SYNC_GEN + std::to_string(gen)});
    put(data, {"one@phone", "one@phone.ics", "00000000000000bb", "00000000000000cc", "1 2 3"});
    ASSERT_EQ(dbf_create(path.c_str(), cal_sync_fields, CAL_SYNC_FIELDS,
                         reinterpret_cast<const std::uint8_t *>(data.data()), 2),
              DB_OK);
}

TEST(SyncStateCheck, SoundUnusableAndLeftToSettle) {
    calendar c;
    table(c.uid(), {row("0", CAL_ID, "sync:3")});
    const std::string syn = c.home.file("qv.syn"), pending = syn + ".new";
    sync_state(syn, 3);
    std::string out;
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    EXPECT_FALSE(says(out, "sync")) << out;
    // The repair of the identity table keeps the generation the calendar committed.
    EXPECT_EQ(qvconfig(c.home.path, "--repair", &out), "0") << out;
    EXPECT_TRUE(says(read_file(c.uid()), "sync:3")) << "the generation is kept";

    // A state a sync left beside: said, with what the next sync does with it.
    sync_state(pending, 3);
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    EXPECT_TRUE(says(out, "the next qv sync takes it")) << out;
    sync_state(pending, 4);
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
    EXPECT_TRUE(says(out, "the next qv sync removes it")) << out;
    std::remove(pending.c_str());

    // A file of other fields in its place: found, and kept aside by the repair.
    table(syn, {row("0", CAL_ID)});
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "1") << out;
    EXPECT_TRUE(says(out, "does not have the fields UID, FILE, FHASH, LHASH, SEEN")) << out;
    EXPECT_EQ(qvconfig(c.home.path, "--repair", &out), "0") << out;
    EXPECT_TRUE(says(out, "kept as " + syn + ".bad")) << out;
    EXPECT_FALSE(read_file(syn + ".bad").empty()) << "what was there is kept";
    EXPECT_EQ(qvconfig(c.home.path, "--check", &out), "0") << out;
}

} // namespace

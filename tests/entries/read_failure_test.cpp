// Reads that fail are noted, not taken for the end of the calendar: a cyclic index
// (tests/fixtures/cyclic.*, made by make_cyclic.py), a key past the records, and files
// that could not be opened; with the row-24 words each gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "calendar/date.h"
#include "entries/entries.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/tempdir.h"

namespace {

void set_month(int year, int month) {
    cal_year = static_cast<std::int16_t>(year);
    cal_month = static_cast<std::int16_t>(month);
    cal_day = 1;
    cal_refresh_date();
}

std::string problem() {
    char text[81];
    ent_read_problem(text, sizeof text);
    return text;
}

// Days of the month whose busy row shows an event.
std::string booked_days() {
    std::string days;
    for (int d = 1; d <= cal_month_days; ++d)
        if (std::strspn(day_bar[d], " ") != std::strlen(day_bar[d]))
            days += std::to_string(d) + " ";
    return days;
}

class ReadFailure : public ::testing::Test {
  protected:
    cal_files cal;
    void SetUp() override { ent_read_reset(); }
    void TearDown() override {
        ent_open_failed(nullptr, 0, 0);
        ent_read_reset();
    }
    void use_cyclic_pair() {
        cal.close();
        copy_file(fixture("cyclic.dbf"), cal.dbf_path());
        copy_file(fixture("cyclic.ndx"), cal.ndx_path());
        cal.reopen();
    }
};

// The walk through March comes back to keys it gave out: the month shows what came
// before, and the failure is noted with the store's code.
TEST_F(ReadFailure, CyclicIndexIsNotedAndTheMonthKeepsWhatWasRead) {
    use_cyclic_pair();
    set_month(1990, 3);
    ent_load_month(1);
    EXPECT_EQ(booked_days(), "1 2 3 4 5 6 7 8 9 10 11 12 13 ");
    EXPECT_GE(ent_read_failure.code, 2701);
    EXPECT_LE(ent_read_failure.code, 2711);
    EXPECT_EQ(ent_read_failure.file, nullptr);
    EXPECT_EQ(problem(), "Not all events read: the index is damaged (error " +
                             std::to_string(ent_read_failure.code) + "): run qvconfig --repair");

    // A month before the damage reads clean once the failure is forgotten.
    ent_read_reset();
    EXPECT_EQ(problem(), "");
    set_month(1990, 2);
    ent_load_month(1);
    EXPECT_EQ(ent_read_failure.code, 0);
    ent_load_day(1990, 3, 2);
    EXPECT_EQ(evt_count, 2);
    EXPECT_EQ(ent_read_failure.code, 0);
    // The 16th lies under the pointer that leads back to the root.
    ent_load_day(1990, 3, 16);
    EXPECT_EQ(evt_count, 0);
    EXPECT_NE(ent_read_failure.code, 0);
}

// A key naming a record the database does not hold stops the scan and is noted.
TEST_F(ReadFailure, KeyPastTheRecordsIsNoted) {
    ASSERT_EQ(cal_add_event("19900301", "0900", "1000", "Kept"), 1);
    char key[] = "199003011000";
    ASSERT_EQ(ndx_add(ent_ndx, reinterpret_cast<const std::uint8_t *>(key), ENT_KEY, 9), DB_OK);
    ent_load_day(1990, 3, 1);
    EXPECT_EQ(evt_count, 1);
    EXPECT_EQ(ent_read_failure.code, 401);
    EXPECT_EQ(problem(), "Not all events read: a key names no record (error 401): run qvconfig "
                         "--repair");
}

// Files that could not be opened: every read while they are closed notes it again, and
// the remedy is never cut off by a long reason.
TEST_F(ReadFailure, FailedOpenIsNotedByEveryRead) {
    dbf_file *d = ent_dbf;
    ndx_file *x = ent_ndx;
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    ent_open_failed("qv.loc", 1402, EACCES);
    EXPECT_EQ(problem(),
              "Cannot open qv.loc: Permission denied (error 1402): run qvconfig --repair");
    ent_read_reset();
    EXPECT_EQ(ent_read_failure.code, 0);
    set_month(1990, 3);
    ent_load_month(1);
    EXPECT_EQ(ent_read_failure.code, 1402);

    ent_open_failed("qv.cal", 205, 0);
    EXPECT_EQ(problem(), "Cannot open qv.cal: damaged header (error 205): run qvconfig --repair");
    ent_open_failed("averylongname.cal", 1402, ENAMETOOLONG);
    const std::string tail = " (error 1402): run qvconfig --repair";
    std::string text = problem();
    EXPECT_EQ(text, std::string("Cannot open averylongname.cal: File name too long")
                            .substr(0, 80 - tail.size()) +
                        tail);
    ent_dbf = d;
    ent_ndx = x;
}

} // namespace

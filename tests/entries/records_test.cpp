// Calendar records through the store: month and day loading, key order, deleted
// records, full tables, writes and rewrites, a failed append, and files that failed
// to open.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/month.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"

namespace {

// A busy row with nothing booked: one blank for each of the 36 cells.
const std::string blank36(36, ' ');

// ent_load_month takes its month from these globals, so this runs before it. The refresh then
// derives the month's length and weekdays; a month of 0 would make it take today's date instead.
void set_month(int year, int month) {
    cal_year = static_cast<std::int16_t>(year);
    cal_month = static_cast<std::int16_t>(month);
    cal_day = 1;
    cal_refresh_date();
}

// Fills the shared ent_cur, which ent_write stores and entry_key reads. snprintf cuts a value too
// long for its field, and the defaults leave the last two fields empty.
void fill_entry(const char *date, const char *begin, const char *end, const char *text,
                const char *ext = "", const char *color = "") {
    std::snprintf(ent_cur.date, sizeof ent_cur.date, "%s", date);
    std::snprintf(ent_cur.begin, sizeof ent_cur.begin, "%s", begin);
    std::snprintf(ent_cur.end, sizeof ent_cur.end, "%s", end);
    std::snprintf(ent_cur.text, sizeof ent_cur.text, "%s", text);
    std::snprintf(ent_cur.ext_file, sizeof ent_cur.ext_file, "%s", ext);
    std::snprintf(ent_cur.color, sizeof ent_cur.color, "%s", color);
}

// Text of a table slot without its blank padding.
std::string trimmed(const char *s) {
    std::string t(s);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// Leave junk in every table, so that a loader has to clear it.
void scribble_tables() {
    // Slot 0 is scribbled as well, though days start at 1. The counts are set above zero so that a
    // loader that forgets to reset them shows up.
    for (int d = 0; d < 32; ++d) {
        std::snprintf(mon_tag_label[d], sizeof mon_tag_label[d], "JUNKJUNK");
        std::snprintf(day_bar[d], sizeof day_bar[d], "%s", std::string(36, 'X').c_str());
        day_early[d] = true;
    }
    mon_task_count = 7;
    std::snprintf(mon_task_text[0], sizeof mon_task_text[0], "junk");
    evt_count = 9;
    std::snprintf(evt_text[0], sizeof evt_text[0], "junk");
    std::snprintf(evt_begin[0], sizeof evt_begin[0], "0100");
}

} // namespace

// Records are numbered in the order they are added: the task is 1, Dentist 2, the tag 3, Breakfast
// 4. The day's table follows the key order instead, so Breakfast comes first but keeps number 4.
TEST(Records, DayWithTagTaskAndThreeEvents) {
    cal_files files;
    cal_add_task("19880104", "File the report", "Open");
    cal_add_event("19880104", "1400", "1500", "Dentist");
    cal_add_tag("19880104", "Birthday of Ann", "14");
    std::int32_t early = cal_add_event("19880104", "0800", "0830", "Breakfast", "BREAKF.TXT");
    cal_add_event("19880104", "1030", "1100", "Call");
    cal_add_event("19880105", "0900", "1000", "Next day");

    ent_load_day(1988, 1, 4);
    // The tag and the task share the date but stay out of the event table.
    ASSERT_EQ(evt_count, 3);
    EXPECT_STREQ(evt_begin[0], "0800");
    EXPECT_STREQ(evt_end[0], "0830");
    EXPECT_EQ(trimmed(evt_text[0]), "Breakfast");
    // Table texts keep the blank padding of the record, 40 characters here.
    EXPECT_EQ(std::strlen(evt_text[0]), 40u);
    EXPECT_EQ(trimmed(evt_ext[0]), "BREAKF.TXT");
    EXPECT_STREQ(evt_color[0], "  ");
    EXPECT_EQ(evt_recno[0], early);
    EXPECT_STREQ(evt_begin[1], "1030");
    EXPECT_STREQ(evt_begin[2], "1400");
    EXPECT_EQ(trimmed(evt_text[2]), "Dentist");
    EXPECT_STREQ(evt_begin[3], "    "); // empty slots hold blanks
    EXPECT_EQ(std::strlen(evt_text[3]), 40u);

    set_month(1988, 1);
    ent_load_month(1);
    // A tag label has room for ten characters, so "Birthday of Ann" is cut after the o.
    EXPECT_STREQ(mon_tag_label[4], "Birthday o");
    EXPECT_STREQ(mon_tag_color[4], "14");
    EXPECT_EQ(mon_tag_recno[4], 3);
    EXPECT_STREQ(mon_tag_label[5], "          ");
    ASSERT_EQ(mon_task_count, 1);
    EXPECT_STREQ(mon_task_day[0], "04");
    EXPECT_EQ(trimmed(mon_task_text[0]), "File the report");
    EXPECT_EQ(trimmed(mon_task_status[0]), "Open");
    EXPECT_EQ(mon_task_recno[0], 1);
    // Busy rows of both days; tags and tasks draw nothing.
    EXPECT_NE(std::string(day_bar[4]), blank36);
    EXPECT_NE(std::string(day_bar[5]), blank36);
    EXPECT_EQ(std::string(day_bar[6]), blank36);
}

TEST(Records, DeletedRecordsNeverShow) {
    cal_files files;
    std::int32_t ev = cal_add_event("19880210", "0900", "1000", "Cancelled");
    std::int32_t tag = cal_add_tag("19880210", "Gone", "12");
    std::int32_t task = cal_add_task("19880210", "Dropped", "Open");
    cal_add_event("19880210", "1100", "1130", "Kept");
    cal_mark_deleted(ev);
    cal_mark_deleted(tag);
    cal_mark_deleted(task);
    // Reopened so that the loaders work from what the files hold.
    files.reopen();

    ent_load_day(1988, 2, 10);
    ASSERT_EQ(evt_count, 1);
    EXPECT_EQ(trimmed(evt_text[0]), "Kept");

    set_month(1988, 2);
    ent_load_month(1);
    EXPECT_STREQ(mon_tag_label[10], "          ");
    EXPECT_EQ(mon_task_count, 0);
    // Only 11:00-11:30 is booked: cells 9 (11:00) and 10 (11:30).
    std::string row = day_bar[10];
    EXPECT_EQ(row.find_first_not_of(' '), 9u);
    EXPECT_EQ(row.find_last_not_of(' '), 10u);

    // The deleted record's key is still found, with the mark reported.
    ASSERT_EQ(ent_first("19880210"), 1);
    EXPECT_EQ(ent_recno, ev);
    EXPECT_EQ(ent_deleted, 1);
    EXPECT_EQ(ent_day, 10);
}

// The key is only date and begin, so the three events at nine have equal keys and their record
// numbers decide. The slots hold records 4, 1, 2, 3; the end time plays no part.
TEST(Records, EqualBeginningsComeInRecordOrder) {
    cal_files files;
    cal_add_event("19880301", "0900", "0930", "First at nine");
    cal_add_event("19880301", "0900", "1000", "Second at nine");
    cal_add_event("19880301", "0900", "1000", "Third at nine");
    cal_add_event("19880301", "0800", "0900", "Earlier");
    ent_load_day(1988, 3, 1);
    ASSERT_EQ(evt_count, 4);
    EXPECT_EQ(trimmed(evt_text[0]), "Earlier");
    EXPECT_EQ(evt_recno[1], 1);
    EXPECT_EQ(evt_recno[2], 2);
    EXPECT_EQ(evt_recno[3], 3);
    EXPECT_EQ(trimmed(evt_text[3]), "Third at nine");
}

TEST(Records, MonthWithoutRecordsLeavesBlankTables) {
    cal_files files;
    // These records lie on the days just outside February, where a scan that runs one key too far
    // would pick them up.
    cal_add_event("19880131", "0900", "1000", "January");
    cal_add_task("19880301", "March", "");
    cal_add_tag("19880301", "March", "11");
    set_month(1988, 2);
    scribble_tables();
    ent_load_month(1);
    // February 1988 has 29 days, yet the rows up to 31 must be cleared too, or junk from a longer
    // month would remain.
    for (int d = 1; d <= 31; ++d) {
        EXPECT_STREQ(mon_tag_label[d], "          ") << d;
        EXPECT_EQ(std::string(day_bar[d]), blank36) << d;
        EXPECT_FALSE(day_early[d]) << d;
    }
    EXPECT_EQ(mon_task_count, 0);
    EXPECT_STREQ(mon_task_day[0], " ");

    // Mode 2 loads tags and tasks and leaves the busy rows alone.
    std::snprintf(day_bar[3], sizeof day_bar[3], "%s", std::string(36, 'X').c_str());
    ent_load_month(2);
    EXPECT_EQ(std::string(day_bar[3]), std::string(36, 'X'));

    ent_load_day(1988, 2, 1);
    EXPECT_EQ(evt_count, 0);
    EXPECT_STREQ(evt_text[0], std::string(40, ' ').c_str());
}

// The day's table holds every event a list can pick: indexes up to 253, as 255 means
// no pick. Past that the day loads its first EVT_MAX events.
TEST(Records, DayTableHoldsEveryEventAPickCanName) {
    cal_files files;
    // Two events more than the table holds. The begins rise by five minutes, from 0100 to 2215 for
    // event 255, so key order equals the order of adding and slot i must hold event i.
    for (int i = 0; i < EVT_MAX + 2; ++i) {
        char begin[5], text[16];
        std::snprintf(begin, sizeof begin, "%02d%02d", 1 + i / 12, (i % 12) * 5);
        std::snprintf(text, sizeof text, "Event %03d", i);
        ASSERT_NE(cal_add_event("19880404", begin, "2300", text), 0);
        // A load part-way, with 41 events stored, must count them exactly; the appends then go on
        // after it.
        if (i == 40) {
            ent_load_day(1988, 4, 4);
            ASSERT_EQ(evt_count, 41);
            EXPECT_EQ(trimmed(evt_text[40]), "Event 040");
        }
    }
    cal_add_tag("19880404", "Busy day", "14");
    ent_load_day(1988, 4, 4);
    // 256 events are stored; the load stops filling at 254, so the last slot, 253, holds the event
    // begun at 2205.
    ASSERT_EQ(evt_count, EVT_MAX);
    EXPECT_EQ(EVT_MAX, 254);
    EXPECT_EQ(trimmed(evt_text[0]), "Event 000");
    EXPECT_EQ(trimmed(evt_text[EVT_MAX - 1]), "Event 253");
}

TEST(Records, TaskTableStopsAtThirtyTwoAndLaterTagsStillLoad) {
    cal_files files;
    // All 35 tasks share one date and so one key; they load in record order, which leaves tasks 32
    // to 34 out.
    for (int i = 0; i < 35; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "Task %02d", i);
        ASSERT_NE(cal_add_task("19880502", text, "Open"), 0);
    }
    cal_add_tag("19880520", "Late tag", "11");
    set_month(1988, 5);
    ent_load_month(2);
    ASSERT_EQ(mon_task_count, TASK_MAX);
    EXPECT_EQ(trimmed(mon_task_text[31]), "Task 31");
    // The tag's key lies after those of all the tasks, so the scan must go on once the task table
    // is full.
    EXPECT_STREQ(mon_tag_label[20], "Late tag  ");
}

TEST(Records, WriteAppendsAndRewriteReplacesInPlace) {
    cal_files files;
    cal_add_event("19880606", "0800", "0900", "Already there");
    fill_entry("19880606", "1300", "1430", "Budget review", "BUDGET.TXT");
    // Record number 0 asks for an append; the number given to the new record comes back in
    // ent_recno.
    EXPECT_EQ(ent_write(0), DB_OK);
    EXPECT_EQ(ent_recno, 2);
    files.reopen();
    ent_load_day(1988, 6, 6);
    ASSERT_EQ(evt_count, 2);
    EXPECT_EQ(trimmed(evt_text[1]), "Budget review");
    EXPECT_EQ(trimmed(evt_ext[1]), "BUDGET.TXT");
    EXPECT_EQ(evt_recno[1], 2);

    fill_entry("19880606", "1300", "1430", "Budget review, moved room", "BUDGET.TXT");
    // A number above 0 rewrites that record. Date and begin are unchanged, so its key still fits,
    // and the count below must stay at 2.
    EXPECT_EQ(ent_write(evt_recno[1]), DB_OK);
    files.reopen();
    ent_load_day(1988, 6, 6);
    ASSERT_EQ(evt_count, 2);
    EXPECT_EQ(trimmed(evt_text[1]), "Budget review, moved room");
    EXPECT_EQ(evt_recno[1], 2);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(ent_dbf, &count), DB_OK);
    EXPECT_EQ(count, 2);

    // The data bytes as laid out on disk: each field blank-padded to its width.
    fill_entry("19880607", "TASK", "TASK", std::string(40, 'x').c_str(), "In progress", "");
    EXPECT_EQ(ent_write(0), DB_OK);
    files.reopen();
    // The widths are 8, 4, 4, 40, 14 and 2, or 72 bytes. "In progress" fills 11 of the 14 file
    // bytes; its 3 blanks and the 2 of the empty color make the 5 at the end.
    std::string rec = cal_record(3);
    EXPECT_EQ(rec, "19880607TASKTASK" + std::string(40, 'x') + "In progress     ");
}

TEST(Records, DeleteMarksTheRecord) {
    cal_files files;
    cal_add_event("19880707", "0900", "1000", "To cancel");
    ent_load_day(1988, 7, 7);
    ASSERT_EQ(evt_count, 1);
    // ent_delete takes no argument and acts on the record named by ent_recno, so that must be set
    // first.
    ent_recno = evt_recno[0];
    EXPECT_EQ(ent_delete(), DB_OK);
    files.reopen();
    ent_load_day(1988, 7, 7);
    EXPECT_EQ(evt_count, 0);
    bool deleted = false;
    // Deleting only sets the mark: record 1 keeps its data and its number, and later records do
    // not move up.
    EXPECT_FALSE(cal_record(1, &deleted).empty());
    EXPECT_TRUE(deleted);
}

TEST(Records, FailedAppendAddsNoKey) {
    cal_files files;
    // Fill the append buffer up to its last free place, so that the next append has to
    // write the run out.
    int room = ent_dbf->records_per_buffer;
    // With room for one record the loop below would add nothing, and the checks on the earlier run
    // would prove nothing.
    ASSERT_GT(room, 1);
    for (int i = 1; i < room; ++i) {
        char begin[5];
        std::snprintf(begin, sizeof begin, "%02d00", 7 + i % 12);
        ASSERT_EQ(cal_add_event("19880808", begin, "2300", "Filler"), i);
    }
    {
        // The fault lasts only for this block, so the later append can reach the disk.
        faulty_fs_scope faults;
        faulty_fail_write(1);
        fill_entry("19880808", "0700", "0800", "Lost to the disk");
        EXPECT_EQ(ent_write(0), DB_WRITEFAIL);
    }
    ent_load_day(1988, 8, 8);
    // A key left behind for the lost record would name a record that does not exist and stop the
    // scan. The count of room - 1 shows that the buffered run survived and that the new entry left
    // no trace.
    EXPECT_EQ(evt_count, room - 1);
    for (int i = 0; i < evt_count; ++i)
        EXPECT_EQ(trimmed(evt_text[i]), "Filler") << i;

    // The next write takes the same record number and both the earlier run and it reach
    // the files; the scan runs through every key.
    fill_entry("19880808", "0630", "0700", "Written later");
    EXPECT_EQ(ent_write(0), DB_OK);
    // The failed append used up no number: the next one gets room, the number the lost record
    // would have had.
    EXPECT_EQ(ent_recno, room);
    files.reopen();
    ent_load_day(1988, 8, 8);
    ASSERT_EQ(evt_count, room);
    // 0630 sorts before the fillers, whose begins run from 0700 to 1800.
    EXPECT_EQ(trimmed(evt_text[0]), "Written later");
    cal_add_event("19880809", "0900", "1000", "After");
    ent_load_day(1988, 8, 9);
    EXPECT_EQ(evt_count, 1);
}

// A file of 2^31 - 1 records has no next record number: the append is refused and the
// commit gives the refusal back (the count is set in the control block alone).
TEST(Records, FullFileRefusesTheNextRecord) {
    cal_files files;
    ent_dbf->record_count = INT32_MAX;
    fill_entry("19880808", "0700", "0800", "One too many");
    // The refusal comes at once from ent_write and is also remembered, so that a caller who checks
    // only ent_commit still learns of it.
    EXPECT_EQ(ent_write(0), DB_RANGE);
    EXPECT_EQ(db_error, 501);
    EXPECT_EQ(ent_commit(), DB_RANGE);
    EXPECT_EQ(db_error, 501);
    // The true count goes back before the last commit, since the file itself holds no record.
    ent_dbf->record_count = 0;
    EXPECT_EQ(ent_commit(), DB_OK) << "the failure is given back once";
}

TEST(Records, FilesNotOpenReadAndWriteNothing) {
    cal_files files;
    cal_add_event("19880909", "0900", "1000", "On disk");
    cal_add_tag("19880909", "Tag", "12");
    cal_add_task("19880909", "Task", "Open");
    // The pointers are kept so that the open files can still be inspected, and put back, while the
    // entry code sees them as closed.
    dbf_file *dbf = ent_dbf;
    ndx_file *ndx = ent_ndx;

    // The index failed to open: nothing reads or writes through the database either.
    ent_ndx = nullptr;
    EXPECT_FALSE(ent_files_open());
    EXPECT_EQ(ent_first("198809"), 0);
    EXPECT_EQ(ent_next("198809"), 0);
    fill_entry("19880909", "1100", "1200", "Must not land");
    // Both kinds of write need both files: an append without the index would leave a record that
    // no key leads to, and a rewrite of record 1 would replace its text.
    EXPECT_EQ(ent_write(0), DB_FAIL);
    EXPECT_EQ(ent_write(1), DB_FAIL);
    ent_recno = 1;
    EXPECT_EQ(ent_delete(), DB_FAIL);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_count(dbf, &count), DB_OK);
    EXPECT_EQ(count, 3);
    // Byte 16 is where the text starts, after 8 bytes of date and 4 each of begin and end.
    EXPECT_EQ(cal_record(1).substr(16, 7), "On disk");

    set_month(1988, 9);
    // The loaders must clear their tables even when they can read nothing, or the screen would
    // show the month or day loaded before.
    scribble_tables();
    ent_load_month(1);
    EXPECT_STREQ(mon_tag_label[9], "          ");
    EXPECT_EQ(mon_task_count, 0);
    EXPECT_EQ(std::string(day_bar[9]), blank36);
    ent_load_day(1988, 9, 9);
    EXPECT_EQ(evt_count, 0);
    EXPECT_STREQ(evt_begin[0], "    ");

    // Neither file open.
    ent_dbf = nullptr;
    EXPECT_EQ(ent_first("19880909"), 0);
    EXPECT_EQ(ent_write(0), DB_FAIL);

    // Restoring the two pointers is enough; the next load reads again without any other step.
    ent_dbf = dbf;
    ent_ndx = ndx;
    EXPECT_TRUE(ent_files_open());
    ent_load_day(1988, 9, 9);
    EXPECT_EQ(evt_count, 1);
}

TEST(Records, ScanStopsAtTheEndOfThePrefix) {
    cal_files files;
    cal_add_event("19881010", "0900", "1000", "A");
    cal_add_event("19881011", "0900", "1000", "B");
    cal_add_event("19881101", "0900", "1000", "C");
    int n = 0;
    // A scan is one ent_first followed by ent_next with the same prefix until either gives 0. Here
    // it counts the records of the 10th and 11th and stops at the November key.
    for (int found = ent_first("198810"); found; found = ent_next("198810"))
        ++n;
    EXPECT_EQ(n, 2);
    // A day without records gives 0 although later keys exist: the search must not settle for the
    // next key, 19881101. The prefix after it lies beyond the last key.
    EXPECT_EQ(ent_first("19881012"), 0);
    EXPECT_EQ(ent_first("198812"), 0);
    EXPECT_EQ(ent_first("1988101012345"), 0); // longer than a date: matches nothing
    // The key has no terminator, so the string below is built with its length. It is the 8
    // characters of the date and the 4 of the begin; the other fields do not enter it.
    char key[ENT_KEY];
    fill_entry("19881010", "0900", "", "");
    entry_key(&ent_cur, key);
    EXPECT_EQ(std::string(key, ENT_KEY), "198810100900");
}

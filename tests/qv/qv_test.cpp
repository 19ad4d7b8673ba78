// The built qv on the small fixture calendar: each listing in each format (JSON read back
// with the JSON library), restore, the exit statuses, --help and --version that make
// nothing, bad usage, and a writer refused while another process holds the calendar.
#include "qv/run.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

#include "store/store.h"

namespace {

// The tests run the built qv against a qv_fixture of their own, since some of them rename,
// overwrite or restore what is in it, and check its status, standard output and error text. Status
// 0 means done or found, 1 that there was nothing to show or restore, 2 bad usage or a calendar
// held by another writer, and 3 a calendar that is missing or damaged. Tests with relative days
// pass a fixed clock, here or by their own --now; the others name full dates. UIDs are not known
// beforehand, so they are matched by pattern or read from one run and handed to the next.
const std::string NOW = "--now=2026-12-24T10:00";

// The UID column of a tsv line.
std::string uid_of_line(const std::string &line) {
    // The UID is the last column, so the last tab is the one to look for. In a line without a tab,
    // npos + 1 wraps to 0 and the whole line comes back.
    return line.substr(line.rfind('\t') + 1);
}

TEST(Qv, AgendaOfOneDayInText) {
    qv_fixture f;
    qv_result r = run_qv(f.home(), {"agenda", "2026-12-24"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tag has no time and stands before the timed events. The accented letters are written as
    // UTF-8 bytes, so the result does not depend on how this source file is encoded.
    EXPECT_EQ(r.out, "Thursday 2026-12-24\n"
                     "  tag          Xmas Eve\n"
                     "  09:00-10:30  Dentist  [DENT.TXT]\n"
                     "  14:00-15:00  Caf\xC3\xA9 \xC3\x89mile\n");
}

TEST(Qv, AgendaRangeInTsvLeavesCancelledOutAndBlanksTabs) {
    qv_fixture f;
    qv_result r = run_qv(f.home(), {NOW, "agenda", "today", "+2d", "--format", "tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // "+2d" counts from the first day and includes the last, so the range runs from the 24th to
    // the 26th. The cancelled meeting on the 26th would be a sixth line.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const std::regex uid("[0-9]+-[0-9a-f]{32}@quorvel");
    std::vector<std::string> without_uid;
    for (const std::string &l : lines) {
        EXPECT_TRUE(std::regex_match(uid_of_line(l), uid)) << l;
        // With the UID cut off, the rest can be compared exactly. The sixth column depends on the
        // kind: "done" for a task, the extension file for an event.
        without_uid.push_back(l.substr(0, l.rfind('\t')));
    }
    EXPECT_EQ(without_uid, (std::vector<std::string>{
                               "tag\t2026-12-24\t\t\tXmas Eve\t\t14",
                               "event\t2026-12-24\t09:00\t10:30\tDentist\tDENT.TXT\t",
                               "event\t2026-12-24\t14:00\t15:00\tCaf\xC3\xA9 \xC3\x89mile\t\t",
                               "task\t2026-12-25\t\t\tBuy gifts\tdone\t",
                               "event\t2026-12-26\t12:00\t13:00\tLunch with Bo\t\t",
                           }));
}

TEST(Qv, JsonLinesParseBackWithOffsetsAndNulls) {
    qv_fixture f;
    qv_result r = run_qv(f.home(), {"agenda", "2026-12-24", "2026-12-25", "--format=json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u);
    // Each line is a complete JSON value and is parsed by itself; the output as a whole is not one
    // document.
    auto tag = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(tag["kind"], "tag");
    EXPECT_TRUE(tag["start"].is_null());
    EXPECT_TRUE(tag["end"].is_null());
    EXPECT_EQ(tag["title"], "Xmas Eve");
    EXPECT_EQ(tag["color"], "14");
    auto dentist = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(dentist["kind"], "event");
    EXPECT_EQ(dentist["date"], "2026-12-24");
    EXPECT_EQ(dentist["start"], "2026-12-24T09:00:00+01:00");
    EXPECT_EQ(dentist["end"], "2026-12-24T10:30:00+01:00");
    EXPECT_EQ(dentist["ext"], "DENT.TXT");
    // A tag has start and end keys with null in them, but an event has no status key at all, so a
    // reader must check that the key is there.
    EXPECT_FALSE(dentist.contains("status"));
    EXPECT_EQ(nlohmann::json::parse(lines[2])["title"], "Caf\xC3\xA9 \xC3\x89mile");
    auto task = nlohmann::json::parse(lines[3]);
    EXPECT_EQ(task["kind"], "task");
    EXPECT_EQ(task["status"], "done");
    EXPECT_EQ(task["date"], "2026-12-25");
    EXPECT_NE(task["uid"], dentist["uid"]);
}

TEST(Qv, NextSkipsWhatHasEnded) {
    qv_fixture f;
    // At 10:40 the dentist is over; the next two are the cafe and, two days on, lunch.
    qv_result r =
        run_qv(f.home(), {"next", "--count", "2", "--now", "2026-12-24T10:40", "--format", "tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // The task of the 25th lies between these two events and is not listed.
    ASSERT_EQ(lines.size(), 2u);
    // 28 characters cover kind, date, start and end with their tabs, and leave out the title and
    // the UID.
    EXPECT_EQ(lines[0].substr(0, 28), "event\t2026-12-24\t14:00\t15:00");
    EXPECT_EQ(lines[1].substr(0, 28), "event\t2026-12-26\t12:00\t13:00");
    // During the dentist's hour it is the next one; after the last event there is none.
    r = run_qv(f.home(), {"next", NOW});
    EXPECT_EQ(lines_of(r.out).at(1), "  09:00-10:30  Dentist  [DENT.TXT]");
    // Lunch ends at 13:00 exactly: an event whose end is the present minute is already over.
    r = run_qv(f.home(), {"next", "--now", "2026-12-26T13:00"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST(Qv, SearchFoldsCaseOfCodePage437Letters) {
    qv_fixture f;
    struct {
        const char *text;
        std::vector<std::string> titles; // in date order
    } cases[] = {
        {"\xC3\xA9MILE", {"Caf\xC3\xA9 \xC3\x89mile"}}, // é finds É
        {"CAF\xC3\x89", {"Caf\xC3\xA9 \xC3\x89mile"}},  // É finds é
        {"dent", {"Dentist"}},
        {"dent.txt", {"Dentist"}}, // the extension file name
        {"xmas", {"Xmas Eve"}},
        {"GIFTS", {"Buy gifts"}},
        {"meeting", {}},      // cancelled
        {"\xE6\x97\xA5", {}}, // no code page 437 form: in no record
    };
    // The titles are compared as a whole list, so an extra hit fails as surely as a missing one.
    // No clock and no range are given, so the search must find the items whatever today is.
    for (const auto &c : cases) {
        qv_result r = run_qv(f.home(), {"search", c.text, "--format", "json"});
        std::vector<std::string> titles;
        for (const std::string &l : lines_of(r.out))
            titles.push_back(nlohmann::json::parse(l)["title"]);
        EXPECT_EQ(titles, c.titles) << c.text;
        EXPECT_EQ(r.status, c.titles.empty() ? 1 : 0) << c.text;
    }
    // A range narrows it.
    EXPECT_EQ(run_qv(f.home(), {"search", "dent", "2026-12-25", "2026-12-31"}).status, 1);
}

TEST(Qv, TasksOfAMonth) {
    qv_fixture f;
    qv_result r = run_qv(f.home(), {"tasks", "2026-12"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Friday 2026-12-25\n  task         Buy gifts  (done)\n");
    // Without a month the clock's own is taken: January 2027, which has no tasks. That is status
    // 1, while the month 13 below is bad usage and gives 2.
    r = run_qv(f.home(), {"tasks", "--now=2027-01-05T08:00"});
    EXPECT_EQ(r.status, 1);
    r = run_qv(f.home(), {"tasks", "2026-13"});
    EXPECT_EQ(r.status, 2);
}

TEST(Qv, CancelledItemIsListedAndRestored) {
    qv_fixture f;
    qv_result r = run_qv(f.home(), {"cancelled", "--format", "tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u);
    // 40 characters reach to the end of the title: 28 up to the end time, one tab and the 11 of
    // "Old meeting".
    EXPECT_EQ(lines[0].substr(0, 40), "event\t2026-12-26\t08:00\t09:00\tOld meeting");
    std::string uid = uid_of_line(lines[0]);

    r = run_qv(f.home(), {"restore", uid});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_qv(f.home(), {"agenda", "2026-12-26"});
    EXPECT_EQ(r.out, "Saturday 2026-12-26\n"
                     "  08:00-09:00  Old meeting\n"
                     "  12:00-13:00  Lunch with Bo\n");
    // Back with its own UID, and no longer cancelled.
    r = run_qv(f.home(), {"search", "old meeting", "--format", "tsv"});
    EXPECT_EQ(uid_of_line(lines_of(r.out).at(0)), uid);
    EXPECT_EQ(run_qv(f.home(), {"cancelled"}).status, 1);
    // A repeated restore is well formed but finds nothing to do, so it is status 1 and not 2.
    r = run_qv(f.home(), {"restore", uid});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no cancelled item"), std::string::npos) << r.err;
}

TEST(Qv, CalendarOptionBeforeOrAfterTheSubcommand) {
    qv_fixture f;
    // The data file and its index share the calendar's name, so they must be renamed together.
    std::filesystem::rename(f.dir.file("qv.cal"), f.dir.file("work.cal"));
    std::filesystem::rename(f.dir.file("qv.loc"), f.dir.file("work.loc"));
    qv_result before = run_qv(f.home(), {"--calendar", "work", "agenda", "2026-12-24"});
    qv_result after = run_qv(f.home(), {"agenda", "2026-12-24", "--calendar=work"});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, after.out);
    // The default calendar is not there.
    qv_result none = run_qv(f.home(), {"agenda"});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("qvconfig"), std::string::npos) << none.err;
}

TEST(Qv, HelpAndVersionMakeNothing) {
    temp_dir d;
    // This folder is named but not made, so its absence at the end shows that help and version
    // leave no trace on disk.
    std::string home = d.file("data");
    for (const char *arg : {"--help", "--version", "-h"}) {
        qv_result r = run_qv(home, {arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_FALSE(r.out.empty()) << arg;
    }
    EXPECT_NE(run_qv(home, {"--help"}).out.find("agenda [FROM [TO | +Nd]]"), std::string::npos);
    EXPECT_NE(run_qv(home, {"--version"}).out.find(QV_VERSION), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home));
    // Nor does reading a calendar that is not there.
    std::filesystem::create_directory(home);
    EXPECT_EQ(run_qv(home, {"agenda"}).status, 3);
    // Not even a lock file may stay behind when there is no calendar to read.
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

TEST(Qv, BadUsageIsStatusTwo) {
    qv_fixture f;
    // The cases are well apart on purpose: no or unknown subcommands, impossible or reversed
    // dates, too many or too few arguments, unknown options and values, a calendar name that is a
    // path, and options that belong to another subcommand.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"agenda", "2026-02-30"},
        {"agenda", "2026-12-24", "2026-12-01"},
        {"agenda", "today", "tomorrow", "extra"},
        {"agenda", "--bogus"},
        {"agenda", "--format", "xml"},
        {"agenda", "--now", "2026-12-24 10:00"},
        {"agenda", "--now", "2026-12-24T24:00"},
        {"agenda", "--calendar", "../etc"},
        {"agenda", "--calendar"},
        {"next", "--count", "0"},
        {"next", "--count", "x"},
        {"search"},
        {"search", "a", "today", "+2d"},
        {"restore"},
        {"restore", "x", "--format", "json"},
    };
    for (const auto &args : cases) {
        qv_result r = run_qv(f.home(), args);
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
        // Standard output stays empty, so a script that reads it cannot take an error for data.
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(Qv, DamagedCalendarIsStatusThreeNamingTheCheck) {
    qv_fixture f;
    // 300 bytes are long enough not to fail merely for being short, and they form no valid
    // database header.
    write_file(f.dir.file("qv.cal"), std::string(300, 'x'));
    qv_result r = run_qv(f.home(), {"agenda"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("qvconfig --check"), std::string::npos) << r.err;
}

// A change in progress elsewhere (the write lock held) is waited for as long as --wait
// says; past it the writer gives up naming the process, while readers go on.
TEST(Qv, WriterGivesUpAfterItsWaitWhileAnotherProcessChangesTheCalendarReadersGoOn) {
    qv_fixture f;
    // Made once while nobody holds the calendar (as ra3 makes it at its start).
    ASSERT_EQ(run_qv(f.home(), {"cancelled"}).status, 0);
    std::int32_t holder = 0;
    // The lock is taken in this process, so the child's message must name this process's id.
    ASSERT_EQ(db_lock(f.dir.file("qv.lck").c_str(), &holder), DB_OK) << db_error;
    // A wait of 0 gives up at once. No item has this UID, which would be status 1; the 2 expected
    // below shows that the lock was met before any search for the item.
    qv_result w = run_qv(f.home(), {"--wait", "0", "restore", "anything"});
    qv_result r = run_qv(f.home(), {"agenda", "2026-12-24"});
    // Both runs are over and their results kept, so the lock can go before anything is checked.
    db_unlock();
    EXPECT_EQ(w.status, 2);
    EXPECT_NE(w.err.find("process " + std::to_string(getpid())), std::string::npos) << w.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // The heading, the tag and two events: the full day, read while the lock was held.
    EXPECT_EQ(lines_of(r.out).size(), 4u);
}

} // namespace

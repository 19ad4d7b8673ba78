// qv import and qv export, run as the built program on a fresh calendar in Berlin time:
// re-imports that add nothing, changed items changed in place, --dry-run, rejects,
// day-tag conflicts, text that does not fit, descriptions, refused files, a crash at
// every stage of a large import, and export -> import into an empty calendar.
#include "ical/ical.h"
#include "platform/fileops.h"
#include "platform/platform.h"
#include "qv/cli.h"
#include "qv/command.h"
#include "qv/run.h"
#include "qv/session.h"

#include "support/dbf_bytes.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The tests build a calendar_home, which makes a fresh folder, points QV at it and has qvconfig
// fill it, then drive qv as a child process through qv_run and run. They compare the exit status,
// the captured texts, the closing count line picked out by last_line, and records(), a listing of
// what the calendar now holds. The environment of this process decides which calendar a child
// opens, so a calendar_home has to exist before the child starts. A few tests go past the program:
// they read the database file's bytes, hold the calendar open in this process, or stop an import
// partway.
const std::string QV_BIN = std::string(QV_BUILD_DIR) + "/qv";
const std::string QVCONFIG_BIN = std::string(QV_BUILD_DIR) + "/qvconfig";

// The status starts at -1, which no test expects, so a program that could not be started cannot
// pass for one that ended with 0, 1, 2 or 3.
struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs a program with an argument vector; its output and errors.
run_result run(const std::string &program, const std::vector<std::string> &args,
               const std::string &input_file = "", const std::string &output_file = "") {
    // Output goes to files and not to pipes: the parent waits first and reads afterwards, and a
    // child that filled a pipe nobody was draining would block for good. The folder must outlive
    // the reads at the end.
    temp_dir io;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer still holds during open. With an output_file the child's text goes there, and the
    // out field does not show it.
    int out = ::open(output_file.empty() ? io.file("out").c_str() : output_file.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = input_file.empty() ? -1 : ::open(input_file.c_str(), O_RDONLY);
    plat_child_io cio;
    cio.out = out, cio.err = err, cio.in = in;
    run_result r;
    // The parent's descriptors are closed whether or not the start succeeded; a started child
    // keeps its own copies, so closing them here does not cut its output short.
    pid_t pid = plat_spawn(argv, cio);
    ::close(out), ::close(err);
    if (in >= 0)
        ::close(in);
    r.status = pid > 0 ? plat_wait(pid) : -1;
    // Read only after the wait, when the child has finished writing.
    r.out = read_file(io.file("out"));
    r.err = read_file(io.file("err"));
    return r;
}

// A data folder with qv.cfg, the extension directory and an empty calendar, in Berlin
// time, the clock at 2026-12-25 10:00.
struct calendar_home {
    // Members are built in the order they are declared, so the folder exists by the time the
    // constructor body puts its path into QV, and it is removed only after the two environment
    // values have been put away.
    temp_dir dir;
    scoped_env qv{"QV"}, tz{"TZ", "Europe/Berlin"};
    calendar_home() {
        qv.set(dir.path);
        // The C library caches the zone. This call makes it take up the new TZ in this process
        // too, which matters to tests that call the calendar code directly; a child reads TZ for
        // itself.
        tzset();
        run_result r = run(QVCONFIG_BIN, {"--defaults"});
        // A failed setup is recorded but does not stop the test, because the fatal ASSERT forms
        // cannot be used in a constructor.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    ~calendar_home() { tzset(); }
    run_result qv_run(std::vector<std::string> args, const std::string &input = "",
                      const std::string &output = "") {
        // The arguments come by value so that the fixed clock can be put in front of them. Options
        // given by a test stay before the subcommand: {"--wait", "1", "import", f} becomes --now
        // 2026-12-25T10:00 --wait 1 import f.
        args.insert(args.begin(), {"--now", "2026-12-25T10:00"});
        return run(QV_BIN, args, input, output);
    }
    // Every record as qv shows it: kind date begin end text ext color uid.
    std::string records() {
        // The range is wide enough to take in the dates these tests use. Cancelled records do not
        // show up in an agenda, so a record that an import cancels disappears from this text.
        return qv_run({"--format", "tsv", "agenda", "1900-01-01", "2100-12-31"}).out;
    }
    std::string ext_dir() { return dir.file("ext"); }
};

// Trailing newlines go first, or the last line would come out empty: "a\nb\n" gives "b". A text
// without a newline is returned whole, and an empty one stays empty.
std::string last_line(const std::string &s) {
    std::string t = s;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A fixture, copied into a folder of this run's own: an import writes its rejects beside
// its input, and the source tree must stay as it is.
std::string fixture_path(const char *name) {
    // One folder serves the whole test process, so the same name gives the same path on each call.
    // The dry-run test relies on this when it looks for a rejects file beside its input. Tests
    // that edit a fixture write their own copy into the calendar's folder instead.
    static temp_dir copies;
    std::string path = copies.file(name);
    copy_file(std::string(QV_FIXTURES) + "/ical/" + name, path);
    return path;
}

TEST(QvImport, ASecondImportAddsNothing) {
    calendar_home home;
    for (const char *f : {"weekly_count_exdate.ics", "all_day.ics", "moved_occurrence.ics"}) {
        run_result r = home.qv_run({"import", fixture_path(f)});
        EXPECT_EQ(r.status, 0) << f << r.err;
    }
    // Taken before the repeat, so that the comparison at the end covers the records of all three
    // files and not just those of the one imported again.
    std::string once = home.records();
    EXPECT_NE(once.find("event\t2027-02-02\t11:15\t11:45\tStandup (late)\t\t\tmoved-1\n"),
              std::string::npos)
        << once;
    run_result again = home.qv_run({"import", fixture_path("moved_occurrence.ics")});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(last_line(again.out), "0 new, 0 changed, 3 unchanged, 0 skipped");
    EXPECT_EQ(home.records(), once);
}

// The UIDs stay the same while times and summary change, so the import has to find the old records
// by UID. Two lines at the end, and not four, show that they were rewritten and not added beside
// the old ones.
TEST(QvImport, AChangedItemChangesItsRecordsInPlace) {
    calendar_home home;
    std::string text = read_file(fixture_path("bad_between_good.ics"));
    write_file(home.dir.file("a.ics"), text);
    ASSERT_EQ(last_line(home.qv_run({"import", home.dir.file("a.ics")}).out),
              "2 new, 0 changed, 0 unchanged, 1 skipped");
    // The first event moves to the afternoon, the second gets a new summary.
    text.replace(text.find("20270301T090000"), 15, "20270301T143000");
    // Start and end move together, which keeps the event one hour long. The 15 is the length of a
    // date-time such as 20270301T100000; should the fixture lose that text, find gives npos and
    // replace throws, so the test cannot go on with unchanged input.
    text.replace(text.find("20270301T100000"), 15, "20270301T153000");
    text.replace(text.find("Second good"), 11, "Second, better");
    write_file(home.dir.file("a.ics"), text);
    run_result r = home.qv_run({"import", home.dir.file("a.ics")});
    EXPECT_EQ(last_line(r.out), "0 new, 2 changed, 0 unchanged, 1 skipped");
    EXPECT_EQ(home.records(), "event\t2027-03-01\t14:30\t15:30\tFirst good\t\t\tgood-1\n"
                              "event\t2027-03-02\t09:00\t10:00\tSecond, better\t\t\tgood-2\n");
}

// The records' dates and texts in the order the database file holds them.
std::vector<std::string> file_order(const std::string &dbf) {
    std::vector<std::string> out;
    // Byte 0 of a dBASE record is its deletion mark, so the date starts at 1 and takes 8 bytes.
    // The text starts at 17; twelve characters of it are enough to tell the events apart, and
    // shorter ones keep their padding, as in "May         ".
    for (const std::string &r : dbf_records_in(read_file(dbf)))
        out.push_back(r.substr(1, 8) + " " + r.substr(17, 12));
    return out;
}

// The bytes of the file are compared first, because a listing could put the records in order by
// itself and hide how they were stored.
TEST(QvImport, AppendsInDateOrderKeepingEqualTimesInTheFilesOrder) {
    calendar_home home;
    std::string text = "BEGIN:VCALENDAR\r\n";
    auto event = [&](const char *uid, const char *start, const char *summary) {
        text += std::string("BEGIN:VEVENT\r\nUID:") + uid + "\r\nDTSTART:" + start +
                "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
    };
    // The events are given out of order on purpose. u3 and u4 start at the same minute and must
    // keep their order, while u2 stands before both in the input but starts at 14:00 and has to
    // move behind them.
    event("u1", "20270502T090000", "May");
    event("u2", "20270301T140000", "March late");
    event("u3", "20270301T090000", "March first");
    event("u4", "20270301T090000", "March second");
    event("u5", "20270102T080000", "January");
    text += "END:VCALENDAR\r\n";
    write_file(home.dir.file("mixed.ics"), text);
    ASSERT_EQ(last_line(home.qv_run({"import", home.dir.file("mixed.ics")}).out),
              "5 new, 0 changed, 0 unchanged, 0 skipped");
    EXPECT_EQ(file_order(home.dir.file("qv.cal")),
              (std::vector<std::string>{"20270102 January     ", "20270301 March first ",
                                        "20270301 March second", "20270301 March late  ",
                                        "20270502 May         "}));
    // The identities went with their records.
    EXPECT_EQ(home.records(), "event\t2027-01-02\t08:00\t09:00\tJanuary\t\t\tu5\n"
                              "event\t2027-03-01\t09:00\t10:00\tMarch first\t\t\tu3\n"
                              "event\t2027-03-01\t09:00\t10:00\tMarch second\t\t\tu4\n"
                              "event\t2027-03-01\t14:00\t15:00\tMarch late\t\t\tu2\n"
                              "event\t2027-05-02\t09:00\t10:00\tMay\t\t\tu1\n");
    // Sorting on the way in must not upset the match on the way back: the same file, still in its
    // own order, finds all five.
    EXPECT_EQ(last_line(home.qv_run({"import", home.dir.file("mixed.ics")}).out),
              "0 new, 0 changed, 5 unchanged, 0 skipped");
}

// The counts are of records, not of calendar items. The fixture gives four tags: one for May Day
// and three for the holiday, 30 July to 1 August.
TEST(QvImport, ARecordTheChangedItemNoLongerHasIsCancelled) {
    calendar_home home;
    std::string text = read_file(fixture_path("all_day.ics"));
    write_file(home.dir.file("h.ics"), text);
    ASSERT_EQ(home.qv_run({"import", home.dir.file("h.ics")}).status, 0);
    // The holiday ends a day earlier.
    text.replace(text.find("DTEND;VALUE=DATE:20270802"), 25, "DTEND;VALUE=DATE:20270801");
    write_file(home.dir.file("h.ics"), text);
    run_result r = home.qv_run({"import", home.dir.file("h.ics")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 record the file no longer holds cancelled"), std::string::npos);
    // The cancelled tag of 1 August is the one counted as changed; the other three are unchanged.
    // Cancelling is not a reject, so the status stays 0.
    EXPECT_EQ(last_line(r.out), "0 new, 1 changed, 3 unchanged, 0 skipped");
    EXPECT_EQ(home.records(), "tag\t2027-05-01\t\t\tMay Day\t\t17\tday-1\n"
                              "tag\t2027-07-30\t\t\tHoliday\t\t17\tday-2\n"
                              "tag\t2027-07-31\t\t\tHoliday\t\t17\tday-2\n");
}

// The rule has neither COUNT nor UNTIL, so the horizon alone ends it. With the clock at 2026-12-25
// it reaches to 2028-12-25, and the days from the 20th to the 25th make six.
TEST(QvImport, ExpandsRulesUpToTwoYearsAfterTodayOrTheUntilDay) {
    calendar_home home;
    write_file(home.dir.file("daily.ics"),
               "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:walk\r\nDTSTART:20281220T070000\r\n"
               "DTEND:20281220T073000\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Walk\r\n"
               "END:VEVENT\r\nEND:VCALENDAR\r\n");
    run_result r = home.qv_run({"import", "--dry-run", home.dir.file("daily.ics")});
    EXPECT_EQ(last_line(r.out), "6 new, 0 changed, 0 unchanged, 0 skipped"); // to 2028-12-25
    // The dry run before this wrote nothing, so the calendar is still empty and both days, the
    // 20th and the 21st, count as new. The --until day itself is included.
    r = home.qv_run({"import", home.dir.file("daily.ics"), "--until", "2028-12-21"});
    EXPECT_EQ(last_line(r.out), "2 new, 0 changed, 0 unchanged, 0 skipped");
    EXPECT_EQ(last_line(home.records()), "event\t2028-12-21\t07:00\t07:30\tWalk\t\t\twalk");
    EXPECT_EQ(home.qv_run({"import", home.dir.file("daily.ics"), "--until", "2028-13-01"}).status,
              2);
}

// The data file and its index are compared byte for byte, which also catches a write that would
// leave the listing the same. The status is 1, as in a real import of this file, because of the
// one reject.
TEST(QvImport, DryRunSaysWhatWouldHappenAndWritesNothing) {
    calendar_home home;
    std::string cal = read_file(home.dir.file("qv.cal"));
    std::string ndx = read_file(home.dir.file("qv.loc"));
    run_result r = home.qv_run({"import", "--dry-run", fixture_path("bad_between_good.ics")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("dry run: nothing was written\n"), std::string::npos) << r.out;
    EXPECT_EQ(last_line(r.out), "2 new, 0 changed, 0 unchanged, 1 skipped");
    EXPECT_EQ(read_file(home.dir.file("qv.cal")), cal);
    EXPECT_EQ(read_file(home.dir.file("qv.loc")), ndx);
    // fixture_path gives the same path as in the import above, so this looks exactly where a real
    // import would have left its rejects.
    EXPECT_FALSE(std::ifstream(fixture_path("bad_between_good.ics") + ".rejected.ics").good());
    EXPECT_EQ(home.records(), "");
}

TEST(QvImport, SaysEachRejectWithItsLineAndKeepsItInTheRejectsFile) {
    calendar_home home;
    copy_file(fixture_path("bad_between_good.ics"), home.dir.file("in.ics"));
    run_result r = home.qv_run({"import", home.dir.file("in.ics")});
    EXPECT_EQ(r.status, 1);
    // The message has the form file:line: reason, and the count line goes to standard output, so
    // the error text can be compared whole.
    EXPECT_EQ(r.err, "qv import: " + home.dir.file("in.ics") +
                         ":14: impossible date \"20271345T250000\"\n");
    EXPECT_EQ(last_line(r.out), "2 new, 0 changed, 0 unchanged, 1 skipped");
    std::string rej = read_file(home.dir.file("in.ics.rejected.ics"));
    // The rejects file is itself a calendar the reader can take apart. Reading it back gives the
    // same single reject, which shows that the bad item was kept as it came and not repaired or
    // shortened to a message.
    ical_read_options o{2030, 1, 1};
    ical_read_result back = ical_read(rej.data(), rej.size(), o);
    ASSERT_EQ(back.rejects.size(), 1u);
    EXPECT_NE(back.rejects[0].raw.find("UID:bad-1"), std::string::npos);

    // Standard input: the rejects file only where --rejects names it.
    run_result s = home.qv_run({"import", "-", "--rejects", home.dir.file("r.ics")},
                               fixture_path("tasks.ics"));
    EXPECT_EQ(s.status, 1);
    // With "-" there is no path to name, so the message says "standard input" in its place, still
    // with the line number.
    EXPECT_EQ(s.err, "qv import: standard input:17: a to-do without DUE has no day to go on\n");
    EXPECT_NE(read_file(home.dir.file("r.ics")).find("SUMMARY:Someday"), std::string::npos);

    // Never over the file being read, by whatever name it is given.
    std::string in = read_file(home.dir.file("in.ics"));
    // The "/./" makes the two names differ as text although they lead to the same file, so
    // comparing the strings would not be enough. The refusal is status 2, and the input must come
    // through unchanged.
    run_result same =
        home.qv_run({"import", home.dir.file("in.ics"), "--rejects", home.dir.path + "/./in.ics"});
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(read_file(home.dir.file("in.ics")), in);
}

// A day holds one tag, and the one already there wins. The conflict costs the holiday only its 31
// July: the other two holidays and May Day still go in, which makes 3 new and 1 skipped out of
// four.
TEST(QvImport, KeepsADaysTagAndReportsTheItem) {
    calendar_home home;
    write_file(home.dir.file("tag.ics"), "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:mine\r\n"
                                         "DTSTART;VALUE=DATE:20270731\r\nSUMMARY:Mine\r\n"
                                         "X-QUORVEL-COLOR:42\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(home.qv_run({"import", home.dir.file("tag.ics")}).status, 0);
    run_result r = home.qv_run({"import", fixture_path("all_day.ics")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("all_day.ics:10: the day already has a tag"), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.out), "3 new, 0 changed, 0 unchanged, 1 skipped");
    std::string recs = home.records();
    EXPECT_NE(recs.find("tag\t2027-07-31\t\t\tMine\t\t42\tmine\n"), std::string::npos) << recs;
    EXPECT_NE(recs.find("tag\t2027-07-30\t\t\tHoliday\t\t17\tday-2\n"), std::string::npos) << recs;
}

// The limit applies record by record, so one rule can be taken in part. Event number n starts at 5
// * (n - 1) minutes: the 254th at 1265 minutes, or 21:05, is the last one kept, and the 255th at
// 21:10 is still on the same day and is refused.
TEST(QvImport, RefusesAnEventWhenItsDayHoldsTheMostEventsADayMayHold) {
    calendar_home home;
    // 255 events of five minutes on one day: one more than a day may hold.
    write_file(home.dir.file("full.ics"),
               "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:tick\r\nDTSTART:20270301T000000\r\n"
               "DURATION:PT5M\r\nRRULE:FREQ=MINUTELY;INTERVAL=5;COUNT=255\r\nSUMMARY:Tick\r\n"
               "END:VEVENT\r\nEND:VCALENDAR\r\n");
    run_result r = home.qv_run({"import", home.dir.file("full.ics")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qv import: " + home.dir.file("full.ics") +
                         ":2: the day holds the most events a day may hold\n");
    EXPECT_EQ(last_line(r.out), "254 new, 0 changed, 0 unchanged, 1 skipped");
    EXPECT_EQ(last_line(home.records()), "event\t2027-03-01\t21:05\t21:10\tTick\t\t\ttick");
}

TEST(QvImport, CutsLongTextAndCountsCharactersWithoutACodePage437Form) {
    calendar_home home;
    std::string summary = "Tee im 日本 Garten mit Jürgen, Zoë und allen anderen Gästen";
    write_file(home.dir.file("t.ics"), "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:tea\r\n"
                                       "DTSTART:20270301T160000\r\nDTEND:20270301T170000\r\n"
                                       "SUMMARY:" +
                                           summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    run_result r = home.qv_run({"import", home.dir.file("t.ics")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 characters without a code page 437 form became ?\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 text cut to the field's width\n"), std::string::npos) << r.out;
    EXPECT_EQ(
        home.records(),
        "event\t2027-03-01\t16:00\t17:00\tTee im ?? Garten mit Jürgen, Zoë und all\t\t\ttea\n");
}

TEST(QvImport, KeepsADescriptionInAnExtensionFileOfItsOwn) {
    calendar_home home;
    // Another's file already holds the name the item asks for.
    write_file(home.ext_dir() + "/notes.txt", "someone else's notes\n");
    // The doubled backslash puts a backslash and an n into the file, which is how iCalendar writes
    // a line break inside a text.
    write_file(home.dir.file("d.ics"),
               "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:desc\r\nDTSTART:20270301T160000\r\n"
               "DTEND:20270301T170000\r\nSUMMARY:Plan\r\nDESCRIPTION:line one\\nline two\r\n"
               "X-QUORVEL-EXT:notes.txt\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(home.qv_run({"import", home.dir.file("d.ics")}).status, 0);
    std::string recs = home.records();
    std::size_t at = recs.find("Plan\t");
    ASSERT_NE(at, std::string::npos) << recs;
    // The extension name is the column after the title: skip the five characters of "Plan" and its
    // tab, then take everything up to the next tab.
    std::string ext = recs.substr(at + 5, recs.find('\t', at + 5) - at - 5);
    // The name is chosen by the import, so only its length is known here. The requested
    // "notes.txt" has 9 characters and cannot pass.
    EXPECT_EQ(ext.size(), 14u) << ext;
    // The escaped break has become a real one, and the text is closed with a newline the
    // description did not have.
    EXPECT_EQ(read_file(home.ext_dir() + "/" + ext), "line one\nline two\n");
    EXPECT_EQ(read_file(home.ext_dir() + "/notes.txt"), "someone else's notes\n");
    // The item still asks for notes.txt while its record holds another name. That must not count
    // as a change, or each repeat would rename the file or make one more.
    run_result again = home.qv_run({"import", home.dir.file("d.ics")});
    EXPECT_EQ(last_line(again.out), "0 new, 0 changed, 1 unchanged, 0 skipped");
    EXPECT_EQ(home.records(), recs);
}

TEST(QvImport, RefusesAFileThatIsNotACalendarAndChangesNothing) {
    calendar_home home;
    std::string cal = read_file(home.dir.file("qv.cal"));
    // The length is passed because the text contains zero bytes, at which a plain C string would
    // end. The literal is in two pieces because E is a hex digit and would otherwise be read as
    // part of the \x7f escape.
    write_file(home.dir.file("x.ics"), std::string("\x7f"
                                                   "ELF\x02\x01\x01\0\0\0",
                                                   10));
    run_result r = home.qv_run({"import", home.dir.file("x.ics")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qv import: " + home.dir.file("x.ics") +
                         ": not an iCalendar file: it holds binary data; nothing was imported\n");
    EXPECT_EQ(read_file(home.dir.file("qv.cal")), cal);
    // A file that is there but is no calendar gives 1; a file that cannot be found gives 2.
    EXPECT_EQ(home.qv_run({"import", home.dir.file("missing.ics")}).status, 2);
}

// The test process itself is the other process: it opens the calendar for writing through the same
// QV folder, so the refusal has to name this process's own id.
TEST(QvImport, RefusesWhileAnotherProcessWritesTheCalendar) {
    calendar_home home;
    qv_context ctx{};
    ctx.now = {2026, 12, 25, 10, 0};
    ctx.name = "test";
    qv_session holder;
    ASSERT_EQ(qv_open_write(&ctx, &holder), QV_OK);
    run_result r = home.qv_run({"--wait", "1", "import", fixture_path("all_day.ics")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("in use by process " + std::to_string(getpid())), std::string::npos)
        << r.err;
    // A dry run only reads: it goes on.
    EXPECT_EQ(last_line(home.qv_run({"import", "--dry-run", fixture_path("all_day.ics")}).out),
              "4 new, 0 changed, 0 unchanged, 0 skipped");
    // The calendar must be released before the last import, whose success shows that the refusal
    // came from the holder alone.
    qv_close(&holder);
    EXPECT_EQ(home.qv_run({"import", fixture_path("all_day.ics")}).status, 0);
}

// --- a crash at every stage of a large import ---

TEST(QvImport, ACrashAtAnyStageLeavesTheCalendarAsBefore) {
    std::string big = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // The remainders keep the dates valid in any month and spread the events over the year: i =
    // 399 gives 2027-04-08 at 17:00. The UIDs differ, so no event is taken for a repeat of
    // another.
    for (int i = 0; i < 400; i++) {
        char ev[256];
        std::snprintf(ev, sizeof ev,
                      "BEGIN:VEVENT\r\nUID:big-%d\r\nDTSTART:2027%02d%02dT%02d0000\r\n"
                      "DTEND:2027%02d%02dT%02d3000\r\nSUMMARY:Event %d\r\nEND:VEVENT\r\n",
                      i, i % 12 + 1, i % 28 + 1, 8 + i % 10, i % 12 + 1, i % 28 + 1, 8 + i % 10, i);
        big += ev;
    }
    big += "END:VCALENDAR\r\n";
    long total = 0;
    std::string after;
    {
        // A full run in a calendar of its own comes first. Its scope ends before the loop, so that
        // each crash starts from a new calendar with the same contents.
        calendar_home home;
        write_file(home.dir.file("big.ics"), big);
        ASSERT_EQ(home.qv_run({"import", fixture_path("all_day.ics")}).status, 0);
        // A stop number of 2 to the 40th is never reached, so the import runs to its end and
        // leaves in the count file how many changes it made. That number sets the crash points
        // below.
        ASSERT_EQ(run_killed("import", home.dir.file("big.ics"), 1L << 40, home.dir.file("count")),
                  0);
        total = std::stol(read_file(home.dir.file("count")));
        after = home.records();
    }
    // Keeps the fractions and the counts from the end above zero, so that each crash point lies
    // within the run.
    ASSERT_GT(total, 10);
    for (long nth :
         {1L, 2L, 3L, 5L, total / 4, total / 2, 3 * total / 4, total - 2, total - 1, total}) {
        calendar_home home;
        write_file(home.dir.file("big.ics"), big);
        ASSERT_EQ(home.qv_run({"import", fixture_path("all_day.ics")}).status, 0);
        std::string before = home.records();
        // 99 tells a run stopped at the chosen change from one that finished with 0; without this
        // check a crash that never happened would pass unnoticed.
        ASSERT_EQ(run_killed("import", home.dir.file("big.ics"), nth), 99) << nth;
        // The next writer recovers; what it finds is the calendar before or after.
        run_result again = home.qv_run({"import", fixture_path("all_day.ics")});
        EXPECT_EQ(again.status, 0) << nth << again.err;
        // The repeated file was already in the calendar before the crash, so importing it adds
        // nothing and the records can be compared with the two states directly.
        std::string now = home.records();
        EXPECT_TRUE(now == before || now == after) << "crash at change " << nth << " of " << total;
        // In the first half the new state must not be visible yet. With 100 changes, a crash at 25
        // has to give the old records, while one at 50 may give either.
        if (nth < total / 2) {
            EXPECT_EQ(now, before) << nth;
        }
        // The records can look right over a damaged index, so the files are checked as well.
        run_result check = run(QVCONFIG_BIN, {"--check"});
        EXPECT_EQ(check.status, 0) << "crash at change " << nth << ": " << check.out << check.err;
    }
}

// --- export ---

TEST(QvExport, AnImportOfTheExportIntoAnEmptyCalendarGivesTheSameRecords) {
    calendar_home home;
    for (const char *f : {"weekly_count_exdate.ics", "all_day.ics", "tasks.ics",
                          "no_uid_midnight.ics", "fold_utf8.ics", "windows_zone.ics"})
        home.qv_run({"import", fixture_path(f)});
    std::string recs = home.records();
    // Two empty listings would be equal too, so the comparison means something only when there are
    // records.
    ASSERT_NE(recs, "");
    run_result ex = home.qv_run({"export", "-o", home.dir.file("all.ics")});
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_NE(ex.out.find("items written to"), std::string::npos);
    std::string exported = read_file(home.dir.file("all.ics"));
    // The calendar has not changed between the two exports, so they must agree to the byte;
    // nothing in the output may depend on the run.
    EXPECT_EQ(home.qv_run({"export"}).out, exported); // the same on standard output

    calendar_home other;
    run_result im = other.qv_run({"import", home.dir.file("all.ics")});
    EXPECT_EQ(im.status, 0) << im.err;
    EXPECT_EQ(other.records(), recs);
    // And back into the first calendar: nothing new.
    run_result back = home.qv_run({"import", home.dir.file("all.ics")});
    EXPECT_EQ(last_line(back.out), "0 new, 0 changed, 16 unchanged, 0 skipped") << back.out;
}

TEST(QvExport, AStrictParserAcceptsTheExport) {
    QV_NEED_TOOL(icalendar_present(), "python3-icalendar");
    calendar_home home;
    for (const char *f : {"moved_occurrence.ics", "all_day.ics", "tasks.ics", "fold_utf8.ics"})
        home.qv_run({"import", fixture_path(f)});
    ASSERT_EQ(home.qv_run({"export", "-o", home.dir.file("out.ics")}).status, 0);
    // The script reads the file with a parser that is not this project's own, so an error shared
    // by this reader and this writer cannot hide. The +01:00 it prints is Berlin's winter offset,
    // worked out from the exported zone.
    std::string got;
    int rc = run_command("/usr/bin/python3 " QV_SOURCE_DIR "/tests/ical/strict_check.py " +
                             home.dir.file("out.ics"),
                         &got);
    EXPECT_EQ(rc, 0) << got;
    EXPECT_NE(got.find("VEVENT 2027-02-02T11:15:00+01:00 Standup (late)\n"), std::string::npos)
        << got;
    EXPECT_NE(got.find("VTODO 2027-01-12 File taxes\n"), std::string::npos) << got;
}

TEST(QvExport, NeverWritesOverTheCalendarsOwnFiles) {
    calendar_home home;
    home.qv_run({"import", fixture_path("all_day.ics")});
    std::string cal = read_file(home.dir.file("qv.cal"));
    // The target is the database itself, which opening for output would already have emptied; the
    // refusal has to come before that.
    run_result r = home.qv_run({"export", "-o", home.dir.file("qv.cal")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(home.dir.file("qv.cal")), cal);
    // Output that cannot be written is said.
    run_result full = home.qv_run({"export"}, "", "/dev/full");
    // /dev/full accepts the open and fails the writes with "no space left", so the error appears
    // only once output is written or flushed.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "qv export: standard output cannot be written: No space left on device\n");
    // A range: only its days.
    run_result part = home.qv_run({"export", "2027-07-31", "2027-07-31"});
    // Both ends of the range count, so the same day twice means that one day. May Day is in the
    // calendar but outside the range.
    EXPECT_EQ(part.status, 0);
    EXPECT_EQ(part.out.find("20270501"), std::string::npos);
    EXPECT_NE(part.out.find("DTSTART;VALUE=DATE:20270731"), std::string::npos);
}

} // namespace

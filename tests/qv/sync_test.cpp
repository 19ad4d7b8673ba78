// qv sync on small vdirs, run as the built program in Berlin time: new items both ways,
// changes in place on either side, a change on both sides kept twice, deletions both
// ways and restore, a repeating item written back as override and EXDATE with its rule
// untouched, files byte for byte when nothing changed, and a sync killed at any change
// of a file finished by the next without a duplicate.
#include "platform/fileops.h"
#include "qv/cli.h"
#include "qv/command.h"
#include "qv/run.h"
#include "qv/session.h"
#include "store/store.h"

#include "support/dbf_bytes.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string QVCONFIG_BIN = std::string(QV_BUILD_DIR) + "/qvconfig";

// A data folder with an empty calendar and a vdir beside it; the clock at 2026-12-25.
struct sync_home {
    // Declared first, so it exists before home and vdir are derived from it and is destroyed after
    // the members below it.
    temp_dir dir;
    std::string home, vdir;
    scoped_env qv{"QV"}, tz{"TZ", "Europe/Berlin"};
    sync_home() : home(dir.file("home")), vdir(dir.file("vdir")) {
        ::mkdir(home.c_str(), 0700);
        ::mkdir(vdir.c_str(), 0700);
        // run_qv is given the home itself; QV in this process serves change_here and run_killed.
        // While two sync_homes live, it names the later one, so neither may then be used on the
        // earlier.
        qv.set(home);
        // The C library takes up a changed TZ here, for the sessions that run inside the test
        // process.
        tzset();
        EXPECT_EQ(run_command("QV='" + home + "' '" + QVCONFIG_BIN + "' --defaults >/dev/null"), 0);
    }
    ~sync_home() { tzset(); }
    // The clock option goes in front of the subcommand and its arguments, so a run does not depend
    // on the day the tests are run.
    qv_result qv_run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--now", "2026-12-25T10:00"});
        return run_qv(home, args);
    }
    // Gives the last line of the output, the summary, without its line end; notices printed before
    // it are dropped. Status 0 is expected, so a sync that should report a problem is run through
    // qv_run instead.
    std::string sync() {
        qv_result r = qv_run({"sync", vdir});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        std::size_t nl = out.rfind('\n');
        return nl == std::string::npos ? out : out.substr(nl + 1);
    }
    // Every live record: kind date begin end text ext color uid.
    std::string records() {
        return qv_run({"--format", "tsv", "agenda", "1900-01-01", "2100-12-31"}).out;
    }
    // The file lies beside the vdir, not in it, so a later sync does not meet it as an item. Each
    // import overwrites the one before.
    void import_text(const std::string &text) {
        write_file(dir.file("in.ics"), text);
        qv_result r = qv_run({"import", dir.file("in.ics")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // The vdir's file names and contents.
    std::map<std::string, std::string> files() {
        // The map orders by name, so two readings compare equal whatever order readdir gives.
        // Names with a leading dot are left out, and a folder that cannot be opened gives an empty
        // map.
        std::map<std::string, std::string> m;
        DIR *d = ::opendir(vdir.c_str());
        while (struct dirent *e = d ? ::readdir(d) : nullptr)
            if (e->d_name[0] != '.')
                m[e->d_name] = read_file(vdir + "/" + e->d_name);
        if (d)
            ::closedir(d);
        return m;
    }
    // Changes the records of uid through a writing session: fn(session, record).
    template <typename F> void change_here(const std::string &uid, F fn) {
        // Runs inside the test process, not through the built program, and commits after fn
        // returns. A failed ASSERT inside fn leaves fn alone, so the commit still follows.
        qv_context ctx{};
        ctx.now = {2026, 12, 25, 10, 0};
        ctx.name = "test";
        qv_session s;
        ASSERT_EQ(qv_open_write(&ctx, &s), QV_OK);
        ASSERT_EQ(qv_load(&s, QV_DAY_MIN, QV_DAY_MAX), QV_OK);
        // Copies, so fn can change records through the session while it walks them. Cancelled
        // records are not filtered out here; replaced ones are.
        std::vector<qv_record> of;
        for (const qv_record &r : s.records)
            if (uid == r.id.uid && !r.replaced)
                of.push_back(r);
        fn(&s, of);
        EXPECT_EQ(qv_commit(&s), DB_OK);
        qv_close(&s);
    }
};

// The body has to be whole components, each line ended by CRLF as iCalendar wants it, since
// END:VCALENDAR is joined straight on.
std::string ics(const std::string &body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// Start and end are Berlin wall-clock times such as 20270105T090000. What extra holds lands inside
// the event, so it may be property lines or a nested VALARM, and must end in CRLF.
std::string event(const std::string &uid, const std::string &start, const std::string &end,
                  const std::string &summary, const std::string &extra = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART;TZID=Europe/Berlin:" + start +
           "\r\nDTEND;TZID=Europe/Berlin:" + end + "\r\nSUMMARY:" + summary + "\r\n" + extra +
           "END:VEVENT\r\n";
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string &s, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// Changes the text alone. It is padded with spaces to 40 characters and cut to the field by
// snprintf. The day stays the same, and the record number that comes back is not needed.
void rename_to(qv_session *s, const qv_record &r, const char *text) {
    cal_entry e = r.e;
    std::snprintf(e.text, sizeof e.text, "%-40s", text);
    std::int32_t moved = 0;
    EXPECT_EQ(qv_change(s, r.recno, &e, &moved), DB_OK);
}

TEST(QvSync, NewItemsGoBothWaysAndOtherFilesAreLeftAlone) {
    sync_home h;
    h.import_text(ics(event("meet@example.org", "20270105T090000", "20270105T100000", "Meeting")));
    // The name differs from the UID phone-1 on purpose of the check: the record below must carry
    // the UID from inside the file, not the file's name.
    write_file(h.vdir + "/phone-made.ics",
               ics(event("phone-1", "20270106T120000", "20270106T130000", "Lunch")));
    // The content is a complete, valid event, so nothing but the name can keep it out of the
    // calendar.
    write_file(h.vdir + "/half.ics.tmp",
               ics(event("tmp-1", "20270107T120000", "20270107T130000", "Half written")));
    write_file(h.vdir + "/notes.txt", "not an item\n");
    // Sent is the imported meeting, taken is phone-1; the .tmp file and the notes appear in
    // neither count.
    EXPECT_EQ(h.sync(),
              "sent 1 new, 0 changed, 0 deleted; took 1 new, 0 changed, 0 deleted; 0 conflicts");
    // An item the calendar cannot hold is said when it comes and never removed.
    std::string journal = ics("BEGIN:VJOURNAL\r\nUID:note-1\r\nDTSTART:20270105\r\n"
                              "SUMMARY:Diary\r\nEND:VJOURNAL\r\n");
    write_file(h.vdir + "/note-1.ics", journal);
    // Run directly because status 1 is expected here, which sync() would count as a failure. The
    // next sync meets the same file and must end with 0 again.
    qv_result r = h.qv_run({"sync", h.vdir});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("VJOURNAL is not imported"), std::string::npos) << r.err;
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(read_file(h.vdir + "/note-1.ics"), journal);
    ::unlink((h.vdir + "/note-1.ics").c_str());
    // The journal file is gone by now, so the comparisons at the end cover the two items and the
    // two files that are no items.
    std::string recs = h.records();
    // Two empty fields, ext and color, stand between text and UID, hence the three tabs in a row.
    EXPECT_NE(recs.find("event\t2027-01-06\t12:00\t13:00\tLunch\t\t\tphone-1\n"), std::string::npos)
        << recs;
    EXPECT_EQ(recs.find("Half written"), std::string::npos);
    auto files = h.files();
    // An item that starts in the calendar gets its UID plus .ics as its file name.
    ASSERT_EQ(files.count("meet@example.org.ics"), 1u);
    EXPECT_NE(files["meet@example.org.ics"].find("UID:meet@example.org\r\n"), std::string::npos);
    EXPECT_EQ(files.count("half.ics.tmp") + files.count("notes.txt"), 2u);
    // Nothing changed on either side: nothing done, every file as it was.
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(h.files(), files);
    EXPECT_EQ(h.records(), recs);
}

TEST(QvSync, ItemsTakenInAreAppendedInDateOrder) {
    sync_home h;
    // Neither rising nor falling, so appending in the order of the file names, or in its reverse,
    // would fail the check below.
    const char *days[] = {"20270310", "20270105", "20270220", "20270101"};
    for (int i = 0; i < 4; ++i)
        write_file(h.vdir + "/item-" + std::to_string(i) + ".ics",
                   ics(event("it-" + std::to_string(i), std::string(days[i]) + "T090000",
                             std::string(days[i]) + "T100000", "Item " + std::to_string(i))));
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 4 new, 0 changed, 0 deleted; 0 conflicts");
    std::vector<std::string> dates;
    // Read from the table's bytes, since a listing could sort the records itself and hide their
    // real order. The first byte of a dBASE record is its deletion mark, and the eight digits of
    // the date follow.
    for (const std::string &r : dbf_records_in(read_file(h.home + "/qv.cal")))
        dates.push_back(r.substr(1, 8));
    EXPECT_EQ(dates, (std::vector<std::string>{"20270101", "20270105", "20270220", "20270310"}));
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");

    // An item one file gives and a later file gives again, before either is written:
    // one record, the later text.
    sync_home two;
    // Item q stands in both files with another day and another text, so the check shows that both
    // come from b.ics and that 2 March leaves no record behind.
    write_file(two.vdir + "/a.ics",
               ics(event("p", "20270301T090000", "20270301T100000", "P") +
                   event("q", "20270302T090000", "20270302T100000", "Q first")));
    write_file(two.vdir + "/b.ics",
               ics(event("q", "20270305T090000", "20270305T100000", "Q later")));
    two.sync();
    EXPECT_EQ(two.records(), "event\t2027-03-01\t09:00\t10:00\tP\t\t\tp\n"
                             "event\t2027-03-05\t09:00\t10:00\tQ later\t\t\tq\n");
    // The listing could look right over damaged files, so the calendar's own check has to pass as
    // well.
    EXPECT_EQ(run_command("QV='" + two.home + "' '" + QVCONFIG_BIN + "' --check >/dev/null"), 0);
}

TEST(QvSync, AChangeOnEitherSideChangesTheOtherInPlace) {
    sync_home h;
    // Lines with no place in a calendar record. They can survive a change made here only if the
    // sync edits the existing file instead of writing a new one from the record.
    std::string alarm = "ATTENDEE:mailto:bo@example.org\r\nCATEGORIES:Work,Team\r\n"
                        "X-PHONE-COLOUR:teal\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                        "TRIGGER:-PT15M\r\nDESCRIPTION:Soon\r\nEND:VALARM\r\n";
    write_file(h.vdir + "/item.ics",
               ics(event("ev-1", "20270105T090000", "20270105T100000", "Dentist", alarm)));
    h.sync();
    std::string before = h.records();
    // Edited there (a phone moves it and renames it): the same record, its UID kept.
    write_file(h.vdir + "/item.ics",
               ics(event("ev-1", "20270105T140000", "20270105T150000", "Dentist (moved)", alarm)));
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 1 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(h.records(), "event\t2027-01-05\t14:00\t15:00\tDentist (moved)\t\t\tev-1\n");
    // As many records as before the move: the event at nine o'clock was changed, not joined by a
    // second one at two.
    EXPECT_EQ(count_of(before, "\n"), count_of(h.records(), "\n"));
    // Edited here: the file rewritten under its name, what the calendar does not keep kept.
    h.change_here("ev-1", [](qv_session *s, std::vector<qv_record> &r) {
        ASSERT_EQ(r.size(), 1u);
        rename_to(s, r[0], "Dentist, bring card");
    });
    EXPECT_EQ(h.sync(),
              "sent 0 new, 1 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    auto files = h.files();
    ASSERT_EQ(files.size(), 1u);
    const std::string &text = files["item.ics"];
    // iCalendar escapes a comma in a text as backslash and comma; the source doubles the
    // backslash.
    EXPECT_NE(text.find("SUMMARY:Dentist\\, bring card\r\n"), std::string::npos) << text;
    for (const char *kept : {"ATTENDEE:mailto:bo@example.org", "CATEGORIES:Work,Team",
                             "X-PHONE-COLOUR:teal", "BEGIN:VALARM", "TRIGGER:-PT15M"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    // The event was rewritten where it stood; one appended beside the old one would bring a second
    // UID line.
    EXPECT_EQ(count_of(text, "UID:ev-1\r\n"), 1u);
    // The file the last sync wrote must not look like a change made on the other side.
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
}

// An item over several days has one text: a change of its second day here is sent, and
// the other days take it too.
TEST(QvSync, AChangeOfOneDayOfAnItemOverDaysIsTheItems) {
    sync_home h;
    // DTEND names the day after the last one: from the 20th to the 23rd are the 20th, 21st and
    // 22nd, so the calendar holds three records.
    write_file(h.vdir + "/trip.ics",
               ics("BEGIN:VEVENT\r\nUID:trip\r\nDTSTAMP:20261201T000000Z\r\n"
                   "DTSTART;VALUE=DATE:20270120\r\nDTEND;VALUE=DATE:20270123\r\n"
                   "SUMMARY:Trip\r\nX-PHONE-NOTE:pack light\r\nEND:VEVENT\r\n"));
    ASSERT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 1 new, 0 changed, 0 deleted; 0 conflicts");
    h.change_here("trip", [](qv_session *s, std::vector<qv_record> &r) {
        ASSERT_EQ(r.size(), 3u);
        rename_to(s, r[1], "Rome");
    });
    // Counted by item, not by record: one changed day of three is one change sent.
    EXPECT_EQ(h.sync(),
              "sent 0 new, 1 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    const std::string text = h.files()["trip.ics"];
    EXPECT_NE(text.find("SUMMARY:Rome\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DTEND;VALUE=DATE:20270123\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-PHONE-NOTE:pack light"), std::string::npos) << text;
    // Here one record was renamed and three now say Rome, yet the summary counts nothing as taken.
    EXPECT_EQ(count_of(h.records(), "\tRome"), 3u) << h.records();
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
}

TEST(QvSync, AChangeOnBothSidesKeepsBothUntilOneIsCancelled) {
    sync_home h;
    write_file(h.vdir + "/item.ics",
               ics(event("ev-2", "20270110T090000", "20270110T100000", "Review")));
    h.sync();
    // Both changes are made before the next sync, so each side differs from the state they last
    // agreed on.
    write_file(h.vdir + "/item.ics",
               ics(event("ev-2", "20270110T090000", "20270110T100000", "Review (phone)")));
    h.change_here("ev-2", [](qv_session *s, std::vector<qv_record> &r) {
        rename_to(s, r[0], "Review (desk)");
    });
    qv_result r = h.qv_run({"sync", h.vdir});
    // A conflict is reported but is no failure: the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 conflict\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ev-2 was changed on both sides"), std::string::npos) << r.err;
    std::string recs = h.records();
    // The calendar's text keeps the UID and the file item.ics. The text from the file becomes a
    // second item, marked CONFLICT, with a UID and a file of its own, so neither is lost.
    EXPECT_NE(recs.find("\tReview (desk)\t\t\tev-2\n"), std::string::npos) << recs;
    EXPECT_NE(recs.find("\tCONFLICT Review (phone)\t"), std::string::npos) << recs;
    auto files = h.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files["item.ics"].find("SUMMARY:Review (desk)"), std::string::npos);
    // The user cancels the copy: the next sync removes its file and the sides agree.
    std::string copy_uid;
    // The copy's UID is not known beforehand, so it is read from the listing, where it is the last
    // field of the line.
    for (const std::string &line : lines_of(recs))
        if (line.find("CONFLICT") != std::string::npos)
            copy_uid = line.substr(line.rfind('\t') + 1);
    h.change_here(copy_uid, [](qv_session *s, std::vector<qv_record> &rs) {
        for (const qv_record &x : rs)
            EXPECT_EQ(qv_cancel(s, x.recno), DB_OK);
    });
    // One deletion sent and no conflict: the copy is an item like others by now, and cancelling it
    // does not touch ev-2.
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 1 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(h.files().size(), 1u);
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(h.records(), "event\t2027-01-10\t09:00\t10:00\tReview (desk)\t\t\tev-2\n");
}

TEST(QvSync, DeletionsGoBothWaysAndARestoredItemComesBackUnderItsName) {
    sync_home h;
    h.import_text(ics(event("a@x", "20270105T090000", "20270105T100000", "Alpha") +
                      event("b@x", "20270106T090000", "20270106T100000", "Beta")));
    h.sync();
    // Deleted there: cancelled here, restorable.
    ASSERT_EQ(::unlink((h.vdir + "/a@x.ics").c_str()), 0);
    // The missing file alone says that the item was deleted; it counts as taken, since the change
    // came from the vdir.
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 1 deleted; 0 conflicts");
    EXPECT_EQ(h.records().find("Alpha"), std::string::npos);
    // The record is kept as a cancelled one and still carries its UID, which a restore needs.
    EXPECT_NE(h.qv_run({"--format", "tsv", "cancelled"}).out.find("\ta@x\n"), std::string::npos);
    // Cancelled here: its file removed.
    h.change_here("b@x", [](qv_session *s, std::vector<qv_record> &r) {
        EXPECT_EQ(qv_cancel(s, r[0].recno), DB_OK);
    });
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 1 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_TRUE(h.files().empty());
    // Restored: back under the same UID and name.
    EXPECT_EQ(h.qv_run({"restore", "b@x"}).status, 0);
    // Its file was removed by the sync before, so the restored item counts as new, not as changed.
    EXPECT_EQ(h.sync(),
              "sent 1 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    auto files = h.files();
    ASSERT_EQ(files.count("b@x.ics"), 1u);
    EXPECT_NE(files["b@x.ics"].find("UID:b@x\r\n"), std::string::npos);
}

TEST(QvSync, ARepeatingItemIsWrittenBackAsOverrideAndExdateWithItsRuleUntouched) {
    sync_home h;
    // Four weekly occurrences from 4 January 2027: the 4th, 11th, 18th and 25th, each a record of
    // its own in the calendar.
    std::string rule = "RRULE:FREQ=WEEKLY;COUNT=4\r\nX-PHONE:kept\r\n";
    std::string text =
        ics(event("weekly-1", "20270104T090000", "20270104T093000", "Standup", rule));
    write_file(h.vdir + "/weekly.ics", text);
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 1 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(count_of(h.records(), "\tStandup\t"), 4u);
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    // Spreading the rule over four records must not lead the sync to write the item back as four
    // events.
    EXPECT_EQ(read_file(h.vdir + "/weekly.ics"), text);
    // The second occurrence moved an hour later, the third cancelled.
    h.change_here("weekly-1", [](qv_session *s, std::vector<qv_record> &r) {
        ASSERT_EQ(r.size(), 4u);
        // The steps below pick occurrences by position, so the order is fixed here first. Dates
        // are written year, month, day, so comparing them as text puts them in time order.
        std::sort(r.begin(), r.end(), [](const qv_record &a, const qv_record &b) {
            return std::strcmp(a.e.date, b.e.date) < 0;
        });
        cal_entry e = r[1].e;
        // Four digits are overwritten and nothing after them. The day stays the same; only the
        // hour moves.
        std::memcpy(e.begin, "1000", 4);
        std::memcpy(e.end, "1030", 4);
        std::int32_t moved = 0;
        EXPECT_EQ(qv_change(s, r[1].recno, &e, &moved), DB_OK);
        EXPECT_EQ(qv_cancel(s, r[2].recno), DB_OK);
    });
    EXPECT_EQ(h.sync(),
              "sent 0 new, 1 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    // The rule, the first start and the unknown property must come through as they were; the two
    // changes are added beside them.
    std::string now = read_file(h.vdir + "/weekly.ics");
    EXPECT_NE(now.find("RRULE:FREQ=WEEKLY;COUNT=4\r\n"), std::string::npos) << now;
    EXPECT_NE(now.find("DTSTART;TZID=Europe/Berlin:20270104T090000\r\n"), std::string::npos);
    EXPECT_NE(now.find("X-PHONE:kept"), std::string::npos);
    // Berlin is UTC+1 in January: the occurrences are named in UTC.
    EXPECT_NE(now.find("RECURRENCE-ID:20270111T080000Z\r\n"), std::string::npos) << now;
    // The override is named by the old time and carries the new one: 09:00 in Berlin is 08:00Z in
    // RECURRENCE-ID, 10:00 is 09:00Z in DTSTART. The cancelled 18th is excluded by its old time,
    // 08:00Z.
    EXPECT_NE(now.find("DTSTART:20270111T090000Z\r\n"), std::string::npos) << now;
    EXPECT_NE(now.find("EXDATE:20270118T080000Z\r\n"), std::string::npos) << now;
    // The file read back gives the records as they are: the next sync finds nothing.
    std::string recs = h.records();
    EXPECT_NE(recs.find("event\t2027-01-11\t10:00\t10:30\tStandup"), std::string::npos) << recs;
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_EQ(h.records(), recs);
}

TEST(QvSync, AnItemTakenInBeforeItsFirstSyncGoesOutAsOneFileOfOneUid) {
    sync_home h;
    // Three kinds of item that do not fit one plain record: one over three days, one across
    // midnight, and a repeating one whose second occurrence is moved from 09:00 to 11:00.
    h.import_text(
        ics("BEGIN:VEVENT\r\nUID:trip\r\nDTSTART;VALUE=DATE:20270120\r\n"
            "DTEND;VALUE=DATE:20270123\r\nSUMMARY:Trip\r\nEND:VEVENT\r\n" +
            event("night", "20270125T220000", "20270126T020000", "Night shift") +
            event("weekly", "20270104T090000", "20270104T100000", "Weekly",
                  "RRULE:FREQ=WEEKLY;COUNT=3\r\n") +
            "BEGIN:VEVENT\r\nUID:weekly\r\nRECURRENCE-ID;TZID=Europe/Berlin:20270111T090000\r\n"
            "DTSTART;TZID=Europe/Berlin:20270111T110000\r\nDTEND;TZID=Europe/Berlin:20270111T120000"
            "\r\nSUMMARY:Weekly moved\r\nEND:VEVENT\r\n"));
    // Three UIDs make three files, however many records the import made of them.
    EXPECT_EQ(h.sync(),
              "sent 3 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    auto files = h.files();
    ASSERT_EQ(files.size(), 3u);
    for (const auto &[name, text] : files) {
        // Cuts the four characters of .ics. Both counts below are equal only if no UID line in the
        // file names another item.
        std::string uid = name.substr(0, name.size() - 4);
        EXPECT_EQ(count_of(text, "\r\nUID:"), count_of(text, "\r\nUID:" + uid + "\r\n")) << text;
    }
    // Another calendar paired with the same files gets the same records.
    sync_home other;
    for (const auto &[name, text] : files)
        write_file(other.vdir + "/" + name, text);
    EXPECT_EQ(other.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 3 new, 0 changed, 0 deleted; 0 conflicts");
    // Keeps a line up to its fifth tab, that is kind, date, begin, end and text, and drops ext,
    // color and UID. A line with fewer tabs stays whole.
    auto shown = [](sync_home &x) {
        std::string out;
        for (const std::string &line : lines_of(x.records())) {
            std::size_t cut = 0;
            for (int tabs = 0; tabs < 5 && cut != std::string::npos; ++tabs)
                cut = line.find('\t', cut + 1);
            out += line.substr(0, cut) + "\n";
        }
        return out;
    };
    EXPECT_EQ(shown(other), shown(h));
    EXPECT_NE(shown(h).find("event\t2027-01-11\t11:00\t12:00\tWeekly moved\n"), std::string::npos)
        << shown(h);
}

// --- a sync killed at any change of a file ---

// Both sides with work for every kind of step: items to send, to take, a change there,
// a change here, a deletion there, one here and a change on both sides.
void prepare(sync_home &h) {
    // Six items on 10 to 15 February, synced once so that both sides agree on them. The changes
    // that follow are left unsynced for the caller, and mine-5 stays untouched as the control.
    std::string mine;
    for (int i = 0; i < 6; ++i)
        mine += event("mine-" + std::to_string(i), "2027021" + std::to_string(i) + "T090000",
                      "2027021" + std::to_string(i) + "T100000", "Mine " + std::to_string(i));
    h.import_text(ics(mine));
    h.sync();
    for (int i = 0; i < 6; ++i)
        write_file(
            h.vdir + "/theirs-" + std::to_string(i) + ".ics",
            ics(event("theirs-" + std::to_string(i), "2027031" + std::to_string(i) + "T090000",
                      "2027031" + std::to_string(i) + "T100000", "Theirs " + std::to_string(i))));
    // Changed in the vdir alone; the unlink after it makes mine-1 the deletion there.
    write_file(h.vdir + "/mine-0.ics",
               ics(event("mine-0", "20270210T110000", "20270210T120000", "Mine 0 moved")));
    ::unlink((h.vdir + "/mine-1.ics").c_str());
    // With the rename just below, this is the change on both sides. It must come out as a conflict
    // whose copy reads "CONFLICT Mine 2 there".
    write_file(h.vdir + "/mine-2.ics",
               ics(event("mine-2", "20270212T090000", "20270212T100000", "Mine 2 there")));
    h.change_here("mine-2", [](qv_session *s, std::vector<qv_record> &r) {
        rename_to(s, r[0], "Mine 2 here");
    });
    h.change_here("mine-3", [](qv_session *s, std::vector<qv_record> &r) {
        rename_to(s, r[0], "Mine 3 here");
    });
    h.change_here("mine-4", [](qv_session *s, std::vector<qv_record> &r) {
        EXPECT_EQ(qv_cancel(s, r[0].recno), DB_OK);
    });
}

// What both sides hold, without the names that differ from one calendar to another.
std::string both_sides(sync_home &h) {
    // The last field of a listing line, the UID, is cut off. From the files come the name, the
    // SUMMARY lines and those starts written as "DTSTART:"; a start with a TZID has a semicolon
    // there and is passed over.
    std::string out;
    for (const std::string &line : lines_of(h.records()))
        out += line.substr(0, line.rfind('\t')) + "\n";
    for (const auto &[name, text] : h.files()) {
        out += name + ":";
        for (const std::string &line : lines_of(text))
            if (line.rfind("SUMMARY", 0) == 0 || line.rfind("DTSTART:", 0) == 0)
                out += " " + line;
        out += "\n";
    }
    return out;
}

// The sync state in force is the one whose generation the calendar committed: a state
// left beside by a sync killed after its commit is taken, one killed before it removed.
TEST(QvSync, TheStateInForceIsTheOneTheCalendarCommitted) {
    sync_home h;
    h.import_text(ics(event("one@phone", "20270104T090000", "20270104T100000", "One")));
    ASSERT_EQ(h.sync(),
              "sent 1 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    const std::string syn = h.home + "/qv.syn", pending = syn + ".new";
    const std::string state = read_file(syn);
    // The first sync commits generation 1. The position found here is used below to change that
    // digit: "gen " is four characters long, so it stands at gen + 4.
    std::size_t gen = state.find("gen 1 ");
    ASSERT_NE(gen, std::string::npos) << "the state carries its generation";
    EXPECT_NE(read_file(h.home + "/qv.uid").find("sync:1 "), std::string::npos)
        << "the calendar committed the same generation";

    // A pending state of generation 2 while the calendar still says 1: what a sync leaves when it
    // is killed after staging its state and before its commit.
    std::string uncommitted = state;
    uncommitted[gen + 4] = '2';
    write_file(pending, uncommitted);
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_FALSE(std::filesystem::exists(pending)) << "a state never committed is removed";
    EXPECT_EQ(read_file(syn), state);

    // The opposite case: the calendar committed generation 1, but the state still has its pending
    // name, as after a kill between the commit and the rename. Discarding it would lose what the
    // two sides agreed on.
    std::filesystem::rename(syn, pending);
    EXPECT_EQ(h.sync(),
              "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_EQ(read_file(syn), state) << "the committed state was taken as it stood";
}

TEST(QvSync, ASyncKilledAtAnyChangeIsFinishedByTheNextWithoutDuplicates) {
    long total = 0;
    std::string after;
    {
        sync_home h;
        prepare(h);
        // No run reaches 2 to the power of 40 changes, so this one goes through undisturbed. It
        // gives the number of changes and the result each killed run is measured against.
        ASSERT_EQ(run_killed("sync", h.vdir, 1L << 40, h.dir.file("count")), 0);
        total = std::stol(read_file(h.dir.file("count")));
        after = both_sides(h);
        EXPECT_EQ(
            h.sync(),
            "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts");
    }
    // With more than ten changes, the points below lie between 1 and total - 1, so each killed run
    // really dies: for 11 the fractions give 2, 3, 5, 7 and 8.
    ASSERT_GT(total, 10);
    EXPECT_NE(after.find("CONFLICT Mine 2 there"), std::string::npos) << after;
    // Spread over the run, and every change of its end (the state staged, the commit,
    // the rename).
    std::vector<long> points = {
        1L, 2L, 3L, total / 4, total / 3, total / 2, 2 * total / 3, 3 * total / 4};
    // For a total of 40 these are 24 to 39. Points that repeat one of the fractions only cost
    // time.
    for (long nth = std::max(4L, total - 16); nth < total; ++nth)
        points.push_back(nth);
    for (long nth : points) {
        // A new home for each point, since a killed sync leaves its folders half done. prepare
        // builds the same start each time, which makes the results comparable.
        sync_home h;
        prepare(h);
        // 99 is the status of the staged death; another one would mean that the sync ended by
        // itself or failed in some other way.
        ASSERT_EQ(run_killed("sync", h.vdir, nth), 99) << nth;
        // The summary is not checked, because what is left to do depends on where the first sync
        // died. What counts is the end state compared next.
        h.sync();
        EXPECT_EQ(both_sides(h), after) << "killed at change " << nth << " of " << total << "\n"
                                        << h.records();
        // One sync has to be enough for the repair: a second one that still found work would mean
        // that the stored state and the two sides do not agree.
        EXPECT_EQ(h.sync(),
                  "sent 0 new, 0 changed, 0 deleted; took 0 new, 0 changed, 0 deleted; 0 conflicts")
            << nth;
    }
}

} // namespace

// The iCalendar reader on the hard cases, one small file each, read in Berlin time:
// the items each must give, the components each must refuse, and the files that are
// refused as a whole.
#include "ical/ical.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Puts the whole process on Berlin time for as long as the object lives, and puts the old zone
// back afterwards. The expected times in these tests are Berlin wall-clock times, so a test
// declares one before its first read; without it the results would depend on the machine's own
// zone.
struct berlin_time {
    std::string saved;
    bool had;
    berlin_time() {
        const char *tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so whether it was
        // set is kept apart from its text. The text is copied because the pointer from getenv may
        // no longer hold after setenv.
        had = tz != nullptr;
        saved = tz ? tz : "";
        setenv("TZ", "Europe/Berlin", 1);
        // The C library takes up a changed TZ for certain only when tzset runs; not every
        // local-time call does that by itself.
        tzset();
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the next
    // test does not inherit Berlin time.
    ~berlin_time() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// The last day up to which recurring events are expanded in tests that do not choose their own. It
// bounds rules that have no end of their own.
ical_read_options until_2028() {
    ical_read_options o;
    o.until_year = 2028;
    o.until_month = 12;
    o.until_day = 31;
    return o;
}

ical_read_result read_text(const std::string &text, ical_read_options o = until_2028()) {
    // The size goes along with the pointer, so text with NUL bytes in it reaches the reader whole.
    return ical_read(text.data(), text.size(), o);
}

// An item as one line: kind, date, times, summary, status and instance.
std::string show(const ical_item &it) {
    char buf[64];
    const char *kind = it.kind == ical_kind::event ? "event"
                       : it.kind == ical_kind::tag ? "tag"
                                                   : "task";
    std::snprintf(buf, sizeof buf, "%s %04d-%02d-%02d", kind, it.year, it.month, it.day);
    std::string s = buf;
    if (it.kind == ical_kind::event) {
        // begin and end are minutes from midnight: 600 and 690 print as 10:00-11:30. An end of
        // 1440 prints as 24:00, which is how the first half of an event running over midnight
        // shows.
        std::snprintf(buf, sizeof buf, " %02d:%02d-%02d:%02d", it.begin / 60, it.begin % 60,
                      it.end / 60, it.end % 60);
        s += buf;
    }
    // The bars make an empty summary or stray blanks at its ends visible; an event without a
    // summary shows as "||".
    s += " |" + it.summary + "|";
    if (!it.status.empty())
        s += " " + it.status;
    // Left out when empty, so an expected line without "@" also asserts that the item has no
    // instance.
    if (!it.instance.empty())
        s += " @" + it.instance;
    return s;
}

// One fixture file with the exact lines it must give, items in the form made by show. Both lists
// are compared whole, so order and count matter, and an empty rejects list asserts that nothing
// was refused.
struct read_case {
    const char *file;
    std::vector<std::string> items;
    std::vector<std::string> rejects; // "line: reason"
};

// TEST_P needs a class carrying the parameter; the plain TESTs below share the name but not this
// class. Test names must still differ between the two kinds, as both build a class name from suite
// and test name.
class IcalRead : public ::testing::TestWithParam<read_case> {};

TEST_P(IcalRead, GivesTheItemsOfTheFile) {
    berlin_time tz;
    const read_case &c = GetParam();
    ical_read_result r = read_text(read_file(fixture(std::string("ical/") + c.file)));
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> got;
    for (const ical_item &it : r.items)
        got.push_back(show(it));
    EXPECT_EQ(got, c.items);
    std::vector<std::string> rejects;
    for (const ical_reject &j : r.rejects)
        rejects.push_back(std::to_string(j.line) + ": " + j.reason);
    EXPECT_EQ(rejects, c.rejects);
}

// The instance is the occurrence's planned start in UTC, even after a move: the late Standup
// begins at 11:15 but keeps 20270202T080000Z, its 09:00 slot. Items need not come in date order,
// as that one follows 4 February. In two_zone_dst.ics the New York hour stays at 9:00 while Berlin
// shows 15:00, 14:00, 14:00 and 15:00, because the American clocks change on 14 March and the
// European ones on 28 March.
INSTANTIATE_TEST_SUITE_P(
    HardCases, IcalRead,
    ::testing::Values(
        read_case{"fold_utf8.ics", {"event 2027-01-10 10:00-11:30 |Café in München|"}, {}},
        read_case{"windows_zone.ics",
                  {"event 2027-03-01 15:00-16:00 |Winter call|",
                   "event 2027-03-20 14:00-15:00 |US summer EU winter|",
                   "event 2027-07-05 08:00-09:00 |Named only by Windows|"},
                  {}},
        read_case{"iana_zone.ics",
                  {"event 2027-07-01 15:00-15:45 |New York morning|",
                   "event 2027-01-10 10:00-11:00 |Tokyo evening|"},
                  {}},
        read_case{"custom_zone.ics", {"event 2027-01-15 10:00-11:00 |Quoted zone|"}, {}},
        read_case{"all_day.ics",
                  {"tag 2027-05-01 |May Day|", "tag 2027-07-30 |Holiday|",
                   "tag 2027-07-31 |Holiday| @+1", "tag 2027-08-01 |Holiday| @+2"},
                  {}},
        read_case{"weekly_count_exdate.ics",
                  {"event 2027-01-04 17:00-18:00 |Choir| @20270104T160000Z",
                   "event 2027-01-11 17:00-18:00 |Choir| @20270111T160000Z",
                   "event 2027-01-25 17:00-18:00 |Choir| @20270125T160000Z",
                   "event 2027-02-01 17:00-18:00 |Choir| @20270201T160000Z"},
                  {}},
        read_case{"monthly_bysetpos.ics",
                  {"event 2027-01-29 16:00-16:30 |Timesheets| @20270129T150000Z",
                   "event 2027-02-26 16:00-16:30 |Timesheets| @20270226T150000Z",
                   "event 2027-03-31 16:00-16:30 |Timesheets| @20270331T140000Z",
                   "event 2027-04-30 16:00-16:30 |Timesheets| @20270430T140000Z"},
                  {}},
        read_case{"moved_occurrence.ics",
                  {"event 2027-02-01 09:00-09:30 |Standup| @20270201T080000Z",
                   "event 2027-02-04 09:00-09:30 |Standup| @20270204T080000Z",
                   "event 2027-02-02 11:15-11:45 |Standup (late)| @20270202T080000Z"},
                  {}},
        read_case{"two_zone_dst.ics",
                  {"event 2027-03-08 15:00-16:00 |Weekly NY sync| @20270308T140000Z",
                   "event 2027-03-15 14:00-15:00 |Weekly NY sync| @20270315T130000Z",
                   "event 2027-03-22 14:00-15:00 |Weekly NY sync| @20270322T130000Z",
                   "event 2027-03-29 15:00-16:00 |Weekly NY sync| @20270329T130000Z"},
                  {}},
        read_case{"tasks.ics",
                  {"task 2027-01-10 |Pay the rent|", "task 2027-01-12 |File taxes| done"},
                  {"17: a to-do without DUE has no day to go on"}},
        read_case{"no_uid_midnight.ics",
                  {"event 2027-06-12 22:00-24:00 |Night train|",
                   "event 2027-06-13 00:00-02:00 |Night train| @+1"},
                  {}},
        read_case{"bad_between_good.ics",
                  {"event 2027-03-01 09:00-10:00 |First good|",
                   "event 2027-03-02 09:00-10:00 |Second good|"},
                  {"14: impossible date \"20271345T250000\""}},
        read_case{"utc_floating.ics",
                  {"event 2027-01-10 09:37-10:13 |Floating off the grid|",
                   "event 2027-07-10 14:00-15:30 |In UTC|"},
                  {}}),
    [](const ::testing::TestParamInfo<read_case> &info) {
        // GoogleTest allows no dot in a parameter's name, so fold_utf8.ics becomes fold_utf8. What
        // stands before the first dot must be unique among the cases.
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(IcalRead, UndoesTextEscapes) {
    berlin_time tz;
    ical_read_result r = read_text(read_file(fixture("ical/fold_utf8.ics")));
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].description, "Bring a, b; c\\d\nsecond line");
    EXPECT_EQ(r.items[0].uid, "fold-1");
}

// The event has no UID of its own, so the reader must derive one from the content: equal for equal
// text, shared by both halves of the night, and different once the summary changes.
TEST(IcalRead, DerivesTheSameUidOnEveryReadAndSharesItAcrossMidnight) {
    berlin_time tz;
    std::string text = read_file(fixture("ical/no_uid_midnight.ics"));
    ical_read_result a = read_text(text), b = read_text(text);
    ASSERT_EQ(a.items.size(), 2u);
    ASSERT_EQ(b.items.size(), 2u);
    EXPECT_FALSE(a.items[0].uid.empty());
    EXPECT_EQ(a.items[0].uid, a.items[1].uid);
    EXPECT_EQ(a.items[0].uid, b.items[0].uid);
    // Another event gives another UID.
    std::string other = text;
    // Both names are 11 characters long, so nothing but the summary's letters changes.
    other.replace(other.find("Night train"), 11, "Night coach");
    EXPECT_NE(read_text(other).items[0].uid, a.items[0].uid);
}

TEST(IcalRead, KeepsTheRejectedComponentsTextAndTheFilesZones) {
    berlin_time tz;
    std::string text = read_file(fixture("ical/bad_between_good.ics"));
    ical_read_result r = read_text(text);
    ASSERT_EQ(r.rejects.size(), 1u);
    // The raw text runs from the BEGIN line through the END line with its line breaks, so it can
    // be written out again unaltered.
    EXPECT_EQ(r.rejects[0].raw, "BEGIN:VEVENT\r\nUID:bad-1\r\nDTSTAMP:20260101T000000Z\r\n"
                                "DTSTART:20271345T250000\r\nSUMMARY:Impossible\r\nEND:VEVENT\r\n");
    std::string rej = ical_rejects_text(r);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(rej.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
    EXPECT_NE(rej.find(r.rejects[0].raw), std::string::npos);
    // The rejects file reads back as a calendar that refuses the same component.
    ical_read_result again = read_text(rej);
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.items.empty());
    ASSERT_EQ(again.rejects.size(), 1u);
    // Only the reasons are compared; a line number belongs to the file it was read from and may
    // differ here.
    EXPECT_EQ(again.rejects[0].reason, r.rejects[0].reason);
}

// Values with a field out of range are refused, never carried into the next field.
TEST(IcalRead, RefusesEveryValueOutOfRange) {
    berlin_time tz;
    // In order: month 13 with day 45 and hour 25, 30 February, hour 24, minute 60, a date one
    // digit short, a wrong separator, a time without seconds, and two plain dates with month 13
    // and day 32.
    const char *bad[] = {"20271345T250000", "20270230T100000", "20270101T240000",
                         "20270101T106000", "2027010T100000",  "20270101X100000",
                         "20270101T1000",   "20271301",        "20270132"};
    for (const char *v : bad) {
        std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART:" + std::string(v) +
                           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        ical_read_result r = read_text(text);
        EXPECT_TRUE(r.items.empty()) << v;
        ASSERT_EQ(r.rejects.size(), 1u) << v;
        EXPECT_EQ(r.rejects[0].line, 4) << v;
    }
    ical_time t;
    const char *why;
    EXPECT_TRUE(ical_parse_time("20280229T235960Z", 16, &t, &why)); // leap day, leap second
    // Second 60 is accepted but stored as 59, so the time stays within its minute.
    EXPECT_EQ(t.second, 59);
    // 2100 divides by 100 but not by 400, so it has no 29 February.
    EXPECT_FALSE(ical_parse_time("21000229", 8, &t, &why));
}

TEST(IcalRead, RefusesComponentsItCannotImportWithTheirReasons) {
    berlin_time tz;
    // The numbers at the right are the file lines that the expected rejects refer to; adding a
    // line here shifts all those after it.
    std::string text = "BEGIN:VCALENDAR\r\n"                                         // 1
                       "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:no start\r\nEND:VEVENT\r\n" // 2-5
                       "BEGIN:VEVENT\r\nUID:b\r\nDTSTART;TZID=Mars/Base:20270101T100000\r\n"
                       "END:VEVENT\r\n" // 6-9
                       "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20270101T100000\r\nthis is no line\r\n"
                       "END:VEVENT\r\n"                              // 10-14
                       "BEGIN:VJOURNAL\r\nUID:d\r\nEND:VJOURNAL\r\n" // 15-17
                       "BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20270101T100000\r\n"
                       "SUMMARY:bad \xff byte\r\nEND:VEVENT\r\n" // 18-22
                       "BEGIN:VEVENT\r\nUID:f\r\nDTSTART:20270101T100000\r\n"
                       "RRULE:FREQ=SOMETIMES\r\nEND:VEVENT\r\n"                // 23-27
                       "BEGIN:VEVENT\r\nUID:g\r\nDTSTART:20270101T100000\r\n"; // 28-30
    ical_read_result r = read_text(text);
    // Refused components do not fail the file, even when none is left to import and the last one
    // is cut off.
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.items.empty());
    std::vector<std::string> got;
    for (const ical_reject &j : r.rejects)
        got.push_back(std::to_string(j.line) + ": " + j.reason);
    // A fault in one line is reported at that line, as 8 for the unknown zone. Where something is
    // missing, the number is that of the component's BEGIN: 2 for the absent DTSTART, 28 for the
    // absent END.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "2: an event without DTSTART",
                       "8: unknown time zone \"Mars/Base\"",
                       "13: malformed line",
                       "15: VJOURNAL is not imported (only events and to-dos are)",
                       "21: the line is not UTF-8 text",
                       "26: RRULE is not a recurrence rule",
                       "28: the file ends before END:VEVENT",
                   }));
}

TEST(IcalRead, ExpandsUpToTheUntilDayAndCutsARuleAtTheCap) {
    berlin_time tz;
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:daily\r\n"
                       "DTSTART;TZID=Europe/Berlin:20270101T080000\r\n"
                       "DTEND;TZID=Europe/Berlin:20270101T081500\r\n"
                       "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ical_read_options o;
    o.until_year = 2027;
    o.until_month = 1;
    o.until_day = 10;
    ical_read_result r = read_text(text, o);
    // The until day itself counts: 1 to 10 January gives ten items.
    ASSERT_EQ(r.items.size(), 10u);
    EXPECT_EQ(show(r.items.back()), "event 2027-01-10 08:00-08:15 || @20270110T070000Z");
    // Stopping at the until day is what the caller asked for, so it leaves no note; only the cap
    // does.
    EXPECT_TRUE(r.notes.empty());

    o.until_year = 2060;
    r = read_text(text, o);
    ASSERT_EQ(r.items.size(), static_cast<std::size_t>(ICAL_MAX_OCCURRENCES));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].line, 6);
    EXPECT_NE(r.notes[0].text.find("cut before 2040-09-09"), std::string::npos) << r.notes[0].text;
}

TEST(IcalRead, RefusesFilesThatAreNotCalendarsAsAWhole) {
    berlin_time tz;
    // Each error is matched as a part of the message. The binary case passes its length, since a
    // string built from the bare literal would end at the first NUL. In the last case neither
    // physical line is over the limit, only the two joined by unfolding, so the limit must hold
    // for the unfolded line.
    struct {
        std::string text;
        const char *error;
    } cases[] = {
        {"Dear Sir,\nplease find attached\n", "not an iCalendar file"},
        {"", "not an iCalendar file: it is empty"},
        {std::string("BEGIN:VCALENDAR\r\n\x89PNG\r\n\x1a\n\0\0\0IHDR", 30), "binary data"},
        {"BEGIN:VCALENDAR\r\nX-LONG:" + std::string(ICAL_MAX_LINE + 10, 'a') + "\r\n",
         "is longer than"},
        {"BEGIN:VCALENDAR\r\nX:" + std::string(ICAL_MAX_LINE / 2, 'a') + "\r\n " +
             std::string(ICAL_MAX_LINE / 2 + 10, 'b') + "\r\n",
         "is longer than"},
    };
    for (const auto &c : cases) {
        ical_read_result r = read_text(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_TRUE(r.items.empty());
    }
    std::string many = "BEGIN:VCALENDAR\r\n";
    // The <= writes one component more than the limit.
    for (std::size_t i = 0; i <= ICAL_MAX_COMPONENTS; i++)
        many += "BEGIN:X\r\nEND:X\r\n";
    ical_read_result r = read_text(many);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("components"), std::string::npos) << r.error;
    // A file of nothing but broken events.
    std::string broken = "BEGIN:VCALENDAR\r\n";
    // Each of these events lacks a DTSTART and is refused by itself; one more than the limit turns
    // that into a refusal of the whole file.
    for (std::size_t i = 0; i <= ICAL_MAX_REJECTS; i++)
        broken += "BEGIN:VEVENT\r\nEND:VEVENT\r\n";
    r = read_text(broken);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("components that cannot be imported"), std::string::npos) << r.error;
    // A file refused as a whole hands back no rejects, not even those gathered before the limit
    // was met.
    EXPECT_TRUE(r.rejects.empty());
}

// Upper and lower case do not matter in the lookup, and a name that is not a Windows one, even a
// valid IANA zone, gives a null pointer.
TEST(IcalRead, MapsTheCommonWindowsZoneNames) {
    EXPECT_STREQ(ical_windows_zone("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_STREQ(ical_windows_zone("pacific standard time"), "America/Los_Angeles");
    EXPECT_EQ(ical_windows_zone("Europe/Berlin"), nullptr);
}

} // namespace

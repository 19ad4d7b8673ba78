// The iCalendar writer: folding on character boundaries, escapes, CRLF, the items as
// they must stand, the local zone's VTIMEZONE, a strict outside parser's verdict, and
// items read back as they were written.
#include "ical/ical.h"

#include "support/tempdir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Most of these tests turn one fixed list from sample_items into text through write_all, then
// compare it with literal octets, read it back or hand it to a Python parser. The fold and escape
// tests call ical_write_line directly. The time zone is process-wide state: a zone_scope must
// stand before ical_local_zone_name or write_all is called, and its destructor puts the old TZ
// back even when an ASSERT leaves the test early.
struct zone_scope {
    std::string saved;
    bool had;
    explicit zone_scope(const char *zone) {
        const char *tz = std::getenv("TZ");
        had = tz != nullptr;
        // The value is copied because setenv may invalidate the pointer from getenv. The flag had
        // keeps an unset TZ apart from an empty one, which the C library treats differently.
        saved = tz ? tz : "";
        setenv("TZ", zone, 1);
        // The C library holds zone data derived from TZ, so it is told to read the variable again
        // after each change.
        tzset();
    }
    ~zone_scope() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// Splits at CRLF pairs only, so a bare line feed stays inside its line. A closing CRLF adds no
// empty last line, and a tail without CRLF is kept as a line of its own.
std::vector<std::string> physical_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find("\r\n", i);
        if (e == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, e - i));
        i = e + 2;
    }
    return lines;
}

TEST(IcalWrite, FoldsAt75OctetsNeverInsideACharacter) {
    // Each offset of a two- and a three-byte character against the fold.
    for (int pad = 0; pad < 4; pad++) {
        // "SUMMARY:" takes 8 octets, leaving 67 in the first line, while the value repeats a
        // 5-octet pair of characters. With pad 0 or 1 the limit falls inside a "€", with 2 exactly
        // between characters, and with 3 inside an "ü".
        std::string value = std::string(pad, 'x');
        for (int i = 0; i < 40; i++)
            value += i % 2 ? "ü" : "€";
        std::string out;
        ical_write_line(out, "SUMMARY", value, true);
        ASSERT_EQ(out.substr(out.size() - 2), "\r\n");
        std::vector<std::string> lines = physical_lines(out);
        // The content is at least 8 + 100 octets, so it cannot fit one line; without this check a
        // writer that never folds would fail less clearly.
        ASSERT_GT(lines.size(), 1u);
        std::string unfolded;
        for (std::size_t k = 0; k < lines.size(); k++) {
            const std::string &l = lines[k];
            // The leading space of a continuation line counts towards the 75, which leaves it 74
            // octets of content.
            EXPECT_LE(l.size(), 75u) << pad << ": " << l;
            EXPECT_TRUE(ical_valid_utf8(l.data(), l.size())) << pad << ": " << k;
            if (k > 0) {
                ASSERT_EQ(l[0], ' ');
                unfolded += l.substr(1);
            } else {
                unfolded += l;
            }
        }
        // Removing one space per continuation must give back the content exactly, so a fold may
        // neither drop nor add an octet.
        EXPECT_EQ(unfolded, "SUMMARY:" + value);
        EXPECT_EQ(out.find('\n'), out.find("\r\n") + 1);
    }
    std::string exact;
    ical_write_line(exact, "X", std::string(73, 'a'), false); // 75 octets: no fold
    EXPECT_EQ(exact, "X:" + std::string(73, 'a') + "\r\n");
    exact.clear();
    ical_write_line(exact, "X", std::string(74, 'a'), false);
    // At 76 octets only the last "a" moves down, so the first line is filled to the limit rather
    // than cut early.
    EXPECT_EQ(exact, "X:" + std::string(73, 'a') + "\r\n a\r\n");
}

TEST(IcalWrite, EscapesText) {
    std::string out;
    ical_write_line(out, "DESCRIPTION", "a,b;c\\d\r\ne\nf\x01g\th", true);
    // CRLF and a lone line feed both become one escaped \n, the control octet 0x01 is dropped, and
    // the tab passes unchanged.
    EXPECT_EQ(out, "DESCRIPTION:a\\,b\\;c\\\\d\\ne\\nfg\th\r\n");
}

// Must stay in step with sample_items, item by item, since the comparison is octet for octet. An
// all-day DTEND is the day after, so the tag of 31 December 2027 ends on 20280101.
const char berlin_items[] = "BEGIN:VEVENT\r\n"
                            "UID:ev-1@example\r\n"
                            "DTSTAMP:20261225T120000Z\r\n"
                            "DTSTART;TZID=Europe/Berlin:20270110T093700\r\n"
                            "DTEND;TZID=Europe/Berlin:20270111T000000\r\n"
                            "SUMMARY:Dentist\\, upstairs\r\n"
                            "DESCRIPTION:Bring the card\\nand the form\r\n"
                            "X-QUORVEL-COLOR:4F\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n"
                            "UID:ev-2\r\n"
                            "DTSTAMP:20261225T120000Z\r\n"
                            "DTSTART;TZID=Europe/Berlin:20270110T220000\r\n"
                            "X-QUORVEL-END:0100\r\n"
                            "SUMMARY:Late\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n"
                            "UID:tag-1\r\n"
                            "DTSTAMP:20261225T120000Z\r\n"
                            "DTSTART;VALUE=DATE:20271231\r\n"
                            "DTEND;VALUE=DATE:20280101\r\n"
                            "SUMMARY:New Year\r\n"
                            "CATEGORIES:New Year\r\n"
                            "TRANSP:TRANSPARENT\r\n"
                            "X-QUORVEL-COLOR:1E\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VTODO\r\n"
                            "UID:task-1\r\n"
                            "DTSTAMP:20261225T120000Z\r\n"
                            "DUE;VALUE=DATE:20270115\r\n"
                            "SUMMARY:Taxes\r\n"
                            "STATUS:COMPLETED\r\n"
                            "X-QUORVEL-STATUS:Done 12 Jan\r\n"
                            "END:VTODO\r\n"
                            "BEGIN:VTODO\r\n"
                            "UID:task-2\r\n"
                            "DTSTAMP:20261225T120000Z\r\n"
                            "DUE;VALUE=DATE:20270116\r\n"
                            "SUMMARY:Garden\r\n"
                            "STATUS:NEEDS-ACTION\r\n"
                            "X-QUORVEL-STATUS:not done\r\n"
                            "END:VTODO\r\n";

std::vector<ical_item> sample_items() {
    std::vector<ical_item> v(5);
    // Times are minutes from midnight: 9 * 60 + 37 is 09:37, and 1440 is the midnight closing the
    // day, written as 000000 on the 11th.
    v[0].year = 2027, v[0].month = 1, v[0].day = 10, v[0].begin = 9 * 60 + 37, v[0].end = 1440;
    v[0].summary = "Dentist, upstairs", v[0].description = "Bring the card\nand the form";
    v[0].colour = "4F", v[0].uid = "ev-1@example";
    // The end, 60, lies before the begin, 1320. Such an event gets no DTEND; its end is carried as
    // X-QUORVEL-END:0100.
    v[1].year = 2027, v[1].month = 1, v[1].day = 10, v[1].begin = 22 * 60, v[1].end = 60;
    v[1].summary = "Late", v[1].uid = "ev-2";
    v[2].kind = ical_kind::tag, v[2].year = 2027, v[2].month = 12, v[2].day = 31;
    v[2].summary = "New Year", v[2].colour = "1E", v[2].uid = "tag-1";
    v[3].kind = ical_kind::task, v[3].year = 2027, v[3].month = 1, v[3].day = 15;
    // The free status text is kept in X-QUORVEL-STATUS, while STATUS carries the standard word:
    // COMPLETED here, NEEDS-ACTION for "not done".
    v[3].summary = "Taxes", v[3].status = "Done 12 Jan", v[3].uid = "task-1";
    v[4].kind = ical_kind::task, v[4].year = 2027, v[4].month = 1, v[4].day = 16;
    v[4].summary = "Garden", v[4].status = "not done", v[4].uid = "task-2";
    return v;
}

std::string write_all(const std::vector<ical_item> &items, const std::string &zone) {
    ical_writer w;
    w.zone = zone;
    // A fixed stamp keeps DTSTAMP the same on every run, which the literal comparison needs.
    w.stamp = 1798200000; // 2026-12-25 12:00 UTC
    std::string out;
    ical_write_begin(out, w, 2027, 2028);
    for (const ical_item &it : items)
        ical_write_item(out, w, it);
    ical_write_end(out);
    return out;
}

TEST(IcalWrite, WritesEventsTagsAndTasksAsTheyMustStand) {
    zone_scope tz("Europe/Berlin");
    std::string out = write_all(sample_items(), ical_local_zone_name());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the PRODID value open.
    EXPECT_EQ(out.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:", 0), 0u);
    std::size_t items = out.find("BEGIN:VEVENT");
    ASSERT_NE(items, std::string::npos);
    EXPECT_EQ(out.substr(items), std::string(berlin_items) + "END:VCALENDAR\r\n");
}

TEST(IcalWrite, GivesTheLocalZoneWithItsChangesInTheYearsWritten) {
    zone_scope tz("Europe/Berlin");
    EXPECT_EQ(ical_local_zone_name(), "Europe/Berlin");
    std::string out = write_all({}, "Europe/Berlin");
    EXPECT_NE(out.find("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"), std::string::npos);
    // Each change is dated in the local time before it: 02:00 at +0100 in spring, 03:00 at +0200
    // in autumn. Taking spring from 2027 and autumn from 2028 covers both years passed by
    // write_all.
    EXPECT_NE(out.find("BEGIN:DAYLIGHT\r\nDTSTART:20270328T020000\r\nTZOFFSETFROM:+0100\r\n"
                       "TZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("BEGIN:STANDARD\r\nDTSTART:20281029T030000\r\nTZOFFSETFROM:+0200\r\n"
                       "TZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\n"),
              std::string::npos);
}

TEST(IcalWrite, WritesUtcTimesWhenTheZoneHasNoName) {
    // A POSIX rule with Berlin's winter offset but no zone name to put in a TZID; its sign is
    // reversed, so CET-1 is one hour ahead of UTC.
    zone_scope tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(ical_local_zone_name(), "");
    std::string out = write_all(sample_items(), ical_local_zone_name());
    EXPECT_EQ(out.find("VTIMEZONE"), std::string::npos);
    // 09:37 becomes 08:37Z, and the closing midnight, 00:00 on the 11th, becomes 23:00Z on the
    // 10th.
    EXPECT_NE(out.find("DTSTART:20270110T083700Z\r\nDTEND:20270110T230000Z\r\n"),
              std::string::npos);
}

TEST(IcalWrite, ItemsReadBackAsTheyWereWritten) {
    for (const char *zone : {"Europe/Berlin", "America/New_York", "UTC0"}) {
        zone_scope tz(zone);
        std::vector<ical_item> items = sample_items();
        items[0].instance = "20270110T083700Z"; // an occurrence of a repeating event
        items[2].instance = "+1";               // the second day of a tag
        std::string out = write_all(items, ical_local_zone_name());
        ical_read_options o;
        // The reading limit lies beyond the latest sample date, 31 December 2027, so it cuts off
        // none of the items.
        o.until_year = 2030, o.until_month = 1, o.until_day = 1;
        ical_read_result r = ical_read(out.data(), out.size(), o);
        ASSERT_TRUE(r.ok) << r.error;
        // The message is evaluated only on failure, so rejects[0] is not touched when the list is
        // empty.
        EXPECT_TRUE(r.rejects.empty()) << r.rejects[0].reason;
        // The loop below pairs items by index, so the counts must match first, and the reader must
        // keep the written order.
        ASSERT_EQ(r.items.size(), items.size()) << zone;
        for (std::size_t i = 0; i < items.size(); i++) {
            const ical_item &a = items[i], &b = r.items[i];
            EXPECT_EQ(a.kind, b.kind) << zone << " " << i;
            EXPECT_EQ(std::make_tuple(a.year, a.month, a.day),
                      std::make_tuple(b.year, b.month, b.day))
                << zone << " " << i;
            // Tags and tasks carry a date only, and the samples set no times for them. For events,
            // 1440 must come back as 1440 and not as 0 on the next day.
            if (a.kind == ical_kind::event) {
                EXPECT_EQ(a.begin, b.begin) << zone << " " << i;
                EXPECT_EQ(a.end, b.end) << zone << " " << i;
            }
            EXPECT_EQ(a.summary, b.summary);
            EXPECT_EQ(a.description, b.description);
            EXPECT_EQ(a.colour, b.colour);
            EXPECT_EQ(a.status, b.status);
            EXPECT_EQ(a.uid, b.uid);
            EXPECT_EQ(a.instance, b.instance) << zone << " " << i;
        }
    }
}

TEST(IcalWrite, AStrictParserAcceptsTheOutput) {
    QV_NEED_TOOL(icalendar_present(), "python3-icalendar");
    zone_scope tz("Europe/Berlin");
    std::vector<ical_item> items = sample_items();
    // Comma, semicolon and backslash all need escaping, next to two- and three-octet characters.
    // The parser's output is compared with this unescaped text, so its unescaping must undo the
    // writer's.
    items[0].summary = std::string(30, 'x') + "Grüße aus Köln, 5€; \\ fin";
    temp_dir dir;
    write_file(dir.file("out.ics"), write_all(items, ical_local_zone_name()));
    std::string got;
    int rc = run_command("/usr/bin/python3 " QV_SOURCE_DIR "/tests/ical/strict_check.py " +
                             dir.file("out.ics"),
                         &got);
    EXPECT_EQ(rc, 0) << got;
    // The +01:00 shows that the parser resolved the TZID to Berlin's winter offset; the tag and
    // the tasks come out as plain dates.
    EXPECT_EQ(got, "VEVENT 2027-01-10T09:37:00+01:00 " + items[0].summary +
                       "\n"
                       "VEVENT 2027-01-10T22:00:00+01:00 Late\n"
                       "VEVENT 2027-12-31 New Year\n"
                       "VTODO 2027-01-15 Taxes\n"
                       "VTODO 2027-01-16 Garden\n");
}

} // namespace

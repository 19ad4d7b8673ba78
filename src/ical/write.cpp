// The iCalendar writer: content lines folded at 75 octets on UTF-8 character
// boundaries, TEXT escapes, CRLF; events, day tags and tasks; the local zone's
// VTIMEZONE made from the system's own zone rules for the years written.
#include "ical/ical.h"
#include "ical/ical_int.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr std::size_t ICAL_FOLD = 75; // octets of a line, CRLF not counted

std::string ical_escape(const std::string &v) {
    std::string out;
    out.reserve(v.size() + 8);
    for (std::size_t i = 0; i < v.size(); i++) {
        unsigned char ch = static_cast<unsigned char>(v[i]);
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case ';':
            out += "\\;";
            break;
        case ',':
            out += "\\,";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            if (i + 1 >= v.size() || v[i + 1] != '\n')
                out += "\\n"; // a lone CR ends a line too
            break;
        default:
            if ((ch < 0x20 && ch != '\t') || ch == 0x7F)
                break; // no other control character may stand in a value
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// Appends a whole logical line, folded.
void ical_fold(std::string &out, const std::string &line) {
    std::size_t i = 0, room = ICAL_FOLD;
    while (line.size() - i > room) {
        std::size_t cut = i + room;
        while (cut > i && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            cut--; // never between the bytes of one character
        out.append(line, i, cut - i);
        out += "\r\n ";
        i = cut;
        room = ICAL_FOLD - 1; // the blank that begins a continuation counts
    }
    out.append(line, i, std::string::npos);
    out += "\r\n";
}

} // namespace

void ical_stamp(char *buf, std::size_t n, std::time_t t) {
    struct tm tm;
    gmtime_r(&t, &tm);
    std::snprintf(buf, n, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

namespace {

void ical_date_value(char *buf, std::size_t n, long long days) {
    int y, m, d;
    ical_civil_from_days(days, &y, &m, &d);
    std::snprintf(buf, n, "%04d%02d%02d", y, m, d);
}

// A local wall time (days since 1970, minutes of the day) as a property: with the
// zone's TZID, or in UTC when there is no zone name.
void ical_write_time(std::string &out, const ical_writer &w, const char *name, long long days,
                     int minutes) {
    days += minutes / 1440;
    minutes %= 1440;
    int y, m, d;
    ical_civil_from_days(days, &y, &m, &d);
    char buf[64];
    if (!w.zone.empty()) {
        std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d00", y, m, d, minutes / 60,
                      minutes % 60);
        bool quote = w.zone.find_first_of(":;,") != std::string::npos;
        std::string prop =
            std::string(name) + ";TZID=" + (quote ? "\"" : "") + w.zone + (quote ? "\"" : "");
        ical_write_line(out, prop.c_str(), buf, false);
        return;
    }
    ical_stamp(buf, sizeof buf, plat_local_time(y, m, d, minutes));
    ical_write_line(out, name, buf, false);
}

void ical_offset(char *buf, std::size_t n, long off) {
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    if (a % 60)
        std::snprintf(buf, n, "%c%02ld%02ld%02ld", sign, a / 3600, a / 60 % 60, a % 60);
    else
        std::snprintf(buf, n, "%c%02ld%02ld", sign, a / 3600, a / 60 % 60);
}

struct ical_state {
    long off;
    bool dst;
    char name[16];
};

ical_state ical_state_at(std::time_t t) {
    struct tm tm;
    ical_state s{0, false, "UTC"};
    if (!localtime_r(&t, &tm))
        return s;
    s.off = tm.tm_gmtoff;
    s.dst = tm.tm_isdst > 0;
    std::snprintf(s.name, sizeof s.name, "%s", tm.tm_zone ? tm.tm_zone : "");
    return s;
}

// One observance: the zone from the local wall time `wall` (seconds since 1970 as if
// UTC) on, going from offset `from` to state `to`.
void ical_observance(std::string &out, long long wall, long from, const ical_state &to) {
    const char *kind = to.dst ? "DAYLIGHT" : "STANDARD";
    ical_write_line(out, "BEGIN", kind, false);
    char buf[32];
    ical_datetime_text(buf, sizeof buf, wall, false);
    ical_write_line(out, "DTSTART", buf, false);
    ical_offset(buf, sizeof buf, from);
    ical_write_line(out, "TZOFFSETFROM", buf, false);
    ical_offset(buf, sizeof buf, to.off);
    ical_write_line(out, "TZOFFSETTO", buf, false);
    if (to.name[0])
        ical_write_line(out, "TZNAME", to.name, true);
    ical_write_line(out, "END", kind, false);
}

// The local zone's offsets from the start of first_year to the end of last_year:
// its state then, and every change after it, found by a day-by-day walk.
void ical_write_zone(std::string &out, const std::string &zone, int first_year, int last_year) {
    if (first_year < 1900)
        first_year = 1900;
    if (last_year > 2200)
        last_year = 2200;
    if (last_year < first_year)
        last_year = first_year;
    ical_write_line(out, "BEGIN", "VTIMEZONE", false);
    ical_write_line(out, "TZID", zone, true);
    long long t = ical_days_from_civil(first_year, 1, 1) * 86400 - 86400;
    long long stop = ical_days_from_civil(last_year + 1, 1, 1) * 86400 + 86400;
    ical_state s = ical_state_at(static_cast<std::time_t>(t));
    ical_observance(out, t + s.off, s.off, s);
    while (t < stop) {
        long long next = t + 86400;
        ical_state n = ical_state_at(static_cast<std::time_t>(next));
        if (n.off == s.off && n.dst == s.dst) {
            t = next;
            continue;
        }
        // The change lies in (t, next]: find its second.
        long long lo = t, hi = next;
        while (hi - lo > 1) {
            long long mid = lo + (hi - lo) / 2;
            ical_state ms = ical_state_at(static_cast<std::time_t>(mid));
            if (ms.off == s.off && ms.dst == s.dst)
                lo = mid;
            else
                hi = mid;
        }
        ical_state to = ical_state_at(static_cast<std::time_t>(hi));
        ical_observance(out, hi + s.off, s.off, to);
        s = to;
        t = hi;
    }
    ical_write_line(out, "END", "VTIMEZONE", false);
}

// True when a task's status text says it is done: its first word is done, completed
// or complete.
bool ical_status_done(const std::string &status) {
    std::size_t i = status.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    std::size_t e = status.find_first_of(" \t.,;:!", i);
    std::string word = status.substr(i, e == std::string::npos ? std::string::npos : e - i);
    return strcasecmp(word.c_str(), "done") == 0 || strcasecmp(word.c_str(), "completed") == 0 ||
           strcasecmp(word.c_str(), "complete") == 0;
}

} // namespace

void ical_write_line(std::string &out, const char *name, const std::string &value, bool text) {
    std::string line = name;
    line += ':';
    line += text ? ical_escape(value) : value;
    ical_fold(out, line);
}

void ical_write_begin(std::string &out, const ical_writer &w, int first_year, int last_year) {
    ical_write_line(out, "BEGIN", "VCALENDAR", false);
    ical_write_line(out, "VERSION", "2.0", false);
    ical_write_line(out, "PRODID", "-//Quorvel//Quorvel Schedule Manager " QV_VERSION "//EN",
                    false);
    ical_write_line(out, "CALSCALE", "GREGORIAN", false);
    if (!w.zone.empty())
        ical_write_zone(out, w.zone, first_year, last_year);
}

void ical_write_core(std::string &out, const ical_writer &w, const ical_item &it, bool times) {
    long long days = ical_days_from_civil(it.year, static_cast<unsigned>(it.month),
                                          static_cast<unsigned>(it.day));
    char buf[64];
    switch (it.kind) {
    case ical_kind::event:
        if (times) {
            ical_write_time(out, w, "DTSTART", days, it.begin);
            // An end that is not after the beginning: a point in time (no DTEND), with
            // the end the record held kept for our own import.
            if (it.end_days > 0) {
                ical_write_time(out, w, "DTEND", days + it.end_days, it.end);
            } else if (it.end > it.begin) {
                ical_write_time(out, w, "DTEND", days, it.end);
            } else if (it.end != it.begin) {
                std::snprintf(buf, sizeof buf, "%02d%02d", it.end / 60, it.end % 60);
                ical_write_line(out, "X-QUORVEL-END", buf, false);
            }
        }
        ical_write_line(out, "SUMMARY", it.summary, true);
        if (!it.description.empty())
            ical_write_line(out, "DESCRIPTION", it.description, true);
        if (!it.ext_name.empty())
            ical_write_line(out, "X-QUORVEL-EXT", it.ext_name, true);
        break;
    case ical_kind::tag:
        if (times) {
            ical_date_value(buf, sizeof buf, days);
            ical_write_line(out, "DTSTART;VALUE=DATE", buf, false);
            ical_date_value(buf, sizeof buf, days + it.end_days + 1);
            ical_write_line(out, "DTEND;VALUE=DATE", buf, false);
        }
        ical_write_line(out, "SUMMARY", it.summary, true);
        if (!it.summary.empty())
            ical_write_line(out, "CATEGORIES", it.summary, true);
        ical_write_line(out, "TRANSP", "TRANSPARENT", false);
        break;
    case ical_kind::task:
        if (times) {
            ical_date_value(buf, sizeof buf, days);
            ical_write_line(out, "DUE;VALUE=DATE", buf, false);
        }
        ical_write_line(out, "SUMMARY", it.summary, true);
        ical_write_line(out, "STATUS", ical_status_done(it.status) ? "COMPLETED" : "NEEDS-ACTION",
                        false);
        if (!it.status.empty())
            ical_write_line(out, "X-QUORVEL-STATUS", it.status, true);
        if (!it.description.empty())
            ical_write_line(out, "DESCRIPTION", it.description, true);
        break;
    }
    if (!it.colour.empty())
        ical_write_line(out, "X-QUORVEL-COLOR", it.colour, true);
}

void ical_write_item(std::string &out, const ical_writer &w, const ical_item &it) {
    const char *comp = it.kind == ical_kind::task ? "VTODO" : "VEVENT";
    char buf[64];
    ical_write_line(out, "BEGIN", comp, false);
    // The records one UID spans (occurrences, days) are separate items here: each gets
    // a UID of its own, the calendar's identity kept in X- properties.
    ical_write_line(out, "UID", it.instance.empty() ? it.uid : it.uid + "/" + it.instance, true);
    ical_stamp(buf, sizeof buf, w.stamp);
    ical_write_line(out, "DTSTAMP", buf, false);
    ical_write_core(out, w, it, true);
    if (!it.instance.empty()) {
        ical_write_line(out, "X-QUORVEL-UID", it.uid, true);
        ical_write_line(out, "X-QUORVEL-INSTANCE", it.instance, true);
    }
    ical_write_line(out, "END", comp, false);
}

void ical_write_end(std::string &out) {
    ical_write_line(out, "END", "VCALENDAR", false);
}

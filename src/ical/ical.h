// The iCalendar adapter: reads a file's events, all-day events and to-dos into plain
// items in local wall-clock time, and writes items back as iCalendar text. It knows
// nothing of the calendar's files; libical is included here and nowhere else.
// read.cpp holds the reader, values.cpp the strict value parsing, zone.cpp the zones,
// write.cpp the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum class ical_kind { event, tag, task };

// One calendar record's worth of an item, in local wall-clock time. Text is UTF-8.
struct ical_item {
    ical_kind kind = ical_kind::event;
    int year = 0, month = 0, day = 0;
    int begin = 0;    // minutes after midnight, 0..1439 (events)
    int end = 0;      // minutes after midnight, begin..1440 (events)
    int end_days = 0; // the writer: days after the item's day its end falls on (an event
                      // or tag that spans days); the reader gives one item per day
    std::string summary;
    std::string description;
    std::string status;   // tasks: "done" for a completed one
    std::string colour;   // the calendar's two-character colour pair, or empty
    std::string ext_name; // events: the calendar's extension file name, or empty
    std::string uid;
    // Tells the records of one UID apart: empty for a single item, else the
    // occurrence's recurrence id (YYYYMMDD, YYYYMMDDTHHMMSS or ...Z), and "+N" after it
    // for the Nth following day of an item that spans days.
    std::string instance;
    int line = 0; // line of the component's BEGIN
};

// A component that gave nothing: where, why, and its text for the rejects file.
struct ical_reject {
    int line = 0; // the offending line, else the component's BEGIN
    std::string reason;
    std::string raw; // the component's lines as they stood in the file
    std::string uid; // its UID, when it has one
};

// Something the user should know that did not stop an item (a rule cut at the cap).
struct ical_note {
    int line = 0;
    std::string text;
    std::string uid; // set when the item of this UID was not read whole (a rule cut)
};

// The limits a file is read under; a file beyond them is refused as a whole.
constexpr std::size_t ICAL_MAX_FILE = 64u << 20;    // bytes
constexpr std::size_t ICAL_MAX_LINE = 4u << 20;     // bytes of one unfolded line
constexpr std::size_t ICAL_MAX_COMPONENTS = 200000; // top-level components
constexpr std::size_t ICAL_MAX_REJECTS = 10000;     // components refused one by one
constexpr int ICAL_MAX_DEPTH = 16;                  // nested BEGIN levels
constexpr int ICAL_MAX_OCCURRENCES = 5000;          // expanded from one rule
constexpr std::size_t ICAL_MAX_ITEMS = 250000;      // items from one file

struct ical_read_options {
    // Occurrences are expanded up to this local date, inclusive.
    int until_year = 0, until_month = 0, until_day = 0;
};

struct ical_read_result {
    bool ok = false;   // false: the file was refused as a whole (error says why)
    std::string error; // one line, no line end
    std::vector<ical_item> items;
    std::vector<ical_reject> rejects;
    std::vector<ical_note> notes;
    std::vector<std::string> timezones; // raw VTIMEZONE texts, for the rejects file
};

// Reads iCalendar text (n bytes). Local time is that of TZ, else the system's.
// Never throws; a file that is not iCalendar, holds binary data or passes a limit
// gives ok false and no items.
ical_read_result ical_read(const char *text, std::size_t n, const ical_read_options &opt);

// A rejects file: the rejected components with the file's zones, as a calendar.
std::string ical_rejects_text(const ical_read_result &r);
// The text of the component whose BEGIN stands on line `line` of text (as an item's
// line gives it), up to its END; empty when no component begins there.
std::string ical_component_text(const char *text, std::size_t n, int line);

// --- strict values (values.cpp) ---

struct ical_time {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    bool is_date = false; // a DATE value: no time of day
    bool utc = false;     // ended in Z
};

// Parses a DATE (YYYYMMDD) or DATE-TIME (YYYYMMDDTHHMMSS[Z]) value of exactly len
// bytes; every field's range is checked (a 13th month or 25th hour is refused, never
// carried over). False with *why set when it is not one.
bool ical_parse_time(const char *s, std::size_t len, ical_time *t, const char **why);
int ical_days_in(int year, int month);

// True when the n bytes at s are well-formed UTF-8.
bool ical_valid_utf8(const char *s, std::size_t n);

// --- zones (zone.cpp) ---

// The IANA name for a Windows zone name ("W. Europe Standard Time"), or nullptr.
const char *ical_windows_zone(const char *name);
// The local zone's IANA name (TZ, else the system's), or empty when it has none.
std::string ical_local_zone_name();

// --- writer (write.cpp) ---

struct ical_writer {
    std::string zone;      // TZID of local times; empty: times are written in UTC
    std::time_t stamp = 0; // DTSTAMP of every item
};

// Starts a calendar: VCALENDAR, VERSION, PRODID and, when w.zone is set, its
// VTIMEZONE with the zone's changes from first_year to last_year.
void ical_write_begin(std::string &out, const ical_writer &w, int first_year, int last_year);
// One item as a VEVENT or VTODO.
void ical_write_item(std::string &out, const ical_writer &w, const ical_item &it);
void ical_write_end(std::string &out);
// The properties the calendar keeps of an item (its times when times is set, its text,
// description, status and colour), as ical_write_item writes them.
void ical_write_core(std::string &out, const ical_writer &w, const ical_item &it, bool times);
// A DTSTAMP value (YYYYMMDDTHHMMSSZ) into buf.
void ical_stamp(char *buf, std::size_t n, std::time_t t);

// --- one item's text changed in place (merge.cpp) ---

// A change to one item of a calendar text: the item itself, or one occurrence of it.
struct ical_edit {
    std::string instance; // empty: the item (a repeating one's first occurrence); else the
                          // occurrence's recurrence id as ical_item.instance gives it
    bool removed = false; // the occurrence is gone: an EXDATE
    bool times = true;    // its times are written too (else only its text)
    ical_item item;       // what it holds now
};
// Writes base, the text of one item (a VCALENDAR whose components share one UID), again
// with the edits applied: the properties the calendar keeps replaced in the component
// they concern, an occurrence's change as an override (RECURRENCE-ID) beside the rule,
// a removed occurrence as an EXDATE (its override taken out). Every other line, property
// and component stays as it was, byte for byte; the rule is never rewritten. Times are
// written in UTC. False with *why when base has no component an edit can go to.
bool ical_merge(const std::string &base, const std::vector<ical_edit> &edits, std::time_t stamp,
                std::string *out, std::string *why);
// The text with every UID (and our own X-QUORVEL-UID) set to uid and every SUMMARY
// beginning with prefix: a copy of the item that can stand beside it.
std::string ical_renamed(const std::string &text, const std::string &uid,
                         const std::string &prefix);

// One content line, TEXT-escaped when text is set, folded at 75 octets (never inside
// a UTF-8 character), ended by CRLF.
void ical_write_line(std::string &out, const char *name, const std::string &value, bool text);

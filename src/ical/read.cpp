// The iCalendar reader. A first pass finds the components, their lines and faults
// (unfolding, line syntax, UTF-8, nesting); a second turns each event and to-do into
// items: values checked here, zones and recurrence rules through libical, overrides
// merged, all-day and midnight-crossing events split into one item per day.
#include "ical/ical.h"
#include "ical/ical_int.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

// --- logical lines ---

struct ical_cursor {
    // Byte offsets are measured from here and not from the starting point, so ical_props can set p
    // to a component's first byte while base stays at the start of the whole text.
    const char *base;
    const char *p;
    const char *end;
    int line; // line number of the next physical line
};

// The next unfolded line into out; its first physical line's number and byte offset.
// False at the end. *too_long is set when the line passes ICAL_MAX_LINE.
bool ical_next_line(ical_cursor &c, std::string &out, int *line, std::size_t *at, bool *too_long) {
    // Blank lines are counted and skipped. The first filled line goes into out, then the lines
    // that begin with a space or tab are joined to it. On return p stands after the last line
    // taken, which scan uses as the end offset of a component.
    out.clear();
    while (c.p < c.end) {
        const char *nl = static_cast<const char *>(std::memchr(c.p, '\n', c.end - c.p));
        const char *stop = nl ? nl : c.end;
        // The CR of a CRLF ending is dropped here. The stop > c.p test comes first so that an
        // empty line never looks at the byte before it. A CR elsewhere stays in the line, and
        // ical_clean_utf8 then reports it as a control character.
        const char *e = stop > c.p && stop[-1] == '\r' ? stop - 1 : stop;
        bool blank = e == c.p;
        *line = c.line;
        *at = static_cast<std::size_t>(c.p - c.base);
        c.line++;
        const char *first = c.p;
        c.p = nl ? nl + 1 : c.end;
        if (blank)
            continue;
        out.assign(first, e);
        // Continuation lines begin with one blank, which the fold added.
        while (c.p < c.end && (*c.p == ' ' || *c.p == '\t')) {
            nl = static_cast<const char *>(std::memchr(c.p, '\n', c.end - c.p));
            stop = nl ? nl : c.end;
            e = stop > c.p && stop[-1] == '\r' ? stop - 1 : stop;
            // Checked before the append, so a long run of continuation lines cannot grow out past
            // the limit. The count takes in the fold's own blank, one byte more than is appended.
            // On this return *line still holds the number of the first physical line, which scan
            // puts in its message.
            if (out.size() + (e - c.p) > ICAL_MAX_LINE) {
                *too_long = true;
                return false;
            }
            // The first byte is known to be a space or tab and not a CR, so e is at least c.p + 1.
            // A continuation that holds only its blank appends nothing.
            out.append(c.p + 1, e);
            c.line++;
            c.p = nl ? nl + 1 : c.end;
        }
        // A line without continuations has not met the check in the loop above, so its length is
        // tested here.
        if (out.size() > ICAL_MAX_LINE) {
            *too_long = true;
            return false;
        }
        return true;
    }
    return false;
}

struct ical_param {
    std::string name; // upper case
    std::string value;
};

struct ical_prop {
    std::string name; // upper case
    std::vector<ical_param> params;
    std::string value;
    int line = 0;
    // Gives the first parameter of that name, or null. The comparison is exact, so n must be in
    // upper case. The pointer leads into this property and lasts only as long as params is
    // unchanged.
    const std::string *param(const char *n) const {
        for (const ical_param &p : params)
            if (p.name == n)
                return &p.value;
        return nullptr;
    }
};

bool ical_name_char(char ch) {
    // The ranges are spelled out in ASCII, so neither the locale nor the sign of char has a say in
    // what counts as a name.
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-';
}

std::string ical_upper(std::string_view s) {
    std::string u(s);
    for (char &ch : u)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return u;
}

// True when s is well-formed UTF-8 without control characters other than tab.
bool ical_clean_utf8(const std::string &s, const char **why) {
    // The loop variable is unsigned on purpose: as a signed char each byte of a multi-byte UTF-8
    // character would be negative and would pass for a control character below 0x20.
    for (unsigned char b : s)
        if ((b < 0x20 && b != '\t') || b == 0x7F) {
            *why = "control character in the line";
            return false;
        }
    if (!ical_valid_utf8(s.data(), s.size())) {
        *why = "the line is not UTF-8 text";
        return false;
    }
    return true;
}

// Splits a content line into name, parameters and value; false when malformed.
bool ical_parse_line(const std::string &s, ical_prop *out, const char **why) {
    // Callers reuse one ical_prop for many lines, so the parameters of the line before must go.
    // The name and value are overwritten on success only, which is why a caller must not read out
    // after a false return. The line field is left alone; ical_props fills it.
    out->params.clear();
    std::size_t i = 0;
    while (i < s.size() && ical_name_char(s[i]))
        i++;
    // The size test stands before s[i] is looked at. A line must have a name and then ':' or ';',
    // so a bare word without a value is malformed.
    if (i == 0 || i == s.size() || (s[i] != ':' && s[i] != ';')) {
        *why = "malformed line";
        return false;
    }
    out->name = ical_upper(std::string_view(s).substr(0, i));
    // On each turn i stands on the ';' before a parameter, and the check at the bottom makes sure
    // it ends on the next ';' or on the ':' before the value. For
    // DTSTART;TZID=Europe/Berlin:20240310T090000 one turn stores TZID, i stops on the ':' and the
    // rest becomes the value.
    while (s[i] == ';') {
        std::size_t n0 = ++i;
        while (i < s.size() && ical_name_char(s[i]))
            i++;
        if (i == n0 || i == s.size() || s[i] != '=') {
            *why = "malformed parameter";
            return false;
        }
        ical_param p;
        p.name = ical_upper(std::string_view(s).substr(n0, i - n0));
        i++;
        bool first = true;
        for (;;) {
            std::string v;
            if (i < s.size() && s[i] == '"') {
                std::size_t q = s.find('"', i + 1);
                if (q == std::string::npos) {
                    *why = "unclosed quote in a parameter";
                    return false;
                }
                // Inside quotes ':', ';' and ',' are plain text, so a zone name that holds a colon
                // does not end the parameter early. The quotes themselves are not kept.
                v = s.substr(i + 1, q - i - 1);
                i = q + 1;
            } else {
                std::size_t v0 = i;
                // Stopping at a quote makes a value such as ab"c" malformed: i is then on neither
                // ',', ';' nor ':', and the check after the loop turns the line down.
                while (i < s.size() && s[i] != ';' && s[i] != ':' && s[i] != ',' && s[i] != '"')
                    i++;
                v = s.substr(v0, i - v0);
            }
            // A parameter may list several values divided by commas. They are all parsed, to find
            // where the parameter ends, but only the first is kept.
            if (first)
                p.value = v;
            first = false;
            if (i < s.size() && s[i] == ',') {
                i++;
                continue;
            }
            break;
        }
        if (i == s.size() || (s[i] != ';' && s[i] != ':')) {
            *why = "malformed parameter";
            return false;
        }
        out->params.push_back(std::move(p));
    }
    // i is on the ':' here. The value may be empty, and further colons in it are left as they are.
    out->value = s.substr(i + 1);
    return true;
}

// TEXT value with its escapes undone; a list value's first element when first_only.
std::string ical_unescape(const std::string &v, bool first_only = false) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); i++) {
        char ch = v[i];
        // The escaped character is taken together with its backslash, so an escaped comma never
        // reaches the first_only test: "Work\, home,Private" gives "Work, home". A backslash at
        // the very end has nothing to escape and is kept.
        if (ch == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == 'n' || n == 'N' ? '\n' : n;
        } else if (ch == ',' && first_only) {
            break;
        } else {
            out += ch;
        }
    }
    return out;
}

// --- components ---

enum ical_comp_kind { ICK_EVENT, ICK_TODO, ICK_ZONE, ICK_OTHER };

struct ical_comp {
    ical_comp_kind kind = ICK_OTHER;
    std::string name;
    int line = 0;
    // Offsets into the reader's text, end being one past the last byte. The component's raw text
    // for a reject and the second pass over its lines both come from this range.
    std::size_t begin = 0, end = 0; // raw bytes
    int bad_line = 0;
    // The first fault found, with its line in bad_line; later ones do not replace it. Empty means
    // that the first pass found nothing wrong, and only such events and to-dos reach component.
    std::string bad;
    // As written in the file, with no unescaping. It is the key that ties overrides to their
    // master, so both sides must be kept in the same raw form.
    std::string uid;
    std::string rid_value, rid_tzid; // RECURRENCE-ID
    bool has_rid = false;
};

// --- times ---

enum ical_when_type { IW_DATE, IW_FLOATING, IW_ABSOLUTE };

// A date or time as the file gave it, with the zone it is in.
struct ical_when {
    ical_time t;
    ical_when_type type = IW_FLOATING;
    icaltimezone *zone = nullptr; // IW_ABSOLUTE: the zone (UTC for a Z time)
};

icaltimetype ical_to_lib(const ical_time &t, icaltimezone *zone) {
    // Starts from the null time, so a date goes to libical with its hour, minute and second at
    // zero. Whether the time is UTC is told by the zone alone.
    icaltimetype it = icaltime_null_time();
    it.year = t.year;
    it.month = t.month;
    it.day = t.day;
    it.is_date = t.is_date ? 1 : 0;
    if (!t.is_date) {
        it.hour = t.hour;
        it.minute = t.minute;
        it.second = t.second;
    }
    it.zone = zone;
    return it;
}

ical_time ical_from_lib(const icaltimetype &it) {
    // Neither the zone nor a UTC mark is carried back. The rule expansion puts the result into a
    // copy of the start's ical_when, whose type and zone then say how to read it.
    ical_time t;
    t.year = it.year;
    t.month = it.month;
    t.day = it.day;
    t.is_date = it.is_date != 0;
    if (!t.is_date) {
        t.hour = it.hour;
        t.minute = it.minute;
        t.second = it.second;
    }
    return t;
}

// Seconds on the when's own scale: UTC seconds for absolute times, wall seconds (as if
// UTC) for floating times and dates.
long long ical_instant(const ical_when &w) {
    // A floating 1970-01-02 01:00 gives 86400 + 3600 = 90000 in whatever zone the program runs.
    // Such wall seconds and true UTC seconds are different scales, so an instant means something
    // only together with its type.
    long long days = ical_days_from_civil(w.t.year, w.t.month, w.t.day);
    long long wall = days * 86400 + w.t.hour * 3600 + w.t.minute * 60 + w.t.second;
    if (w.type != IW_ABSOLUTE)
        return wall;
    if (w.zone == icaltimezone_get_utc_timezone())
        return wall;
    // Only a named zone needs libical, which finds the UTC offset in force at that wall time. A
    // UTC time has returned already, since its wall seconds are its UTC seconds.
    return static_cast<long long>(icaltime_as_timet_with_zone(ical_to_lib(w.t, w.zone), w.zone));
}

// Local minutes since 1970-01-01 for an instant of the given type.
long long ical_local_minutes(ical_when_type type, long long instant) {
    // Floating times and dates are already local, so no zone is applied to them. Absolute ones go
    // through the process's own time zone, which decides the calendar day they are shown on.
    if (type != IW_ABSOLUTE)
        return ical_floor_div(instant, 60);
    std::time_t tt = static_cast<std::time_t>(instant);
    struct tm tm;
    if (!localtime_r(&tt, &tm))
        return instant / 60;
    // This is a clock reading turned into minutes, not elapsed time: two readings on either side
    // of a clock change differ by an hour more or less than the time that passed.
    return ical_days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 1440 +
           tm.tm_hour * 60 + tm.tm_min;
}

// The occurrence's recurrence id: YYYYMMDD, YYYYMMDDTHHMMSS or YYYYMMDDTHHMMSSZ (UTC).
std::string ical_instance_key(ical_when_type type, long long instant) {
    // Floor division keeps the time of day positive before 1970: instant -1 is day -1 and second
    // 86399, which reads 19691231T235959. Absolute times are written in UTC, so an override may
    // name its occurrence in another zone and still give the same key.
    long long days = ical_floor_div(instant, 86400);
    long long secs = instant - days * 86400;
    int y, m, d;
    ical_civil_from_days(days, &y, &m, &d);
    char buf[32];
    if (type == IW_DATE)
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    else
        std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d%s", y, m, d,
                      static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                      static_cast<int>(secs % 60), type == IW_ABSOLUTE ? "Z" : "");
    return buf;
}

// --- the reader ---

struct ical_reader {
    const char *text = nullptr;
    std::size_t n = 0;
    ical_read_options opt;
    ical_read_result *res = nullptr;
    // Filled by scan alone. items and component hold references and indexes into it, so nothing
    // may be added during the second pass.
    std::vector<ical_comp> comps;
    ical_zone_set zones;
    // Exclusive: an occurrence that starts at this minute or later is left out.
    long long until_minutes = 0; // first local minute after the until day
    std::string why_buf;

    bool scan();
    void items();
    void component(std::size_t ci, const std::vector<std::size_t> &overrides);
    void reject(const ical_comp &c, int line, const std::string &reason);
    void note(int line, const std::string &text, const std::string &uid = std::string()) {
        res->notes.push_back({line, text, uid});
    }
};

void ical_reader::reject(const ical_comp &c, int line, const std::string &reason) {
    ical_reject r;
    // A line of 0 stands for no particular line and falls back to the component's BEGIN.
    r.line = line ? line : c.line;
    r.reason = reason;
    // The component is copied byte for byte with its folds and line ends, so ical_rejects_text can
    // hand it back unaltered. c.end must be set by now, which scan does even for a component that
    // the file leaves open.
    r.raw.assign(text + c.begin, text + c.end);
    r.uid = c.uid;
    res->rejects.push_back(std::move(r));
}

ical_comp_kind ical_kind_of(const std::string &name) {
    // Names are compared in upper case, and scan folds them before the call.
    if (name == "VEVENT")
        return ICK_EVENT;
    if (name == "VTODO")
        return ICK_TODO;
    if (name == "VTIMEZONE")
        return ICK_ZONE;
    return ICK_OTHER;
}

// The first pass: components, their byte ranges, UIDs, recurrence ids and faults.
bool ical_reader::scan() {
    ical_cursor c{text, text, text + n, 1};
    std::string line;
    int ln = 0;
    std::size_t at = 0;
    bool too_long = false;
    bool started = false;
    std::vector<std::string> stack; // open BEGIN names
    ical_comp *cur = nullptr;
    ical_prop prop;
    while (ical_next_line(c, line, &ln, &at, &too_long)) {
        const char *why = nullptr;
        // When either step fails, why is set and prop may still hold the line before, so each
        // branch below tests ok before it reads prop.
        bool ok = ical_clean_utf8(line, &why) && ical_parse_line(line, &prop, &why);
        if (!started) {
            if (!ok || prop.name != "BEGIN" || ical_upper(prop.value) != "VCALENDAR") {
                res->error = "not an iCalendar file: it does not begin with BEGIN:VCALENDAR";
                return false;
            }
            started = true;
            stack.push_back("VCALENDAR");
            continue;
        }
        if (stack.empty()) {
            // Between calendars only another calendar may begin.
            if (ok && prop.name == "BEGIN" && ical_upper(prop.value) == "VCALENDAR") {
                stack.push_back("VCALENDAR");
            } else {
                note(ln, "text after END:VCALENDAR is ignored");
                // Whatever follows is left unread, and the calendars read so far still count. With
                // the stack empty and no component open, the checks after the loop find nothing to
                // report.
                break;
            }
            continue;
        }
        if (!ok) {
            // A bad line inside a component spoils that component, and the scan goes on so that
            // the others can be imported. Outside any component it is only noted.
            if (cur && cur->bad.empty()) {
                cur->bad_line = ln;
                cur->bad = why;
            } else if (!cur) {
                note(ln, std::string(why) + ", ignored");
            }
            continue;
        }
        if (prop.name == "BEGIN") {
            std::string name = ical_upper(prop.value);
            // The limit counts VCALENDAR itself and is tested before the push, so the stack never
            // grows past ICAL_MAX_DEPTH.
            if (stack.size() >= static_cast<std::size_t>(ICAL_MAX_DEPTH)) {
                res->error = "components nested too deeply at line " + std::to_string(ln);
                return false;
            }
            // Only a direct child of VCALENDAR becomes a component of its own. What is nested
            // deeper, such as an alarm or the parts of a time zone, stays within its parent's byte
            // range. cur is taken anew after each emplace_back, since growing the vector may move
            // its elements.
            if (stack.size() == 1) {
                if (comps.size() >= ICAL_MAX_COMPONENTS) {
                    res->error = "more than " + std::to_string(ICAL_MAX_COMPONENTS) +
                                 " components: not read";
                    return false;
                }
                comps.emplace_back();
                cur = &comps.back();
                cur->kind = ical_kind_of(name);
                cur->name = name;
                cur->line = ln;
                cur->begin = at;
            }
            stack.push_back(name);
            continue;
        }
        if (prop.name == "END") {
            std::string name = ical_upper(prop.value);
            // Looks from the innermost open name outwards; pos ends one past the match, or at 0
            // when nothing of that name is open. With VCALENDAR, VEVENT and VALARM open,
            // END:VEVENT gives pos 2 against a size of 3: the event is marked faulty and the stack
            // is cut to 1, which closes the alarm along with it.
            std::size_t pos = stack.size();
            while (pos > 0 && stack[pos - 1] != name)
                pos--;
            if (pos == 0) {
                if (cur && cur->bad.empty()) {
                    cur->bad_line = ln;
                    cur->bad = "END:" + name + " without BEGIN:" + name;
                }
                continue;
            }
            if (pos != stack.size() && cur && cur->bad.empty()) {
                cur->bad_line = ln;
                cur->bad = "END:" + name + " where END:" + stack.back() + " belongs";
            }
            stack.resize(pos - 1);
            if (stack.size() <= 1 && cur) {
                // A calendar's END closes a component left open; it stays outside it.
                cur->end = stack.empty() ? at : static_cast<std::size_t>(c.p - text);
                cur = nullptr;
            }
            continue;
        }
        // A depth of two means the component's own properties, so the UID of an alarm is not taken
        // for the event's. If a property is repeated, the last one stands.
        if (cur && stack.size() == 2) {
            if (prop.name == "UID")
                cur->uid = prop.value;
            else if (prop.name == "RECURRENCE-ID") {
                cur->has_rid = true;
                cur->rid_value = prop.value;
                // Only the value and zone are kept, without the VALUE parameter; whether it is a
                // date or a time is later read from the value itself.
                const std::string *tz = prop.param("TZID");
                cur->rid_tzid = tz ? *tz : std::string();
            }
        }
    }
    if (too_long) {
        res->error = "line " + std::to_string(ln) + " is longer than " +
                     std::to_string(ICAL_MAX_LINE) + " bytes: not read";
        return false;
    }
    if (!started) {
        res->error = "not an iCalendar file: it is empty";
        return false;
    }
    // The file ended inside a component. It takes all the remaining bytes and is given a fault,
    // unless it has one already, so it ends up among the rejects and is not imported in part.
    if (cur) {
        cur->end = n;
        if (cur->bad.empty()) {
            cur->bad_line = cur->line;
            cur->bad = "the file ends before END:" + cur->name;
        }
    }
    if (!stack.empty() && !cur)
        note(ln, "the file ends without END:VCALENDAR");
    return true;
}

// A component's own properties (not those of its alarms), with their line numbers.
bool ical_props(const char *text, const ical_comp &c, std::vector<ical_prop> &props,
                std::string *content) {
    // Starting the count at the component's own line makes the numbers here those of the whole
    // file, ready for messages. UTF-8 is not checked again, because scan has marked such faults
    // and faulty components do not come this far.
    ical_cursor cur{text, text + c.begin, text + c.end, c.line};
    std::string line;
    int ln = 0, depth = 0;
    std::size_t at = 0;
    bool too_long = false;
    props.clear();
    ical_prop p;
    while (ical_next_line(cur, line, &ln, &at, &too_long)) {
        const char *why;
        if (!ical_parse_line(line, &p, &why))
            return false;
        // The component's own BEGIN raises depth to 1, so its properties are those seen at 1,
        // while an alarm's lie at 2.
        if (p.name == "BEGIN")
            depth++;
        else if (p.name == "END")
            depth--;
        else if (depth == 1) {
            p.line = ln;
            props.push_back(p);
        }
        // The lines are gathered unfolded and with a plain newline, so another way of folding or
        // ending lines does not change the derived UID. DTSTAMP is left out because it may differ
        // between two exports of the same item. Nested components are included.
        if (content && !(depth == 1 && p.name == "DTSTAMP")) {
            *content += line;
            *content += '\n';
        }
    }
    return true;
}

// When a property is repeated, the first one counts. The pointer leads into props, which must
// outlive it and stay unchanged.
const ical_prop *ical_find(const std::vector<ical_prop> &props, const char *name) {
    for (const ical_prop &p : props)
        if (p.name == name)
            return &p;
    return nullptr;
}

// A derived UID from the component's text: the same item gives the same UID.
std::string ical_derived_uid(const std::string &content) {
    // Two 64-bit hashes run over the same bytes with different starts and factors, and unsigned
    // overflow simply wraps. Any change to these numbers or to the text fed in gives the same item
    // another UID.
    std::uint64_t a = 1469598103934665603ull, b = 0x9e3779b97f4a7c15ull;
    for (unsigned char ch : content) {
        a = (a ^ ch) * 1099511628211ull;
        b = (b ^ ch) * 0x100000001b3ull + 0x7f4a7c15ull;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "derived-%016llx%016llx@quorvel",
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return buf;
}

struct ical_fault {
    // Starts at 0 in component and is filled together with reason when a value cannot be read.
    int line;
    std::string reason;
};

// A date or date-time value with its TZID resolved.
bool ical_when_of(const ical_zone_set &zones, const std::string &value, const std::string *tzid,
                  const std::string *value_type, int line, ical_when *w, ical_fault *f) {
    const char *why = nullptr;
    // On failure f is filled and *w may be half set, so callers must not use it. On success the
    // type follows from the value: a bare date, then a trailing Z, which wins over any TZID, then
    // the named zone, and otherwise a floating time.
    if (!ical_parse_time(value.data(), value.size(), &w->t, &why)) {
        f->line = line;
        f->reason = std::string(why) + " \"" + value.substr(0, 40) + "\"";
        return false;
    }
    if (value_type && ical_upper(*value_type) == "DATE" && !w->t.is_date) {
        f->line = line;
        f->reason = "VALUE=DATE with a time of day";
        return false;
    }
    if (w->t.is_date) {
        w->type = IW_DATE;
        w->zone = nullptr;
    } else if (w->t.utc) {
        w->type = IW_ABSOLUTE;
        w->zone = icaltimezone_get_utc_timezone();
    } else if (tzid && !tzid->empty()) {
        w->zone = ical_zone_find(zones, *tzid);
        // An unknown zone is a fault and not read as floating, since that could silently put the
        // event at the wrong hour or day.
        if (!w->zone) {
            f->line = line;
            f->reason = "unknown time zone \"" + tzid->substr(0, 60) + "\"";
            return false;
        }
        w->type = IW_ABSOLUTE;
    } else {
        w->type = IW_FLOATING;
        w->zone = nullptr;
    }
    return true;
}

bool ical_when_of_prop(const ical_zone_set &zones, const ical_prop &p, ical_when *w,
                       ical_fault *f) {
    return ical_when_of(zones, p.value, p.param("TZID"), p.param("VALUE"), p.line, w, f);
}

// One occurrence: its start on the when's scale and its recurrence id.
struct ical_occ {
    long long start;
    std::string key;
};

void ical_reader::items() {
    // The file's zones first: events may name a zone defined after them.
    for (const ical_comp &c : comps) {
        if (c.kind != ICK_ZONE)
            continue;
        std::string raw(text + c.begin, text + c.end);
        std::vector<ical_prop> props;
        // Points into props, so props has to live until the zone has been added.
        const ical_prop *tzid = nullptr;
        if (c.bad.empty() && ical_props(text, c, props, nullptr))
            tzid = ical_find(props, "TZID");
        if (!tzid || !ical_zone_add(zones, tzid->value, raw))
            note(c.line, "a VTIMEZONE that cannot be read is ignored");
        // Kept even when it could not be read: the zones go along with the rejected components in
        // ical_rejects_text. The move must come last, because raw is still needed above.
        res->timezones.push_back(std::move(raw));
    }
    // Overrides (a RECURRENCE-ID) by UID, for their masters.
    std::unordered_map<std::string, std::vector<std::size_t>> overrides;
    std::unordered_map<std::string, int> masters;
    for (std::size_t i = 0; i < comps.size(); i++) {
        const ical_comp &c = comps[i];
        // Leaving out faulty masters matters for their overrides: with no master counted, the loop
        // below imports such an override as an event of its own. Events without a UID are left out
        // because nothing would tie them together.
        if (c.kind != ICK_EVENT || c.uid.empty() || !c.bad.empty())
            continue;
        if (c.has_rid)
            overrides[c.uid].push_back(i);
        else
            masters[c.uid]++;
    }
    // Stands in for the list of an event without overrides. component takes a reference, so the
    // empty list has to outlive each call.
    static const std::vector<std::size_t> none;
    // Runs one step past the last component so that the limits are tested once more after it has
    // added its items.
    for (std::size_t i = 0; i <= comps.size(); i++) {
        if (res->items.size() >= ICAL_MAX_ITEMS || res->rejects.size() > ICAL_MAX_REJECTS) {
            // Must be read before the lists are cleared, or the message could not tell which limit
            // was reached. emit stops adding at ICAL_MAX_ITEMS, so a full list is taken as one
            // that did not fit.
            bool items = res->items.size() >= ICAL_MAX_ITEMS;
            res->ok = false;
            res->items.clear();
            res->rejects.clear();
            res->error = "more than " + std::to_string(items ? ICAL_MAX_ITEMS : ICAL_MAX_REJECTS) +
                         (items ? " items" : " components that cannot be imported") + ": not read";
            return;
        }
        if (i == comps.size())
            break;
        const ical_comp &c = comps[i];
        if (c.kind == ICK_ZONE)
            continue;
        if (c.kind == ICK_OTHER) {
            reject(c, c.line, c.name + " is not imported (only events and to-dos are)");
            continue;
        }
        if (!c.bad.empty()) {
            reject(c, c.bad_line, c.bad);
            continue;
        }
        if (c.kind == ICK_EVENT && c.has_rid && masters.count(c.uid))
            continue; // merged into its master's occurrences
        // Only an event that is not itself an override can have overrides. An event without a UID
        // finds none, since none were stored under an empty one.
        auto it = c.has_rid || c.kind != ICK_EVENT ? overrides.end() : overrides.find(c.uid);
        component(i, it == overrides.end() ? none : it->second);
    }
}

struct ical_comp_data {
    std::vector<ical_prop> props;
    std::string content;
};

// Turns one event or to-do (and the overrides of its occurrences) into items.
void ical_reader::component(std::size_t ci, const std::vector<std::size_t> &ovr) {
    const ical_comp &c = comps[ci];
    ical_comp_data d;
    // The text is gathered only when a UID has to be derived from it.
    if (!ical_props(text, c, d.props, c.uid.empty() ? &d.content : nullptr)) {
        reject(c, c.line, "malformed line");
        return;
    }
    ical_fault f{0, {}};
    // What all items of this component share. Each occurrence and each day gets a copy with its
    // own date, times and instance.
    ical_item base;
    base.line = c.line;
    base.uid = c.uid.empty() ? ical_derived_uid(d.content) : c.uid;
    if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-UID"))
        base.uid = ical_unescape(p->value); // our own export of one record of many
    if (const ical_prop *p = ical_find(d.props, "SUMMARY"))
        base.summary = ical_unescape(p->value);
    if (const ical_prop *p = ical_find(d.props, "DESCRIPTION"))
        base.description = ical_unescape(p->value);
    if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-COLOR"))
        base.colour = ical_unescape(p->value);
    if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-EXT"))
        base.ext_name = ical_unescape(p->value);
    const ical_prop *status = ical_find(d.props, "STATUS");
    std::string status_value = status ? ical_upper(status->value) : std::string();

    if (c.kind == ICK_TODO) {
        const ical_prop *due = ical_find(d.props, "DUE");
        if (!due) {
            reject(c, c.line, "a to-do without DUE has no day to go on");
            return;
        }
        ical_when w;
        if (!ical_when_of_prop(zones, *due, &w, &f)) {
            reject(c, f.line, f.reason);
            return;
        }
        // The day is the local one: a to-do due at 23:30 UTC goes on the next day where the clock
        // is two hours ahead. The until day is not applied to to-dos.
        long long day = ical_floor_div(ical_local_minutes(w.type, ical_instant(w)), 1440);
        base.kind = ical_kind::task;
        ical_civil_from_days(day, &base.year, &base.month, &base.day);
        // The program's own status property wins over the standard ones. A COMPLETED property
        // means done even without a matching STATUS, and if nothing matches the item keeps its
        // default status.
        if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-STATUS"))
            base.status = ical_unescape(p->value);
        else if (status_value == "COMPLETED" || ical_find(d.props, "COMPLETED"))
            base.status = "done";
        else if (status_value == "IN-PROCESS")
            base.status = "in progress";
        else if (status_value == "CANCELLED")
            base.status = "cancelled";
        if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-INSTANCE"))
            base.instance = ical_unescape(p->value);
        if (ical_find(d.props, "RRULE"))
            note(c.line, "a repeating to-do is imported on its first due day");
        res->items.push_back(std::move(base));
        return;
    }

    // A master that gives nothing takes its overrides with it.
    auto fail = [&](int line, const std::string &reason) {
        // An override with a master is skipped by the loop in items, so if the master fails it has
        // to be rejected here, or it would vanish without a word to the user.
        reject(c, line, reason);
        for (std::size_t oi : ovr)
            reject(comps[oi], comps[oi].line,
                   "its repeating event (line " + std::to_string(c.line) + ") is not imported");
    };
    // Only for masters and single events. A lone cancelled override is dropped further down
    // without a reject. status cannot be null here, as status_value is not empty.
    if (!c.has_rid && status_value == "CANCELLED") {
        fail(status->line, "the event is cancelled");
        return;
    }
    const ical_prop *dtstart = ical_find(d.props, "DTSTART");
    if (!dtstart) {
        fail(c.line, "an event without DTSTART");
        return;
    }
    ical_when start;
    if (!ical_when_of_prop(zones, *dtstart, &start, &f)) {
        fail(f.line, f.reason);
        return;
    }
    // The length of each occurrence, on the start's scale.
    long long length = 0;
    bool has_length = false;
    if (const ical_prop *p = ical_find(d.props, "DTEND")) {
        ical_when end;
        if (!ical_when_of_prop(zones, *p, &end, &f)) {
            fail(f.line, f.reason);
            return;
        }
        // Without this check the length would be the distance between a whole day and a time of
        // day, measured on different scales.
        if (end.t.is_date != start.t.is_date) {
            fail(p->line, "DTEND and DTSTART are not both dates or both times");
            return;
        }
        length = ical_instant(end) - ical_instant(start);
        has_length = true;
    } else if (const ical_prop *p = ical_find(d.props, "DURATION")) {
        icaldurationtype dur = icaldurationtype_from_string(p->value.c_str());
        // libical keeps its last error until it is cleared, so it is reset after each call that
        // may fail and does not linger for later ones.
        icalerror_clear_errno();
        if (icaldurationtype_is_bad_duration(dur)) {
            fail(p->line, "DURATION is not a duration");
            return;
        }
        // In seconds, a day counting as 86400: P1DT2H gives 93600.
        length = icaldurationtype_as_int(dur);
        has_length = true;
    }
    // Comes before the test for a negative length, so an all-day event whose DTEND is equal to or
    // before its DTSTART becomes one day long without a note.
    if (start.type == IW_DATE && (!has_length || length < 86400))
        length = 86400; // an all-day event takes at least its day
    if (length < 0) {
        note(c.line, "an event that ends before it begins is imported "
                     "without a length");
        length = 0;
    }
    if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-END"); p && !has_length) {
        // Our own export of a record whose end is not after its beginning.
        const std::string &v = p->value;
        if (v.size() == 4 &&
            std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            int hhmm = std::stoi(v);
            // The end is stored as a negative number so that emit can tell it from an ordinary
            // one: 0815 is 495 minutes and becomes -496, and emit turns it back with -1 - (-496) =
            // 495. The extra one keeps midnight, 0 minutes, negative as well.
            if (hhmm / 100 <= 24 && hhmm % 100 < 60 && start.type != IW_DATE)
                base.end = -1 - (hhmm / 100 * 60 + hhmm % 100);
        }
    }

    // The occurrences: DTSTART, the rule's, RDATEs, without the EXDATEs.
    std::vector<ical_occ> occ;
    long long s0 = ical_instant(start);
    // DTSTART always counts as an occurrence, even if the rule would not produce it, and it goes
    // in whatever the until day is.
    occ.push_back({s0, ical_instance_key(start.type, s0)});
    bool recurring = false;
    bool cut = false;
    const ical_prop *rrule = ical_find(d.props, "RRULE");
    if (rrule && !c.has_rid) {
        recurring = true;
        icalrecurrencetype r = icalrecurrencetype_from_string(rrule->value.c_str());
        icalerror_clear_errno();
        if (r.freq == ICAL_NO_RECURRENCE) {
            fail(rrule->line, "RRULE is not a recurrence rule");
            return;
        }
        // The rule is expanded from the wall time in the event's own zone, so a meeting at 09:00
        // stays at 09:00 across a clock change. Each result is turned into an instant only
        // afterwards.
        icalrecur_iterator *it = icalrecur_iterator_new(r, ical_to_lib(start.t, start.zone));
        icalerror_clear_errno();
        if (!it) {
            fail(rrule->line, "RRULE cannot be expanded");
            return;
        }
        int count = 0;
        for (icaltimetype next = icalrecur_iterator_next(it); !icaltime_is_null_time(next);
             next = icalrecur_iterator_next(it)) {
            ical_when w = start;
            w.t = ical_from_lib(next);
            long long s = ical_instant(w);
            // The rule gives its times in ascending order, so the first one past the until day
            // ends the expansion. That is also what stops a rule without COUNT or UNTIL, unless
            // the limit on occurrences is reached first.
            if (ical_local_minutes(w.type, s) >= until_minutes)
                break;
            // Counts what the rule gives, including a repeat of DTSTART. The date in the note is
            // that of the first occurrence left out.
            if (++count > ICAL_MAX_OCCURRENCES) {
                int y, m, dd;
                ical_civil_from_days(ical_floor_div(ical_local_minutes(w.type, s), 1440), &y, &m,
                                     &dd);
                char buf[128];
                std::snprintf(buf, sizeof buf,
                              "the rule gives more than %d occurrences: cut before %04d-%02d-%02d",
                              ICAL_MAX_OCCURRENCES, y, m, dd);
                note(rrule->line, buf, base.uid);
                cut = true;
                break;
            }
            // DTSTART is in the list already.
            if (s != s0)
                occ.push_back({s, ical_instance_key(w.type, s)});
        }
        // Both breaks above lead here, so the iterator is freed on each way out of the loop. A
        // return added inside the loop would leak it.
        icalrecur_iterator_free(it);
        icalerror_clear_errno();
    }
    for (const ical_prop &p : d.props) {
        if (c.has_rid || (p.name != "RDATE" && p.name != "EXDATE"))
            continue;
        // An EXDATE alone does not make an event recurring, so its item keeps an empty instance.
        recurring = recurring || p.name == "RDATE";
        std::size_t i = 0;
        while (i <= p.value.size()) {
            // Takes one element per turn. In "20240105,20240112" the first comma is at 8, so i
            // becomes 9; the next search finds none, comma becomes 17, i becomes 18 and the loop
            // ends.
            std::size_t comma = p.value.find(',', i);
            if (comma == std::string::npos)
                comma = p.value.size();
            std::string v = p.value.substr(i, comma - i);
            std::size_t slash = v.find('/');
            if (slash != std::string::npos)
                v.resize(slash); // a PERIOD: its start
            i = comma + 1;
            const std::string *vt = p.param("VALUE");
            ical_when w;
            bool period = vt && ical_upper(*vt) == "PERIOD";
            if (!ical_when_of(zones, v, p.param("TZID"), period ? nullptr : vt, p.line, &w, &f)) {
                fail(f.line, p.name + ": " + f.reason);
                return;
            }
            long long s = ical_instant(w);
            if (p.name == "RDATE") {
                // Once the rule has been cut at its limit, no further dates are added either.
                if (!cut && ical_local_minutes(w.type, s) < until_minutes)
                    occ.push_back({s, ical_instance_key(w.type, s)});
                continue;
            }
            // An EXDATE removes the occurrence at that time, or on that date.
            occ.erase(std::remove_if(occ.begin(), occ.end(),
                                     [&](const ical_occ &o) {
                                         // A bare date against a timed event has no common scale,
                                         // so the local day of the occurrence is compared with it.
                                         // In the other cases both instants must be equal to the
                                         // second.
                                         if (w.type == IW_DATE && start.type != IW_DATE) {
                                             long long m = ical_local_minutes(start.type, o.start);
                                             long long dd =
                                                 ical_days_from_civil(w.t.year, w.t.month, w.t.day);
                                             return ical_floor_div(m, 1440) == dd;
                                         }
                                         return o.start == s;
                                     }),
                      occ.end());
        }
    }
    // An RDATE may repeat a date of the rule. Sorting puts equal starts side by side, which unique
    // needs in order to drop the repeats.
    std::sort(occ.begin(), occ.end(),
              [](const ical_occ &a, const ical_occ &b) { return a.start < b.start; });
    occ.erase(std::unique(occ.begin(), occ.end(),
                          [](const ical_occ &a, const ical_occ &b) { return a.start == b.start; }),
              occ.end());

    std::string fixed_instance;
    if (const ical_prop *p = ical_find(d.props, "X-QUORVEL-INSTANCE"))
        fixed_instance = ical_unescape(p->value);
    if (c.has_rid) {
        // A lone override: it stands for the occurrence it names.
        ical_when rid;
        const std::string *tz = c.rid_tzid.empty() ? nullptr : &c.rid_tzid;
        if (!ical_when_of(zones, c.rid_value, tz, nullptr, c.line, &rid, &f)) {
            fail(f.line, "RECURRENCE-ID: " + f.reason);
            return;
        }
        // For an override the rule, RDATE and EXDATE were all skipped, so occ holds exactly its
        // DTSTART. That may have been moved, so the key is taken from RECURRENCE-ID, the time the
        // occurrence had in the series.
        occ[0].key = ical_instance_key(rid.type, ical_instant(rid));
        if (status_value == "CANCELLED")
            return;
    }

    // Overrides replace the occurrence they name; a cancelled one leaves it out.
    struct ical_override {
        std::string key;
        std::size_t comp;
    };
    std::vector<ical_override> moved;
    for (std::size_t oi : ovr) {
        const ical_comp &oc = comps[oi];
        ical_when rid;
        const std::string *tz = oc.rid_tzid.empty() ? nullptr : &oc.rid_tzid;
        // Only this override is rejected; the master and the occurrence it meant to replace are
        // still imported.
        if (!ical_when_of(zones, oc.rid_value, tz, nullptr, oc.line, &rid, &f)) {
            reject(oc, f.line, "RECURRENCE-ID: " + f.reason);
            continue;
        }
        std::string key = ical_instance_key(rid.type, ical_instant(rid));
        // The key of a date is eight digits and is compared with the first eight characters of
        // each occurrence's key: 20240105 matches 20240105T090000. After a match key is the longer
        // form and matches no further prefix, so the first occurrence found is the one replaced.
        if (rid.type == IW_DATE && start.type != IW_DATE) {
            // A date names the occurrence on that day.
            for (const ical_occ &o : occ)
                if (o.key.compare(0, 8, key) == 0)
                    key = o.key;
        }
        // Cancelled overrides are stored too, so that their occurrence is removed below. An
        // override that matches no occurrence stays in the list and is still emitted on its own.
        moved.push_back({key, oi});
    }
    occ.erase(std::remove_if(occ.begin(), occ.end(),
                             [&](const ical_occ &o) {
                                 for (const ical_override &m : moved)
                                     if (m.key == o.key)
                                         return true;
                                 return false;
                             }),
              occ.end());

    // Each occurrence gives one item per local day it touches.
    auto emit = [&](const ical_item &proto, ical_when_type type, long long s, long long len,
                    const std::string &instance, int line) {
        long long lm0 = ical_local_minutes(type, s);
        // Start and end are converted to local time separately, so a clock change during the event
        // shows in its end.
        long long lm1 = ical_local_minutes(type, s + len);
        // When clocks go back, an event from 02:50 that lasts 20 minutes may end at a local 02:10.
        // It is then shown without a length instead of a negative one.
        if (lm1 < lm0)
            lm1 = lm0;
        long long day0 = ical_floor_div(lm0, 1440);
        // The last minute counts and not the end itself, so an event from 22:00 to midnight stays
        // on one day: lm1 - 1 is minute 1439 of the first day. One that ends at 01:00 reaches the
        // second day.
        long long last = lm1 > lm0 ? ical_floor_div(lm1 - 1, 1440) : day0;
        // The end of an all-day event is exclusive: one day of 86400 seconds ends at the next
        // day's minute 0, and taking one off gives the day itself.
        if (type == IW_DATE)
            last = ical_floor_div(lm1, 1440) - 1;
        if (last < day0)
            last = day0;
        if (last - day0 >= 366) {
            note(line, "an event longer than a year is cut after 366 days", proto.uid);
            // Counting day0, this leaves 366 items. An event of exactly 366 days passes the test
            // above and is kept whole.
            last = day0 + 365;
        }
        for (long long dd = day0; dd <= last; dd++) {
            // Keeps one event with many occurrences from filling memory. The check in items then
            // turns the full list into an error.
            if (res->items.size() >= ICAL_MAX_ITEMS)
                return;
            ical_item it = proto;
            ical_civil_from_days(dd, &it.year, &it.month, &it.day);
            if (type == IW_DATE) {
                it.kind = ical_kind::tag;
                it.begin = it.end = 0;
            } else {
                it.kind = ical_kind::event;
                // From 22:00 to 01:00 the first day gets 1320 to 1440 and the second 0 to 60. A
                // later day begins at 0, and a day that is not the last ends at 1440.
                it.begin = dd == day0 ? static_cast<int>(lm0 - dd * 1440) : 0;
                long long e = lm1 - dd * 1440;
                it.end = static_cast<int>(e > 1440 ? 1440 : e);
                // Undoes the encoding of X-QUORVEL-END. It applies to the first day only and puts
                // back an end that may lie before the beginning.
                if (proto.end < 0 && dd == day0)
                    it.end = -1 - proto.end;
            }
            it.instance = instance;
            // The days after the first get +1, +2 and so on, so that the items of one occurrence,
            // which share a UID, can be told apart.
            if (dd > day0)
                it.instance += "+" + std::to_string(dd - day0);
            res->items.push_back(std::move(it));
        }
    };
    // An all-day event without a title takes its first category. This is done before the overrides
    // copy base, so they inherit it.
    if (start.type == IW_DATE && base.summary.empty())
        if (const ical_prop *p = ical_find(d.props, "CATEGORIES"))
            base.summary = ical_unescape(p->value, true);
    for (const ical_occ &o : occ) {
        // An instance given by the program's own export wins over the computed key. A single event
        // has none, so its first item carries an empty instance.
        std::string instance = !fixed_instance.empty()  ? fixed_instance
                               : recurring || c.has_rid ? o.key
                                                        : "";
        emit(base, start.type, o.start, length, instance, c.line);
    }
    for (const ical_override &m : moved) {
        const ical_comp &oc = comps[m.comp];
        ical_comp_data od;
        if (!ical_props(text, oc, od.props, nullptr)) {
            reject(oc, oc.line, "malformed line");
            continue;
        }
        const ical_prop *st = ical_find(od.props, "STATUS");
        // Nothing more to do: the occurrence it names has already been taken out of occ.
        if (st && ical_upper(st->value) == "CANCELLED")
            continue;
        // What the override does not give itself comes from the master, including the UID and
        // colour. Only the summary and description are replaced from its own properties.
        ical_item proto = base;
        proto.line = oc.line;
        // The master's special end belongs to its own beginning and must not pass to an occurrence
        // that may have been moved.
        proto.end = 0;
        if (const ical_prop *p = ical_find(od.props, "SUMMARY"))
            proto.summary = ical_unescape(p->value);
        if (const ical_prop *p = ical_find(od.props, "DESCRIPTION"))
            proto.description = ical_unescape(p->value);
        ical_when os = start;
        if (const ical_prop *p = ical_find(od.props, "DTSTART")) {
            if (!ical_when_of_prop(zones, *p, &os, &f)) {
                reject(oc, f.line, f.reason);
                continue;
            }
        } else {
            reject(oc, oc.line, "an event without DTSTART");
            continue;
        }
        // An override without an end of its own lasts as long as the master's occurrences, and so
        // does one whose DURATION cannot be read.
        long long olen = length;
        if (const ical_prop *p = ical_find(od.props, "DTEND")) {
            ical_when oe;
            if (!ical_when_of_prop(zones, *p, &oe, &f) || oe.t.is_date != os.t.is_date) {
                reject(oc, f.line ? f.line : p->line, f.line ? f.reason : "DTEND does not fit");
                continue;
            }
            olen = ical_instant(oe) - ical_instant(os);
        } else if (const ical_prop *p = ical_find(od.props, "DURATION")) {
            icaldurationtype dur = icaldurationtype_from_string(p->value.c_str());
            icalerror_clear_errno();
            if (!icaldurationtype_is_bad_duration(dur))
                olen = icaldurationtype_as_int(dur);
        }
        if (olen < 0)
            olen = 0;
        if (os.type == IW_DATE && olen < 86400)
            olen = 86400;
        long long s = ical_instant(os);
        // Tested on the new start, so an occurrence moved past the until day is dropped, and one
        // moved to before it is kept even if its original time was too late.
        if (ical_local_minutes(os.type, s) >= until_minutes)
            continue;
        // The instance names the original time and not the new one, so the item still stands for
        // the same occurrence after a move.
        emit(proto, os.type, s, olen, m.key, oc.line);
    }
}

} // namespace

ical_read_result ical_read(const char *text, std::size_t n, const ical_read_options &opt) {
    ical_read_result res;
    // Without this libical may abort the whole program on malformed input. With it, failures come
    // back as return values that the code above tests.
    icalerror_set_errors_are_fatal(0);
    if (n > ICAL_MAX_FILE) {
        res.error =
            "the file is larger than " + std::to_string(ICAL_MAX_FILE >> 20) + " MB: not read";
        return res;
    }
    if (std::memchr(text, '\0', n)) {
        res.error = "not an iCalendar file: it holds binary data";
        return res;
    }
    ical_reader r;
    r.text = text;
    r.n = n;
    r.opt = opt;
    r.res = &res;
    // The until day itself is included: for 1970-01-01 this gives (0 + 1) * 1440, so minutes 0 to
    // 1439 of that day still pass.
    r.until_minutes =
        (ical_days_from_civil(opt.until_year, opt.until_month, opt.until_day) + 1) * 1440;
    if (!r.scan())
        return res;
    // Set before the second pass because items takes it back when a limit is exceeded. Single
    // components that fail do not change it; they are listed in rejects.
    res.ok = true;
    r.items();
    return res;
}

std::string ical_rejects_text(const ical_read_result &r) {
    // Builds a calendar of its own from the rejected components, so that they can be kept or
    // corrected and read again. The zones come first, as the components may refer to them.
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvel//qv rejects//EN\r\n";
    for (const std::string &z : r.timezones)
        out += z;
    for (const ical_reject &j : r.rejects) {
        out += j.raw;
        // A component cut off by the end of the file may lack its last newline, and without one
        // the next line would run on from it.
        if (!j.raw.empty() && j.raw.back() != '\n')
            out += "\r\n";
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

std::string ical_component_text(const char *text, std::size_t n, int line) {
    ical_cursor c{text, text, text + n, 1};
    std::string l;
    int ln = 0, depth = 0;
    std::size_t at = 0, begin = 0;
    bool too_long = false, inside = false;
    ical_prop p;
    while (ical_next_line(c, l, &ln, &at, &too_long)) {
        const char *why;
        if (!inside) {
            if (ln < line)
                continue;
            // Being past the wanted line means that no logical line begins there; it may be blank
            // or a continuation. That, or a line other than a BEGIN, gives an empty string.
            if (ln > line || !ical_parse_line(l, &p, &why) || p.name != "BEGIN")
                return std::string();
            inside = true;
            begin = at;
            depth = 1;
            continue;
        }
        // A malformed line does not end the search, so a component rejected for such a line can
        // still be fetched. Its bytes are part of the result, which is copied from the raw text.
        if (!ical_parse_line(l, &p, &why))
            continue;
        // Only the depth is followed, not the names: any END closes the innermost BEGIN, and the
        // component ends when the count is back at 0.
        if (p.name == "BEGIN")
            depth++;
        else if (p.name == "END" && --depth == 0)
            return std::string(text + begin, c.p);
    }
    // A component that is never closed runs to the end of the text.
    return inside ? std::string(text + begin, text + n) : std::string();
}

// One item's calendar text changed in place: the calendar's own properties replaced in
// the component they concern, occurrences changed as overrides and removed as EXDATEs,
// every other line kept as it stood (ical/ical.h).
#include "ical/ical.h"
#include "ical/ical_int.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// One logical line of the text: its physical lines as they stood, and unfolded.
struct merge_line {
    // Joining the raw text of all lines in order gives back the input byte for byte, which is how
    // untouched parts survive a merge.
    std::string raw;     // with its line ends and continuations
    std::string logical; // unfolded, without the line end
    std::string name;    // the property name, upper case
    // A BEGIN and its END carry the depth outside the component: a VEVENT's BEGIN and END have 1,
    // its properties 2, and the properties of a VALARM inside it 3.
    int depth = 0;       // components open around it (VCALENDAR is 1)
};

// A top-level component (inside VCALENDAR).
struct merge_comp {
    // Indexes into the vector of lines. end stays 0 when the END never came, which the end <=
    // begin tests catch.
    std::size_t begin = 0, end = 0;   // its BEGIN and END lines
    // New properties are inserted before this line, so they land in the component itself and not
    // in a nested one. 0 means not found yet.
    std::size_t props_end = 0;        // its first nested BEGIN, else its END
    std::string kind;                 // VEVENT, VTODO, VTIMEZONE, ...
    std::string rid_key;              // its RECURRENCE-ID as an instance key, or empty
    bool recurring = false;           // it has RRULE or RDATE
    bool dropped = false;             // taken out
    bool edited = false;              // its calendar properties are replaced
    ical_edit edit;                   // ... by this
    std::vector<std::string> exdates; // EXDATE values to add (recurrence ids)
    std::vector<std::string> after;   // new components to write after it
};

// Changes ASCII letters only and keeps the length, so a position found in the result also fits the
// original string; param_of relies on this.
std::string upper(std::string s) {
    for (char &ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

std::vector<merge_line> split_lines(const std::string &text) {
    std::vector<merge_line> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find('\n', i);
        std::size_t next = e == std::string::npos ? text.size() : e + 1;
        std::string phys = text.substr(i, next - i);
        std::string body = phys;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        // A line starting with a space or tab continues the one before it, and just that one
        // character is the fold mark: "SUMMARY:Lun" then " ch" unfolds to "SUMMARY:Lunch". A first
        // line has nothing to join and stands alone.
        if (!lines.empty() && !body.empty() && (body[0] == ' ' || body[0] == '\t')) {
            lines.back().raw += phys;
            lines.back().logical += body.substr(1);
        } else {
            merge_line l;
            l.raw = phys;
            l.logical = body;
            lines.push_back(std::move(l));
        }
        i = next;
    }
    // Names are taken only after all unfolding, since a fold may fall inside the name. A line with
    // neither ';' nor ':' is its own name.
    for (merge_line &l : lines) {
        std::size_t n = l.logical.find_first_of(";:");
        l.name = upper(l.logical.substr(0, n));
    }
    return lines;
}

// The value of a logical line (after the first ':' outside quotes) and one parameter.
std::string value_of(const std::string &logical) {
    // A quoted parameter may hold a colon: in DTSTART;TZID="A:B":20240701T090000 the value starts
    // after the second colon outside the quotes, not at B. Without such a colon the value is
    // empty.
    bool quoted = false;
    for (std::size_t i = 0; i < logical.size(); i++) {
        if (logical[i] == '"')
            quoted = !quoted;
        else if (logical[i] == ':' && !quoted)
            return logical.substr(i + 1);
    }
    return std::string();
}

std::string param_of(const std::string &logical, const char *name) {
    // Only the part before the value is searched, so text such as ";TZID=" inside a value cannot
    // be taken for a parameter.
    std::string head = logical.substr(0, logical.size() - value_of(logical).size());
    std::string want = std::string(";") + name + "=";
    std::string up = upper(head);
    std::size_t at = up.find(want);
    if (at == std::string::npos)
        return std::string();
    std::size_t v = at + want.size();
    std::size_t e = head.find_first_of(";:", v);
    std::string p = head.substr(v, e == std::string::npos ? std::string::npos : e - v);
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"')
        p = p.substr(1, p.size() - 2);
    return p;
}

// A RECURRENCE-ID as the reader's instance key: a date, a floating time, or UTC.
std::string rid_key(const ical_zone_set &zones, const std::string &logical) {
    // Brings the id to the form ical_item.instance uses, so the two compare as strings.
    // 20240701T090000 with TZID Europe/Berlin becomes 20240701T070000Z, while a DATE stays
    // 20240701 and a time with neither zone nor Z keeps its floating form. A value that does not
    // parse, or whose zone is unknown, is returned as it stands.
    std::string v = value_of(logical);
    ical_time t;
    const char *why = nullptr;
    if (!ical_parse_time(v.data(), v.size(), &t, &why))
        return v;
    char buf[32];
    if (t.is_date) {
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
        return buf;
    }
    std::string tzid = param_of(logical, "TZID");
    long long days =
        ical_days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    // Right as it is only for a value in UTC; the zone branch below replaces it, and the floating
    // branch does not use it.
    long long secs = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    if (!t.utc && !tzid.empty()) {
        icaltimezone *z = ical_zone_find(zones, tzid);
        if (!z)
            return v;
        icaltimetype it = icaltime_null_time();
        it.year = t.year, it.month = t.month, it.day = t.day;
        it.hour = t.hour, it.minute = t.minute, it.second = t.second;
        it.zone = z;
        secs = static_cast<long long>(icaltime_as_timet_with_zone(it, z));
    } else if (!t.utc) {
        std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        return buf;
    }
    ical_datetime_text(buf, sizeof buf, secs, true);
    return buf;
}

// A recurrence id as a property value: a DATE for eight digits, else a DATE-TIME.
std::string rid_property(const char *name, const std::string &key) {
    std::string line = name;
    // 20240701 needs VALUE=DATE because these properties default to DATE-TIME; 20240701T070000Z
    // goes without it.
    if (key.size() == 8)
        line += ";VALUE=DATE";
    return line;
}

// The properties the calendar keeps, which an edit replaces.
bool replaced_by(const std::string &name, const ical_edit &ed) {
    static const char *const always[] = {"SUMMARY", "DTSTAMP", "X-QUORVEL-EXT", "X-QUORVEL-END"};
    for (const char *n : always)
        if (name == n)
            return true;
    if (ed.times && (name == "DTSTART" || name == "DTEND" || name == "DURATION" || name == "DUE"))
        return true;
    // An edit with an empty colour or description leaves the old line standing.
    if (!ed.item.colour.empty() && name == "X-QUORVEL-COLOR")
        return true;
    if (!ed.item.description.empty() && name == "DESCRIPTION")
        return true;
    if (ed.item.kind == ical_kind::task && (name == "STATUS" || name == "X-QUORVEL-STATUS"))
        return true;
    // These two lines are replaced for a tag only; an event keeps its own categories and
    // transparency.
    if (ed.item.kind == ical_kind::tag && (name == "CATEGORIES" || name == "TRANSP"))
        return true;
    return false;
}

void write_stamp(std::string &out, std::time_t stamp) {
    char buf[32];
    ical_stamp(buf, sizeof buf, stamp);
    ical_write_line(out, "DTSTAMP", buf, false);
}

} // namespace

// Works in three steps: the lines are grouped into components, each edit is noted on the component
// it concerns, and one last pass writes the text out. No line is changed before that pass, so a
// failure leaves *out as it was.
bool ical_merge(const std::string &base, const std::vector<ical_edit> &edits, std::time_t stamp,
                std::string *out, std::string *why) {
    std::vector<merge_line> lines = split_lines(base);
    // Components and depths.
    std::vector<merge_comp> comps;
    int depth = 0;
    for (std::size_t i = 0; i < lines.size(); i++) {
        merge_line &l = lines[i];
        // Lowered before the depth is stored, and raised for a BEGIN only after it, so both ends
        // of a component get the same depth.
        if (l.name == "END")
            --depth;
        l.depth = depth;
        if (l.name == "BEGIN") {
            if (depth == 2 && !comps.empty() && comps.back().props_end == 0)
                comps.back().props_end = i;
            if (depth == 1) {
                merge_comp c;
                c.begin = i;
                c.kind = upper(value_of(l.logical));
                comps.push_back(c);
            }
            ++depth;
        } else if (l.name == "END" && depth == 1 && !comps.empty()) {
            comps.back().end = i;
            if (comps.back().props_end == 0)
                comps.back().props_end = i;
        }
    }
    // The zones are gathered before any RECURRENCE-ID is read, since rid_key needs them and a
    // VTIMEZONE may stand after the event that names it.
    ical_zone_set zones;
    for (const merge_comp &c : comps) {
        if (c.kind != "VTIMEZONE" || c.end <= c.begin)
            continue;
        std::string text, tzid;
        for (std::size_t i = c.begin; i <= c.end; i++) {
            text += lines[i].logical + "\r\n";
            if (lines[i].depth == 2 && lines[i].name == "TZID")
                tzid = value_of(lines[i].logical);
        }
        if (!tzid.empty())
            ical_zone_add(zones, tzid, text);
    }
    std::string uid;
    // Points into comps, as do the results of override_for, so comps must not grow or be reordered
    // from here on.
    merge_comp *master = nullptr;
    for (merge_comp &c : comps) {
        if (c.end <= c.begin || (c.kind != "VEVENT" && c.kind != "VTODO"))
            continue;
        bool has_rid = false;
        for (std::size_t i = c.begin + 1; i < c.end; i++) {
            const merge_line &l = lines[i];
            // Skips the lines of nested components, whose properties say nothing about the item
            // itself.
            if (l.depth != 2)
                continue;
            if (l.name == "RECURRENCE-ID") {
                c.rid_key = rid_key(zones, l.logical);
                has_rid = true;
            } else if (l.name == "RRULE" || l.name == "RDATE") {
                c.recurring = true;
            } else if (l.name == "UID" && uid.empty()) {
                uid = value_of(l.logical);
            }
        }
        // The first component without a RECURRENCE-ID is the item proper; it carries the rule, and
        // removed or new occurrences are recorded on it.
        if (!has_rid && !master)
            master = &c;
    }
    if (!master && !comps.empty()) {
        // A lone override stands for its item.
        for (merge_comp &c : comps)
            if (c.kind == "VEVENT" || c.kind == "VTODO") {
                master = &c;
                break;
            }
    }
    if (!master) {
        *why = "the text holds no event or to-do";
        return false;
    }
    auto override_for = [&](const std::string &key) -> merge_comp * {
        for (merge_comp &c : comps) {
            if (c.rid_key.empty())
                continue;
            // An override keyed by a date alone also answers for a timed id on that day: 20240701
            // matches 20240701T070000Z. The reverse does not hold.
            if (c.rid_key == key || (c.rid_key.size() == 8 && key.compare(0, 8, c.rid_key) == 0))
                return &c;
        }
        return nullptr;
    };
    for (const ical_edit &ed : edits) {
        if (ed.instance.empty() || (!master->recurring && override_for(ed.instance) == nullptr &&
                                    master->rid_key == ed.instance)) {
            // One component holds one edit, so a later edit for the same component replaces an
            // earlier one.
            master->edited = true;
            master->edit = ed;
            continue;
        }
        merge_comp *o = override_for(ed.instance);
        if (ed.removed) {
            // The EXDATE is needed as well as the drop, or the rule would bring the occurrence
            // back. The master is never dropped here, because the EXDATE is written inside it.
            if (o && o != master)
                o->dropped = true;
            master->exdates.push_back(ed.instance);
            continue;
        }
        // An override that exists is edited where it stands, so its RECURRENCE-ID and the
        // properties the calendar does not keep survive.
        if (o) {
            o->edited = true;
            o->edit = ed;
            continue;
        }
        if (!master->recurring) {
            master->edited = true; // the item's one occurrence
            master->edit = ed;
            continue;
        }
        // A new override beside the rule.
        std::string c;
        const char *kind = master->kind == "VTODO" ? "VTODO" : "VEVENT";
        ical_write_line(c, "BEGIN", kind, false);
        // The shared UID ties the override to its rule, and the RECURRENCE-ID says which
        // occurrence it replaces.
        ical_write_line(c, "UID", uid, false);
        write_stamp(c, stamp);
        ical_write_line(c, rid_property("RECURRENCE-ID", ed.instance).c_str(), ed.instance, false);
        // A default writer has no zone, so the times come out in UTC and need no VTIMEZONE in the
        // text.
        ical_writer w;
        ical_write_core(c, w, ed.item, ed.times);
        ical_write_line(c, "END", kind, false);
        master->after.push_back(std::move(c));
    }

    out->clear();
    out->reserve(base.size() + 512);
    std::size_t ci = 0;
    for (std::size_t i = 0; i < lines.size(); i++) {
        // comps is in text order, so one index moving forward finds the component around each
        // line. Lines outside them all, such as VCALENDAR's own, get none and are copied.
        while (ci < comps.size() && comps[ci].end < i)
            ++ci;
        merge_comp *c =
            ci < comps.size() && comps[ci].begin <= i && i <= comps[ci].end ? &comps[ci] : nullptr;
        if (!c || (!c->dropped && !c->edited && c->exdates.empty() && c->after.empty())) {
            *out += lines[i].raw;
            continue;
        }
        if (c->dropped)
            continue;
        const merge_line &l = lines[i];
        // Comes before the line itself is written, so the new properties precede the first nested
        // BEGIN, or the END when nothing is nested.
        if (i == c->props_end) {
            if (c->edited) {
                write_stamp(*out, stamp);
                ical_writer w;
                ical_write_core(*out, w, c->edit.item, c->edit.times);
            }
            for (const std::string &x : c->exdates)
                ical_write_line(*out, rid_property("EXDATE", x).c_str(), x, false);
        }
        // The depth and props_end tests keep nested lines out of this: an alarm's DESCRIPTION
        // stays although the event's own is replaced.
        if (c->edited && l.depth == 2 && i > c->begin && i < c->props_end &&
            replaced_by(l.name, c->edit))
            continue; // a property of the component itself, written anew
        *out += l.raw;
        if (i == c->end) {
            // When the text stops right after this END with no line end, one is added, or the next
            // BEGIN would run on in the same line.
            if (!l.raw.empty() && l.raw.back() != '\n')
                *out += "\r\n";
            for (const std::string &x : c->after)
                *out += x;
        }
    }
    return true;
}

std::string ical_renamed(const std::string &text, const std::string &uid,
                         const std::string &prefix) {
    std::vector<merge_line> lines = split_lines(text);
    std::string out;
    out.reserve(text.size() + 64);
    // Goes by property name alone, whatever component a line is in, so overrides get the same new
    // UID as their rule and stay tied to it.
    for (const merge_line &l : lines) {
        if (l.name == "UID" || l.name == "X-QUORVEL-UID") {
            ical_write_line(out, l.name.c_str(), uid, true);
        } else if (l.name == "SUMMARY") {
            std::string v = value_of(l.logical);
            // Keeps the name with its parameters and drops the colon, which ical_write_line puts
            // back: SUMMARY;LANGUAGE=de:Lunch gives SUMMARY;LANGUAGE=de.
            std::string head = l.logical.substr(0, l.logical.size() - v.size() - 1);
            // Written without escaping because the value is still escaped as in the file; a second
            // round would double its backslashes. The prefix therefore goes in as it is given.
            ical_write_line(out, head.c_str(), prefix + v, false);
        } else {
            out += l.raw;
        }
    }
    return out;
}

// What the reader and the zone code of the iCalendar adapter share; not for callers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <libical/ical.h>

// Floor division, and days since 1970-01-01 to and from a Gregorian date.
long long ical_floor_div(long long a, long long b);
long long ical_days_from_civil(long long y, unsigned m, unsigned d);
void ical_civil_from_days(long long z, int *y, int *m, int *d);
// Seconds since 1970 as a DATE-TIME value, YYYYMMDDTHHMMSS, with a Z when utc.
void ical_datetime_text(char *buf, std::size_t n, long long secs, bool utc);

// The zones a file can name: its own VTIMEZONEs, then the system's zones by IANA name,
// Windows name or a name with a vendor prefix (/mozilla.org/20050126_1/Europe/Berlin).
struct ical_zone_set {
    std::vector<std::string> names;
    std::vector<icaltimezone *> zones; // owned, one per name
    ical_zone_set() = default;
    ical_zone_set(const ical_zone_set &) = delete;
    ical_zone_set &operator=(const ical_zone_set &) = delete;
    ~ical_zone_set();
};

// Adds a VTIMEZONE's text; false when libical cannot make a zone of it.
bool ical_zone_add(ical_zone_set &set, const std::string &tzid, const std::string &text);
// The zone a TZID names, or nullptr when none is known.
icaltimezone *ical_zone_find(const ical_zone_set &set, const std::string &tzid);

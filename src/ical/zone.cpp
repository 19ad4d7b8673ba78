// Time zones: the ones a file names (its VTIMEZONEs, IANA names, Windows names) and the
// name of the local zone that exports are written in.
#include "ical/ical.h"
#include "ical/ical_int.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns zone names into libical zones and finds the name of the machine's own zone. ical_zone_add
// parses a VTIMEZONE's text and stores it in an ical_zone_set under its TZID; ical_zone_find looks
// there first, then among the library's built-in zones, the Windows names and the tail of a
// prefixed name. Definitions therefore have to be added before the times that use them are looked
// up. The set owns the zones added to it, while built-in ones belong to the library.
// ical_local_zone_name works apart from the set, from TZ or the /etc/localtime link.
struct ical_windows_name {
    const char *windows;
    const char *iana;
};

// The common Windows zone names and the IANA zone each stands for (the territory-
// neutral choice of the Unicode CLDR's mapping).
const ical_windows_name ical_windows_names[] = {
    {"Dateline Standard Time", "Etc/GMT+12"},
    {"UTC-11", "Etc/GMT+11"},
    {"Aleutian Standard Time", "America/Adak"},
    {"Hawaiian Standard Time", "Pacific/Honolulu"},
    {"Marquesas Standard Time", "Pacific/Marquesas"},
    {"Alaskan Standard Time", "America/Anchorage"},
    {"UTC-09", "Etc/GMT+9"},
    {"Pacific Standard Time (Mexico)", "America/Tijuana"},
    {"UTC-08", "Etc/GMT+8"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"US Mountain Standard Time", "America/Phoenix"},
    {"Mountain Standard Time (Mexico)", "America/Mazatlan"},
    {"Mountain Standard Time", "America/Denver"},
    {"Yukon Standard Time", "America/Whitehorse"},
    {"Central America Standard Time", "America/Guatemala"},
    {"Central Standard Time", "America/Chicago"},
    {"Easter Island Standard Time", "Pacific/Easter"},
    {"Central Standard Time (Mexico)", "America/Mexico_City"},
    {"Canada Central Standard Time", "America/Regina"},
    {"SA Pacific Standard Time", "America/Bogota"},
    {"Eastern Standard Time (Mexico)", "America/Cancun"},
    {"Eastern Standard Time", "America/New_York"},
    {"Haiti Standard Time", "America/Port-au-Prince"},
    {"Cuba Standard Time", "America/Havana"},
    {"US Eastern Standard Time", "America/Indiana/Indianapolis"},
    {"Turks And Caicos Standard Time", "America/Grand_Turk"},
    {"Paraguay Standard Time", "America/Asuncion"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"Venezuela Standard Time", "America/Caracas"},
    {"Central Brazilian Standard Time", "America/Cuiaba"},
    {"SA Western Standard Time", "America/La_Paz"},
    {"Pacific SA Standard Time", "America/Santiago"},
    {"Newfoundland Standard Time", "America/St_Johns"},
    {"Tocantins Standard Time", "America/Araguaina"},
    {"E. South America Standard Time", "America/Sao_Paulo"},
    {"SA Eastern Standard Time", "America/Cayenne"},
    {"Argentina Standard Time", "America/Argentina/Buenos_Aires"},
    {"Greenland Standard Time", "America/Godthab"},
    {"Montevideo Standard Time", "America/Montevideo"},
    {"Magallanes Standard Time", "America/Punta_Arenas"},
    {"Saint Pierre Standard Time", "America/Miquelon"},
    {"Bahia Standard Time", "America/Bahia"},
    {"UTC-02", "Etc/GMT+2"},
    {"Azores Standard Time", "Atlantic/Azores"},
    {"Cape Verde Standard Time", "Atlantic/Cape_Verde"},
    {"UTC", "Etc/UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"Greenwich Standard Time", "Atlantic/Reykjavik"},
    {"Sao Tome Standard Time", "Africa/Sao_Tome"},
    {"Morocco Standard Time", "Africa/Casablanca"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Central European Standard Time", "Europe/Warsaw"},
    {"W. Central Africa Standard Time", "Africa/Lagos"},
    {"Jordan Standard Time", "Asia/Amman"},
    {"GTB Standard Time", "Europe/Bucharest"},
    {"Middle East Standard Time", "Asia/Beirut"},
    {"Egypt Standard Time", "Africa/Cairo"},
    {"E. Europe Standard Time", "Europe/Chisinau"},
    {"Syria Standard Time", "Asia/Damascus"},
    {"West Bank Standard Time", "Asia/Hebron"},
    {"South Africa Standard Time", "Africa/Johannesburg"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"Israel Standard Time", "Asia/Jerusalem"},
    {"South Sudan Standard Time", "Africa/Juba"},
    {"Kaliningrad Standard Time", "Europe/Kaliningrad"},
    {"Sudan Standard Time", "Africa/Khartoum"},
    {"Libya Standard Time", "Africa/Tripoli"},
    {"Namibia Standard Time", "Africa/Windhoek"},
    {"Arabic Standard Time", "Asia/Baghdad"},
    {"Turkey Standard Time", "Europe/Istanbul"},
    {"Arab Standard Time", "Asia/Riyadh"},
    {"Belarus Standard Time", "Europe/Minsk"},
    {"Russian Standard Time", "Europe/Moscow"},
    {"E. Africa Standard Time", "Africa/Nairobi"},
    {"Volgograd Standard Time", "Europe/Volgograd"},
    {"Iran Standard Time", "Asia/Tehran"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Astrakhan Standard Time", "Europe/Astrakhan"},
    {"Azerbaijan Standard Time", "Asia/Baku"},
    {"Russia Time Zone 3", "Europe/Samara"},
    {"Mauritius Standard Time", "Indian/Mauritius"},
    {"Saratov Standard Time", "Europe/Saratov"},
    {"Georgian Standard Time", "Asia/Tbilisi"},
    {"Caucasus Standard Time", "Asia/Yerevan"},
    {"Afghanistan Standard Time", "Asia/Kabul"},
    {"West Asia Standard Time", "Asia/Tashkent"},
    {"Ekaterinburg Standard Time", "Asia/Yekaterinburg"},
    {"Pakistan Standard Time", "Asia/Karachi"},
    {"Qyzylorda Standard Time", "Asia/Qyzylorda"},
    {"India Standard Time", "Asia/Kolkata"},
    {"Sri Lanka Standard Time", "Asia/Colombo"},
    {"Nepal Standard Time", "Asia/Kathmandu"},
    {"Central Asia Standard Time", "Asia/Almaty"},
    {"Bangladesh Standard Time", "Asia/Dhaka"},
    {"Omsk Standard Time", "Asia/Omsk"},
    {"Myanmar Standard Time", "Asia/Yangon"},
    {"SE Asia Standard Time", "Asia/Bangkok"},
    {"Altai Standard Time", "Asia/Barnaul"},
    {"W. Mongolia Standard Time", "Asia/Hovd"},
    {"North Asia Standard Time", "Asia/Krasnoyarsk"},
    {"N. Central Asia Standard Time", "Asia/Novosibirsk"},
    {"Tomsk Standard Time", "Asia/Tomsk"},
    {"China Standard Time", "Asia/Shanghai"},
    {"North Asia East Standard Time", "Asia/Irkutsk"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"W. Australia Standard Time", "Australia/Perth"},
    {"Taipei Standard Time", "Asia/Taipei"},
    {"Ulaanbaatar Standard Time", "Asia/Ulaanbaatar"},
    {"Aus Central W. Standard Time", "Australia/Eucla"},
    {"Transbaikal Standard Time", "Asia/Chita"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"North Korea Standard Time", "Asia/Pyongyang"},
    {"Korea Standard Time", "Asia/Seoul"},
    {"Yakutsk Standard Time", "Asia/Yakutsk"},
    {"Cen. Australia Standard Time", "Australia/Adelaide"},
    {"AUS Central Standard Time", "Australia/Darwin"},
    {"E. Australia Standard Time", "Australia/Brisbane"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"West Pacific Standard Time", "Pacific/Port_Moresby"},
    {"Tasmania Standard Time", "Australia/Hobart"},
    {"Vladivostok Standard Time", "Asia/Vladivostok"},
    {"Lord Howe Standard Time", "Australia/Lord_Howe"},
    {"Bougainville Standard Time", "Pacific/Bougainville"},
    {"Russia Time Zone 10", "Asia/Srednekolymsk"},
    {"Magadan Standard Time", "Asia/Magadan"},
    {"Norfolk Standard Time", "Pacific/Norfolk"},
    {"Sakhalin Standard Time", "Asia/Sakhalin"},
    {"Central Pacific Standard Time", "Pacific/Guadalcanal"},
    {"Russia Time Zone 11", "Asia/Kamchatka"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"UTC+12", "Etc/GMT-12"},
    {"Fiji Standard Time", "Pacific/Fiji"},
    {"Kamchatka Standard Time", "Asia/Kamchatka"},
    {"Chatham Islands Standard Time", "Pacific/Chatham"},
    {"UTC+13", "Etc/GMT-13"},
    {"Tonga Standard Time", "Pacific/Tongatapu"},
    {"Samoa Standard Time", "Pacific/Apia"},
    {"Line Islands Standard Time", "Pacific/Kiritimati"},
};

// A system zone by IANA name; names with ".." or a leading '/' are never looked up.
icaltimezone *ical_builtin(const std::string &name) {
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
        return nullptr;
    if (name == "UTC" || name == "Etc/UTC" || name == "GMT" || name == "Z")
        return icaltimezone_get_utc_timezone();
    return icaltimezone_get_builtin_timezone(name.c_str());
}

// True when /usr/share/zoneinfo holds a zone of that name.
bool ical_zone_file_exists(const std::string &name) {
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
        return false;
    struct stat st;
    std::string path = "/usr/share/zoneinfo/" + name;
    // stat follows links, so a zone that is an alias of another counts; the regular-file test
    // turns down a directory such as America, which is only a region.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Walks the table in order, ignoring case, and returns a pointer into it, which the caller must
// not free, or null. The whole name must match: "Eastern Standard Time (Mexico)" never falls back
// to "Eastern Standard Time".
const char *ical_windows_zone(const char *name) {
    for (const ical_windows_name &w : ical_windows_names)
        if (strcasecmp(w.windows, name) == 0)
            return w.iana;
    return nullptr;
}

// An empty result means that no usable name was found; a writer with an empty zone puts times in
// UTC and leaves out the VTIMEZONE.
std::string ical_local_zone_name() {
    const char *tz = std::getenv("TZ");
    if (tz) {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        // An absolute path is cut after "zoneinfo/", 9 characters:
        // "/usr/share/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo". A path without that part keeps its
        // slash and is turned down by the file check.
        std::size_t at = name.find("zoneinfo/");
        if (!name.empty() && name[0] == '/' && at != std::string::npos)
            name = name.substr(at + 9);
        // An empty TZ or a rule such as "CET-1CEST" names no zone file and gives an empty result.
        // /etc/localtime is not tried then, since a set TZ overrides it for the C library's local
        // times.
        return ical_zone_file_exists(name) ? name : std::string();
    }
    char buf[4096];
    // readlink adds no closing zero, so n alone gives the target's length. It returns -1 when
    // /etc/localtime is a plain file rather than a link, and the zone then stays unnamed.
    ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
    if (n > 0) {
        std::string target(buf, static_cast<std::size_t>(n));
        // Searching for the directory name handles relative targets too:
        // "../usr/share/zoneinfo/Europe/Rome" gives "Europe/Rome".
        std::size_t at = target.find("zoneinfo/");
        if (at != std::string::npos && ical_zone_file_exists(target.substr(at + 9)))
            return target.substr(at + 9);
    }
    return std::string();
}

// The 1 tells libical to free the zone structure itself as well as its contents. Pointers that
// ical_zone_find took from this set are dead afterwards.
ical_zone_set::~ical_zone_set() {
    for (icaltimezone *z : zones)
        icaltimezone_free(z, 1);
}

bool ical_zone_add(ical_zone_set &set, const std::string &tzid, const std::string &text) {
    icalcomponent *c = icalparser_parse_string(text.c_str());
    if (!c)
        return false;
    // A VTIMEZONE with no STANDARD or DAYLIGHT part inside gives no offset to work with, so an
    // empty one is refused and its TZID can still be matched by name.
    if (icalcomponent_isa(c) != ICAL_VTIMEZONE_COMPONENT ||
        !icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT)) {
        icalcomponent_free(c);
        return false;
    }
    icaltimezone *z = icaltimezone_new();
    // Once this call succeeds, z owns c and freeing z frees both; until then c has to be freed on
    // its own. z is null if its allocation failed, hence the test before its free.
    if (!z || !icaltimezone_set_component(z, c)) {
        icalcomponent_free(c);
        if (z)
            icaltimezone_free(z, 1);
        return false;
    }
    // The two vectors run in step: a name and its zone share an index, so both pushes belong
    // together. A TZID added twice is kept twice, and the lookup returns the first.
    set.names.push_back(tzid);
    set.zones.push_back(z);
    return true;
}

// Definitions in the set win over system zones, so a calendar's own rules apply even under a
// well-known name. The caller must not free the result; null means that no form of the name
// matched.
icaltimezone *ical_zone_find(const ical_zone_set &set, const std::string &tzid) {
    for (std::size_t i = 0; i < set.names.size(); i++)
        if (set.names[i] == tzid)
            return set.zones[i];
    if (icaltimezone *z = ical_builtin(tzid))
        return z;
    // A known Windows name ends the search here, even when the library lacks its IANA zone and
    // null comes back.
    if (const char *iana = ical_windows_zone(tzid.c_str()))
        return ical_builtin(iana);
    // A vendor prefix before an IANA name: try the name's last two, then last three parts.
    for (int parts = 2; parts <= 3; parts++) {
        // Each rfind steps back one slash from the end. "/vendor/Europe/Berlin" goes 21, 14, 7 and
        // leaves "Europe/Berlin"; "/vendor/America/Indiana/Indianapolis" first yields
        // "Indiana/Indianapolis", which is no zone, and needs the third part.
        std::size_t at = tzid.size();
        // At 0 the loop has to stop, since at - 1 would wrap to the largest value and restart the
        // search from the end.
        for (int p = 0; p < parts && at != std::string::npos && at > 0; p++)
            at = tzid.rfind('/', at - 1);
        if (at != std::string::npos && at + 1 < tzid.size())
            if (icaltimezone *z = ical_builtin(tzid.substr(at + 1)))
                return z;
    }
    return nullptr;
}

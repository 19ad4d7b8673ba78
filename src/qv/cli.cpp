// The command-line words and the item lines every qv subcommand shares (qv/cli.h).
#include "qv/cli.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "ui/cp437.h"

namespace {

// Reads n bytes without looking for the end of the string, so callers check the length first.
bool all_digits(const char *s, int n) {
    for (int i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Does no checking of its own: callers pass digits that all_digits accepted, five at most, so the
// int cannot overflow.
int number(const char *s, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

void say_to_stderr(const qv_context *ctx, const char *fmt, std::va_list ap) {
    std::fprintf(stderr, "qv%s%s: ", ctx && ctx->name ? " " : "",
                 ctx && ctx->name ? ctx->name : "");
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

// Fold table of code page 437, made once from the Unicode letters.
struct fold_table {
    std::uint8_t to[256];
    fold_table() {
        for (int b = 0; b < 256; ++b) {
            char32_t u = cp437_to_unicode[b];
            char32_t lower = u;
            if (u >= U'A' && u <= U'Z')
                lower = u + 32;
            else if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
                lower = u + 32;
            else if (u >= 0x391 && u <= 0x3A9)
                lower = u + 32;
            std::uint8_t l = lower == u ? static_cast<std::uint8_t>(b) : cp437_from_unicode(lower);
            // A capital whose small letter has no place in the code page comes back as '?'. It
            // keeps its own byte, or all such letters would fold together with the question mark.
            to[b] = (lower != u && l == '?') ? static_cast<std::uint8_t>(b) : l;
        }
    }
};

const fold_table folds;

std::string trimmed(const char *s) {
    std::size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return std::string(s, n);
}

// Minutes 545 give 09:05, and 1440, the end of a day, gives 24:00 rather than wrapping to 00:00.
void put_hhmm(std::string &out, int minutes) {
    char t[24];
    std::snprintf(t, sizeof t, "%02d:%02d", minutes / 60, minutes % 60);
    out += t;
}

std::string day_text(qv_day d) {
    int y, m, dd;
    qv_day_date(d, &y, &m, &dd);
    char t[40];
    std::snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, dd);
    return t;
}

} // namespace

void qv_say(const qv_context *ctx, const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    say_to_stderr(ctx, fmt, ap);
    va_end(ap);
}

// Returns the exit status so that callers can report and leave in one return statement.
int qv_usage_error(const qv_context *ctx, const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    say_to_stderr(ctx, fmt, ap);
    va_end(ap);
    std::fputs("usage: qv ", stderr);
    std::fputs(ctx && ctx->name ? ctx->name : "SUBCOMMAND", stderr);
    std::fputs(" ... (qv --help tells more)\n", stderr);
    return QV_USAGE;
}

bool qv_valid_date(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month] + (month == 2 && leap ? 1 : 0);
}

// Counts years from March, so a leap day is the last day of its year and shifts no month start.
// For 2024-02-29, y is 2023, era 5, yoe 23, doy 365 and doe 8765, which gives day 739250. The date
// must be valid already; nothing is checked here.
qv_day qv_day_of(int year, int month, int day) {
    int y = month <= 2 ? year - 1 : year;
    int era = y / 400;
    int yoe = y - era * 400;
    int mp = (month + 9) % 12;
    // (153 * mp + 2) / 5 is the number of days before month mp counted from March: 0, 31, 61, 92
    // and so on.
    int doy = (153 * mp + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// The inverse of qv_day_of, for days from 0 on. January and February belong to the year that began
// the March before, hence the 1 added to the year at the end.
void qv_day_date(qv_day d, int *year, int *month, int *day) {
    int era = d / 146097;
    int doe = d - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, the
    // sum is 146096 - 100 + 4 - 1 = 145999 and the year 399; without the last term it would be
    // 400, one too many.
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

int qv_weekday(qv_day d) {
    // Day 0 (0000-03-01) was a Wednesday.
    return (d + 3) % 7 + 1;
}

// The remainders change nothing in a valid date; they hold the text to the eight bytes that are
// copied.
void qv_day_field(qv_day d, char out[9]) {
    int y, m, dd;
    qv_day_date(d, &y, &m, &dd);
    char t[40];
    std::snprintf(t, sizeof t, "%04d%02d%02d", y % 10000, m % 100, dd % 100);
    std::memcpy(out, t, 8);
    out[8] = '\0';
}

// Leaves *d alone on failure. qv_print_item relies on this: it sets the day to -1 beforehand and
// takes a negative day as an unreadable date.
bool qv_field_day(const char *date, qv_day *d) {
    while (*date == ' ')
        ++date;
    if (std::strlen(date) < 8 || !all_digits(date, 8))
        return false;
    for (const char *p = date + 8; *p; ++p)
        if (*p != ' ')
            return false;
    int y = number(date, 4), m = number(date + 4, 2), dd = number(date + 6, 2);
    if (!qv_valid_date(y, m, dd))
        return false;
    *d = qv_day_of(y, m, dd);
    return true;
}

// Hours may have one digit: "930" and "0930" both give 570. "2400" is taken as the end of the day,
// 1440, but "2401" is refused.
int qv_field_minutes(const char *hhmm) {
    const char *s = hhmm;
    while (*s == ' ')
        ++s;
    std::size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        --n;
    if (n < 3 || n > 4 || !all_digits(s, static_cast<int>(n)))
        return -1;
    int v = number(s, static_cast<int>(n));
    int h = v / 100, m = v % 100;
    if (m > 59 || h > 24 || (h == 24 && m != 0))
        return -1;
    return h * 60 + m;
}

// Days are counted by number, so tomorrow needs no care at the end of a month or year. The words
// must match in lower case, and *out is written only on success.
bool qv_parse_day(const char *word, const qv_time &now, qv_day *out) {
    qv_day today = qv_day_of(now.year, now.month, now.day);
    if (std::strcmp(word, "today") == 0) {
        *out = today;
        return true;
    }
    if (std::strcmp(word, "tomorrow") == 0) {
        *out = today + 1;
        return true;
    }
    // The length is tested first, so the fixed positions read after it lie inside the word.
    if (std::strlen(word) != 10 || word[4] != '-' || word[7] != '-' || !all_digits(word, 4) ||
        !all_digits(word + 5, 2) || !all_digits(word + 8, 2))
        return false;
    int y = number(word, 4), m = number(word + 5, 2), d = number(word + 8, 2);
    if (!qv_valid_date(y, m, d))
        return false;
    *out = qv_day_of(y, m, d);
    return true;
}

bool qv_parse_span(const char *word, int *days) {
    std::size_t n = std::strlen(word);
    // Three to seven characters are the plus sign, one to five digits and the d, which also keeps
    // number within an int.
    if (n < 3 || n > 7 || word[0] != '+' || word[n - 1] != 'd' ||
        !all_digits(word + 1, static_cast<int>(n - 2)))
        return false;
    int v = number(word + 1, static_cast<int>(n - 2));
    if (v > 36600)
        return false;
    *days = v;
    return true;
}

bool qv_parse_time(const char *word, qv_time *out) {
    if (std::strlen(word) != 16 || word[10] != 'T' || word[13] != ':' ||
        !all_digits(word + 11, 2) || !all_digits(word + 14, 2))
        return false;
    char date[11];
    std::memcpy(date, word, 10);
    date[10] = '\0';
    // The date part is ten characters long, so it cannot be "today" or "tomorrow", and the time
    // passed here has no effect.
    qv_time zero{2000, 1, 1, 0, 0};
    qv_day d = 0;
    if (!qv_parse_day(date, zero, &d) || !std::isdigit(static_cast<unsigned char>(date[0])))
        return false;
    int h = number(word + 11, 2), m = number(word + 14, 2);
    if (h > 23 || m > 59)
        return false;
    qv_day_date(d, &out->year, &out->month, &out->day);
    out->hour = h;
    out->minute = m;
    return true;
}

// The C library counts years from 1900 and months from 0; qv_time holds both as written.
qv_time qv_clock() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// Goes by the time in the context, not the clock, so a day given with --now moves every default
// built on it.
qv_day qv_today(const qv_context *ctx) {
    return qv_day_of(ctx->now.year, ctx->now.month, ctx->now.day);
}

int qv_parse_range(const qv_context *ctx, int n, char **words, qv_range dflt, bool span_ok,
                   qv_range *out) {
    *out = dflt;
    if (n == 0)
        return QV_OK;
    // Reached when the caller gathers three words, as agenda does. A caller that gathers two has
    // the third refused in qv_split_words.
    if (n > 2)
        return qv_usage_error(ctx, "too many words: \"%s\"", words[2]);
    qv_day from = 0;
    if (!qv_parse_day(words[0], ctx->now, &from))
        return qv_usage_error(ctx, "\"%s\" is not a day (YYYY-MM-DD, today or tomorrow)", words[0]);
    qv_day to = from;
    if (n == 2) {
        int span = 0;
        // The span is tried before the day. From 2026-12-25, "+7d" reaches 2027-01-01, eight days
        // in all since both ends count.
        if (span_ok && qv_parse_span(words[1], &span))
            to = from + span;
        else if (!qv_parse_day(words[1], ctx->now, &to))
            return qv_usage_error(ctx, "\"%s\" is not a day (YYYY-MM-DD, today, tomorrow%s)",
                                  words[1], span_ok ? " or +Nd" : "");
        if (to < from)
            return qv_usage_error(ctx, "the range ends (%s) before it begins (%s)", words[1],
                                  words[0]);
    }
    out->from = from;
    // A span may run past the last day: 9999-12-30 with "+5d" is cut to 9999-12-31.
    out->to = to > QV_DAY_MAX ? QV_DAY_MAX : to;
    return QV_OK;
}

// The pointers put in rest point into ctx->argv; no text is copied. An option may stand before,
// between or after the other words.
int qv_split_words(const qv_context *ctx, qv_option_fn take, void *data, char **rest, int max,
                   int *nrest) {
    *nrest = 0;
    bool options = true;
    for (int i = 0; i < ctx->argc; ++i) {
        char *w = ctx->argv[i];
        // The first "--" is dropped and ends the options; a later one is an ordinary word.
        if (options && std::strcmp(w, "--") == 0) {
            options = false;
            continue;
        }
        // A lone "-" is not an option and goes into rest.
        if (options && w[0] == '-' && w[1] != '\0') {
            int used = take ? take(data, w, i + 1 < ctx->argc ? ctx->argv[i + 1] : nullptr) : 0;
            if (used == 0)
                return qv_usage_error(ctx, "unknown option \"%s\"", w);
            if (used < 0)
                return QV_USAGE; // the taker said why
            // The loop adds one itself, so an option that used two words steps over its value
            // here.
            i += used - 1;
            continue;
        }
        if (*nrest >= max)
            return qv_usage_error(ctx, "too many words: \"%s\"", w);
        rest[(*nrest)++] = w;
    }
    return QV_OK;
}

std::string qv_utf8(const char *cp437) {
    std::size_t len = std::strlen(cp437);
    // A character of this code page takes at most three bytes in UTF-8; the one more is for a
    // closing NUL.
    std::string out(len * 3 + 1, '\0');
    std::size_t n =
        cp437_to_utf8(reinterpret_cast<const std::uint8_t *>(cp437), len, out.data(), out.size());
    out.resize(n);
    return out;
}

// Blanks for tabs and line ends keep a tsv item on one line with its columns in place. Trimming
// comes first, so a tab at the end of the field stays as a blank.
std::string qv_field_text(const char *cp437) {
    std::string t = trimmed(cp437);
    for (char &c : t)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return qv_utf8(t.c_str());
}

void qv_cp437(const char *utf8, char *out, std::size_t n, int *missing) {
    *missing = 0;
    if (n == 0)
        return;
    std::size_t o = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    // Stops when only the NUL still fits. Characters cut off this way are not counted in *missing.
    while (*p && o + 1 < n) {
        char32_t c;
        int len = 1;
        if (*p < 0x80)
            c = *p;
        else if ((*p & 0xE0) == 0xC0)
            c = *p & 0x1F, len = 2;
        else if ((*p & 0xF0) == 0xE0)
            c = *p & 0x0F, len = 3;
        else if ((*p & 0xF8) == 0xF0)
            c = *p & 0x07, len = 4;
        else
            c = 0xFFFD;
        for (int k = 1; k < len; ++k) {
            // A broken sequence becomes one unknown character, and len is cut so that the byte
            // that broke it is read again as a start. The NUL also fails this test, so a sequence
            // cut short does not carry the reading past the end.
            if ((p[k] & 0xC0) != 0x80) {
                c = 0xFFFD;
                len = k;
                break;
            }
            // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9, the
            // letter é.
            c = (c << 6) | (p[k] & 0x3F);
        }
        p += len;
        int b = c < 0x80 ? static_cast<int>(c) : cp437_typed(c);
        // Control characters such as tab and line end count as missing too and become '?'.
        if (b < 0 || (c < 0x20 && c != 0)) {
            ++*missing;
            b = '?';
        }
        out[o++] = static_cast<char>(b);
    }
    out[o] = '\0';
}

std::uint8_t qv_fold(std::uint8_t c) {
    return folds.to[c];
}

qv_kind qv_kind_of(const cal_entry *e) {
    if (ent_is_tag(e))
        return qv_kind::tag;
    if (ent_is_task(e))
        return qv_kind::task;
    return qv_kind::event;
}

const char *qv_kind_name(qv_kind k) {
    switch (k) {
    case qv_kind::tag:
        return "tag";
    case qv_kind::task:
        return "task";
    default:
        return "event";
    }
}

std::string qv_iso_local(qv_day d, int minutes) {
    // 1440 on 2026-12-25 becomes 00:00 on 2026-12-26, since the output has no hour 24.
    if (minutes >= 1440) {
        d += minutes / 1440;
        minutes %= 1440;
    }
    int y, m, dd;
    qv_day_date(d, &y, &m, &dd);
    std::time_t t = plat_local_time(y, m, dd, minutes);
    long off = 0;
    // When the time cannot be converted, the offset stays 0 and is printed as +00:00.
    if (t != static_cast<std::time_t>(-1)) {
        std::tm local{};
        localtime_r(&t, &local);
        off = local.tm_gmtoff;
    }
    char out[96];
    // The sign is taken off before dividing, so that hours and minutes both come out positive:
    // -12600 seconds print as -03:30.
    long a = off < 0 ? -off : off;
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:00%c%02ld:%02ld", y, m, dd,
                  minutes / 60, minutes % 60, off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    return out;
}

void qv_print_item(std::FILE *out, qv_format f, const cal_entry *e, const ent_identity *id,
                   qv_day *last_day) {
    qv_kind k = qv_kind_of(e);
    // Stays -1 for an unreadable date. The item is still printed, with the date field as it stands
    // and, in JSON, null for start and end.
    qv_day d = -1;
    qv_field_day(e->date, &d);
    int b = k == qv_kind::event ? qv_field_minutes(e->begin) : -1;
    int en = k == qv_kind::event ? qv_field_minutes(e->end) : -1;
    std::string date = d >= 0 ? day_text(d) : trimmed(e->date);
    std::string text = qv_field_text(e->text);
    std::string ext = qv_field_text(e->ext_file);
    std::string color = qv_field_text(e->color);
    std::string line;
    if (f == qv_format::tsv) {
        line = qv_kind_name(k);
        line += '\t' + date + '\t';
        if (b >= 0)
            put_hhmm(line, b);
        line += '\t';
        if (en >= 0)
            put_hhmm(line, en);
        line += '\t' + text + '\t' + ext + '\t' + color + '\t' + id->uid + '\n';
    } else if (f == qv_format::json) {
        nlohmann::ordered_json j;
        j["kind"] = qv_kind_name(k);
        j["date"] = date;
        if (b >= 0 && d >= 0)
            j["start"] = qv_iso_local(d, b);
        else
            j["start"] = nullptr;
        if (en >= 0 && d >= 0)
            j["end"] = qv_iso_local(d, en);
        else
            j["end"] = nullptr;
        j["title"] = text;
        j["ext"] = ext;
        j["color"] = color;
        j["uid"] = id->uid;
        // A task keeps its status in the extension file field, so JSON gives the same text under
        // both keys.
        if (k == qv_kind::task)
            j["status"] = ext;
        // Indent -1 keeps the object on one line, and bytes that are not valid UTF-8 are replaced
        // where dump would otherwise throw.
        line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    } else {
        // A null last_day prints no headings. QV_NO_DAY is -2, not -1, so even a first item with
        // an unreadable date gets its heading.
        if (last_day && *last_day != d) {
            if (*last_day != QV_NO_DAY)
                line += '\n';
            static const char *const days[8] = {"",          "Sunday",   "Monday", "Tuesday",
                                                "Wednesday", "Thursday", "Friday", "Saturday"};
            line += d >= 0 ? std::string(days[qv_weekday(d)]) + ' ' + date : date;
            line += '\n';
            *last_day = d;
        }
        line += "  ";
        if (k == qv_kind::event) {
            if (b >= 0)
                put_hhmm(line, b);
            else
                line += "     ";
            // A missing time is filled with five blanks, the width of HH:MM, so the titles stay in
            // one column. The tag and task labels below are padded to the same thirteen
            // characters.
            line += '-';
            if (en >= 0)
                put_hhmm(line, en);
            else
                line += "     ";
            line += "  " + text;
            if (!ext.empty())
                line += "  [" + ext + "]";
        } else if (k == qv_kind::tag) {
            line += "tag          " + text;
        } else {
            line += "task         " + text;
            if (!ext.empty())
                line += "  (" + ext + ")";
        }
        line += '\n';
    }
    std::fputs(line.c_str(), out);
}

int qv_until_day(const qv_context *ctx, const char *given, qv_day *until) {
    if (given) {
        if (!qv_parse_day(given, ctx->now, until))
            return qv_usage_error(ctx, "--until takes a day (YYYY-MM-DD, today or tomorrow)");
        return QV_OK;
    }
    // Two years after a leap year is not a leap year, so 29 February has no counterpart there.
    int day = ctx->now.month == 2 && ctx->now.day == 29 ? 28 : ctx->now.day;
    *until = qv_day_of(ctx->now.year + 2, ctx->now.month, day);
    return QV_OK;
}

std::time_t qv_epoch(const qv_time &t) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    // A negative value lets mktime decide whether summer time holds at that local time.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

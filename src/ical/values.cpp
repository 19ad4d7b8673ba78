// Strict DATE and DATE-TIME values: every field in its range, nothing carried over
// into the next field as some parsers do.
#include "ical/ical.h"
#include "ical/ical_int.h"

#include <cstdio>

namespace {

// n digits at s as a number, or -1 when one is not a digit.
int ical_digits(const char *s, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

} // namespace

// Returns 0 for a month outside 1 to 12, so no day can pass a check against it. The century rule
// gives February 28 days in 1900 and 29 in 2000.
int ical_days_in(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// On false, *why points at a fixed string and *t may be partly filled; on true, *why is left
// untouched.
bool ical_parse_time(const char *s, std::size_t len, ical_time *t, const char **why) {
    *t = ical_time{};
    // YYYYMMDD is 8 characters, a T and HHMMSS make 15, a closing Z 16. Checking the length first
    // keeps the fixed indexes below inside the text.
    if (len != 8 && len != 15 && len != 16) {
        *why = "not a date or date-time";
        return false;
    }
    t->year = ical_digits(s, 4);
    t->month = ical_digits(s + 4, 2);
    t->day = ical_digits(s + 6, 2);
    if (t->year < 0 || t->month < 0 || t->day < 0) {
        *why = "not a date or date-time";
        return false;
    }
    // 1583 is the first full year of the Gregorian calendar, whose leap rule the day check uses.
    if (t->year < 1583 || t->month < 1 || t->month > 12 || t->day < 1 ||
        t->day > ical_days_in(t->year, t->month)) {
        *why = "impossible date";
        return false;
    }
    if (len == 8) {
        t->is_date = true;
        return true;
    }
    if (s[8] != 'T' || (len == 16 && s[15] != 'Z')) {
        *why = "not a date or date-time";
        return false;
    }
    t->hour = ical_digits(s + 9, 2);
    t->minute = ical_digits(s + 11, 2);
    t->second = ical_digits(s + 13, 2);
    if (t->hour < 0 || t->minute < 0 || t->second < 0) {
        *why = "not a date or date-time";
        return false;
    }
    // A leap second (60) is a real time of day; it is read as 59.
    if (t->hour > 23 || t->minute > 59 || t->second > 60) {
        *why = "impossible time of day";
        return false;
    }
    if (t->second == 60)
        t->second = 59;
    t->utc = len == 16;
    return true;
}

// Division in C++ truncates toward zero, which would put a moment before 1970 on the wrong day.
// This rounds down instead, for b above 0: -1 over 86400 gives -((1 + 86399) / 86400) = -1.
long long ical_floor_div(long long a, long long b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Counts days from 1970-01-01 with years that start in March, so the leap day falls last and
// shifts no month. For 1970-01-01 y becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
long long ical_days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void ical_civil_from_days(long long z, int *y, int *m, int *d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 holds even on the last day of
    // a leap year: doe 1460 gives (1460 - 1) / 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yy + (*m <= 2));
}

// A secs of -1 gives day -1 and second 86399, written as 19691231T235959.
void ical_datetime_text(char *buf, std::size_t n, long long secs, bool utc) {
    long long days = ical_floor_div(secs, 86400);
    long long s = secs - days * 86400;
    int y, m, d;
    ical_civil_from_days(days, &y, &m, &d);
    std::snprintf(buf, n, "%04d%02d%02dT%02d%02d%02d%s", y, m, d, static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), utc ? "Z" : "");
}

bool ical_valid_utf8(const char *s, std::size_t len) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *e = p + len;
    while (p < e) {
        unsigned char b = *p;
        if (b < 0x80) {
            p++;
            continue;
        }
        int n = b >= 0xF0 && b <= 0xF4  ? 3
                : b >= 0xE0 && b < 0xF0 ? 2
                : b >= 0xC2 && b < 0xE0 ? 1
                                        : -1;
        if (n < 0 || e - p <= n)
            return false;
        // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for n of 1, 2 or 3.
        char32_t cp = b & (0x3F >> n);
        for (int i = 1; i <= n; i++) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // No overlong form, no surrogate, nothing past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

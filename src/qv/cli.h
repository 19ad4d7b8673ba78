// What every qv subcommand shares on the command line and on its output: the exit
// statuses, the common options (--calendar, --now, --format), the words for days and
// ranges (YYYY-MM-DD, today, tomorrow, +Nd), the clock, messages on standard error, and
// the item lines (text, tsv, JSON Lines) with code page 437 text turned into UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "entries/entries.h"
#include "entries/identity.h"

// Exit statuses of every subcommand.
constexpr int QV_OK = 0;         // something was printed or done
constexpr int QV_NONE = 1;       // nothing matched (import: an item was skipped)
constexpr int QV_USAGE = 2;      // bad usage, or another process is writing the calendar
constexpr int QV_UNREADABLE = 3; // the calendar is missing or damaged

enum class qv_format { text, tsv, json };

// A local wall-clock time, to the minute.
struct qv_time {
    int year, month, day; // a valid date
    int hour, minute;     // 0..23, 0..59
};

// A calendar day as a number that orders and steps: days since 0000-03-01 on the
// proleptic Gregorian calendar. qv_day_of/qv_day_date convert; adding n steps n days.
using qv_day = std::int32_t;

// What a subcommand is run with: the common options, read wherever they stand on the
// command line, and the words left for the subcommand.
struct qv_context {
    const char *calendar; // NAME of --calendar, nullptr for the default calendar qv
    qv_time now;          // --now, else the clock
    qv_format format;     // --format, text when not given
    int wait_ms;          // --wait: how long a writer waits for another process's change
    int argc;             // the subcommand's own words (options included), in order,
    char **argv;          // after the subcommand name; "--" is kept as a word
    const char *name;     // the subcommand's name, for messages
};

// ---- messages ----
// "qv NAME: " and the message on standard error (printf-style), then a line end.
void qv_say(const qv_context *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Bad usage: the message, then "usage: qv NAME USAGE"; returns QV_USAGE.
int qv_usage_error(const qv_context *ctx, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// ---- days, times and ranges ----
// True for a valid date (year 1..9999).
bool qv_valid_date(int year, int month, int day);
qv_day qv_day_of(int year, int month, int day);
void qv_day_date(qv_day d, int *year, int *month, int *day);
// 1 = Sunday .. 7 = Saturday, as the calendar counts.
int qv_weekday(qv_day d);
// The record date field YYYYMMDD of a day (out holds 9 bytes).
void qv_day_field(qv_day d, char out[9]);
// A record date field (YYYYMMDD, blanks around allowed) as a day; false when it is not a
// valid date.
bool qv_field_day(const char *date, qv_day *d);
// An HHMM record time as minutes since midnight (0..1440); -1 when it is none.
int qv_field_minutes(const char *hhmm);

// The day a word names: YYYY-MM-DD, "today" or "tomorrow" (from now). False otherwise.
bool qv_parse_day(const char *word, const qv_time &now, qv_day *out);
// The last day repeating items are expanded to: the day given (--until), else two years
// after today (28 February for a 29th). QV_OK, or a bad-usage message and QV_USAGE.
int qv_until_day(const qv_context *ctx, const char *given, qv_day *until);
// The moment of a local time (seconds since 1970).
std::time_t qv_epoch(const qv_time &t);
// "+Nd" (N 0..36600): the days after FROM that the range reaches. False otherwise.
bool qv_parse_span(const char *word, int *days);
// YYYY-MM-DDTHH:MM. False for anything else or an impossible value.
bool qv_parse_time(const char *word, qv_time *out);
// The local clock, to the minute.
qv_time qv_clock();
qv_day qv_today(const qv_context *ctx);

// An inclusive range of days.
struct qv_range {
    qv_day from, to;
};
constexpr qv_day QV_DAY_MIN = 0;       // before every record date
constexpr qv_day QV_DAY_MAX = 3652424; // 9999-12-31
// Reads [FROM [TO | +Nd]] from words[0..n): a missing FROM gives dflt (and its TO,
// dflt.to), a lone FROM the one day. QV_OK, else a bad-usage message and QV_USAGE (a word
// that is no day, TO before FROM, too many words).
int qv_parse_range(const qv_context *ctx, int n, char **words, qv_range dflt, bool span_ok,
                   qv_range *out);
// Splits the subcommand's words into options and the rest: for each word beginning
// with "-" (before a "--"), take(word, next) is called and gives the number of words it
// used (1 or 2; 0 refuses the option with bad usage); the other words are gathered in
// order into rest (at most max of them, more is bad usage). QV_OK or QV_USAGE.
using qv_option_fn = int (*)(void *data, const char *word, const char *next);
int qv_split_words(const qv_context *ctx, qv_option_fn take, void *data, char **rest, int max,
                   int *nrest);

// ---- text ----
// Code page 437 bytes (NUL-terminated, at most a field) as UTF-8.
std::string qv_utf8(const char *cp437);
// A field as shown: trailing blanks trimmed, tabs and line ends as blanks, UTF-8.
std::string qv_field_text(const char *cp437);
// UTF-8 into code page 437: *missing counts the characters that have no form there
// (each becomes '?'); at most n - 1 bytes and a NUL.
void qv_cp437(const char *utf8, char *out, std::size_t n, int *missing);
// The letter case fold of code page 437: ASCII and the accented and Greek letters that
// have both forms ('é' and 'É' fold alike).
std::uint8_t qv_fold(std::uint8_t c);

// ---- items ----
enum class qv_kind { event, tag, task };
// The kind of a record by its begin field.
qv_kind qv_kind_of(const cal_entry *e);
const char *qv_kind_name(qv_kind k);

// Local date and time with its UTC offset, ISO 8601 ("2026-12-25T09:00:00+01:00"), for
// day d at minutes (0..1440; 1440 is the next day's 00:00). The offset is the local
// zone's at that wall-clock time.
std::string qv_iso_local(qv_day d, int minutes);

// What *last_day holds before the first item of a text listing.
constexpr qv_day QV_NO_DAY = -2;
// One item line on out in the format: text (a day heading when the day differs from
// *last_day, which is updated; then the item), tsv (kind date begin end text ext color
// uid) or json (one object). The JSON line's keys: kind, date, start, end, title, ext,
// color, uid, and status for tasks.
void qv_print_item(std::FILE *out, qv_format f, const cal_entry *e, const ent_identity *id,
                   qv_day *last_day);

// Calendar records on top of the record store: the fixed field layout and the key,
// scans of a month or a day into the global tables, writes and deletion marks, and the
// busy row of a day with its squeezed 18-character bar (screen/month.cpp paints it).
#include "entries/entries.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "calendar/date.h"
#include "entries/identity.h"
#include "platform/calendar_files.h"
#include "store/store.h"

// Record data (the 72 bytes after the deletion mark):
//   OFFSET  SIZE  FIELD
//      0      8   date      YYYYMMDD
//      8      4   begin     HHMM, "TAGS" or "TASK"
//     12      4   end       HHMM ("TASK" in a task)
//     16     40   text
//     56     14   ext_file  extension file of an event, status of a task
//     70      2   color     colour code of a day tag
namespace {

constexpr int W_DATE = cal_fields[0].width, OFF_DATE = 0;
constexpr int W_BEGIN = cal_fields[1].width, OFF_BEGIN = OFF_DATE + W_DATE;
constexpr int W_END = cal_fields[2].width, OFF_END = OFF_BEGIN + W_BEGIN;
constexpr int W_TEXT = cal_fields[3].width, OFF_TEXT = OFF_END + W_END;
constexpr int W_EXT = cal_fields[4].width, OFF_EXT = OFF_TEXT + W_TEXT;
constexpr int W_COLOR = cal_fields[5].width, OFF_COLOR = OFF_EXT + W_EXT;
static_assert(OFF_COLOR == 70, "the layout above");

constexpr int PREFIX_MAX = 8; // a prefix longer than a date can match no record

constexpr char CH_BLANK = ' ';
constexpr char CH_LEFT = static_cast<char>(221);  // left half block
constexpr char CH_RIGHT = static_cast<char>(222); // right half block
constexpr char CH_FULL = static_cast<char>(219);  // full block

void set_blanks(char *dest, int width) {
    std::memset(dest, ' ', static_cast<std::size_t>(width));
    dest[width] = '\0';
}

void copy_field(char *dest, const std::uint8_t *data, int offset, int width) {
    std::memcpy(dest, data + offset, static_cast<std::size_t>(width));
    dest[width] = '\0';
}

// Bounded copy into a table slot of the given width (dest holds width + 1 bytes).
void copy_text(char *dest, const char *src, int width) {
    std::snprintf(dest, static_cast<std::size_t>(width) + 1, "%s", src);
}

// Day of month from the last two characters of a date; 0 when they are not digits.
int day_of(const char *date) {
    if (std::strlen(date) < 8)
        return 0;
    char d1 = date[6], d2 = date[7];
    if (d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9')
        return 0;
    return (d1 - '0') * 10 + (d2 - '0');
}

} // namespace

void ent_from_data(const std::uint8_t *data, cal_entry *out) {
    copy_field(out->date, data, OFF_DATE, W_DATE);
    copy_field(out->begin, data, OFF_BEGIN, W_BEGIN);
    copy_field(out->end, data, OFF_END, W_END);
    copy_field(out->text, data, OFF_TEXT, W_TEXT);
    copy_field(out->ext_file, data, OFF_EXT, W_EXT);
    copy_field(out->color, data, OFF_COLOR, W_COLOR);
}

namespace {

// A record as the tables were loaded with it, and the generation then.
struct seen_record {
    unsigned generation;
    std::uint8_t deleted;
    std::uint8_t data[ENT_DATA];
};
// Records the tables have shown, by record number; bounded: past SEEN_MAX it starts anew
// (the records of the tables now are noted again at their next load).
std::unordered_map<std::int32_t, seen_record> seen;
constexpr std::size_t SEEN_MAX = 8192;
std::uint8_t last_data[ENT_DATA]; // the data of the record ent_first/ent_next read
std::uint8_t last_deleted = 0;

// Notes the record just read (ent_recno) as one the tables show.
void seen_note() {
    if (seen.size() >= SEEN_MAX)
        seen.clear();
    seen_record &r = seen[ent_recno];
    r.generation = ent_generation;
    r.deleted = last_deleted;
    std::memcpy(r.data, last_data, ENT_DATA);
}

// DB_OK when record recno may be changed: not shown before another process's change, or
// still as it was shown; else the change is refused (ENT_E_STALE).
int still_as_shown(std::int32_t recno) {
    auto it = seen.find(recno);
    if (it == seen.end() || it->second.generation == ent_generation)
        return DB_OK;
    std::uint8_t data[ENT_DATA];
    std::uint8_t deleted = 0;
    int rc = dbf_read(ent_dbf, recno, data, sizeof data, &deleted);
    if (rc == DB_RANGE || (rc == DB_OK && (deleted != it->second.deleted ||
                                           std::memcmp(data, it->second.data, ENT_DATA) != 0)))
        return dbf_refuse_change(ent_dbf, ENT_E_STALE);
    // Found as shown: this command's own later writes of it are not another's.
    if (rc == DB_OK)
        it->second.generation = ent_generation;
    return rc;
}

// Split record data into the current entry.
void take_record(const std::uint8_t *data, std::uint8_t deleted) {
    std::memcpy(last_data, data, ENT_DATA);
    last_deleted = deleted;
    ent_from_data(data, &ent_cur);
    ent_day = day_of(ent_cur.date);
    ent_deleted = deleted ? 1 : 0;
}

bool prefix_ok(const char *prefix) {
    return prefix && std::strlen(prefix) <= PREFIX_MAX;
}

// An HHMM field as a number: blanks around up to four digits; -1 for anything else.
int hhmm_value(const char *s) {
    int i = 0;
    while (s[i] == ' ')
        ++i;
    int value = 0, digits = 0;
    while (s[i] >= '0' && s[i] <= '9') {
        if (++digits > 4)
            return -1;
        value = value * 10 + (s[i] - '0');
        ++i;
    }
    while (s[i] == ' ')
        ++i;
    if (digits == 0 || s[i] != '\0')
        return -1;
    return value;
}

bool valid_day(int day) {
    return day >= 1 && day <= 31;
}

// A failure to open stays; read failures come and go with the reads.
ent_read_fault open_fault{};

// The end of a scan, or a walk a quit request stopped: nothing is wrong with the files.
bool read_ended(int rc) {
    return rc == DB_OK || rc == DB_NEAR || rc == DB_EOF || rc == DB_EMPTY ||
           (rc == DB_FAIL && db_error == DB_E_QUIT);
}

// A failed read: noted, and 0 for the scan's caller.
int read_failed() {
    ent_read_failed();
    return 0;
}

// What went wrong, in words, by the store's code.
const char *fault_words(const ent_read_fault &f) {
    if (f.os_error != 0)
        return std::strerror(f.os_error);
    std::uint16_t c = f.code;
    if (c >= 203 && c <= 206)
        return "damaged header";
    if (c >= 1403 && c <= 1407)
        return "damaged header";
    if (c >= 3401 && c <= 3446)
        return "recovery failed";
    if (f.file)
        return "unreadable";
    if ((c >= 2701 && c <= 2711) || (c >= 2601 && c <= 2603) || c == 2020 ||
        (c >= 1901 && c <= 1902))
        return "the index is damaged";
    if (c >= 401 && c <= 403)
        return "a key names no record";
    return "the calendar files could not be read";
}

} // namespace

ent_read_fault ent_read_failure{};

void ent_read_failed() {
    if (ent_read_failure.code == 0)
        ent_read_failure = ent_read_fault{db_error != 0 ? db_error : std::uint16_t{1}, 0, nullptr};
}

void ent_open_failed(const char *file, std::uint16_t code, int os_error) {
    open_fault = code != 0 ? ent_read_fault{code, os_error, file} : ent_read_fault{};
    ent_read_failure = open_fault;
}

void ent_read_reset() {
    ent_read_failure = ent_read_fault{};
}

void ent_read_problem(char *text, int size) {
    if (size <= 0)
        return;
    text[0] = '\0';
    const ent_read_fault &f = ent_read_failure;
    if (f.code == 0)
        return;
    // The remedy is never cut: the words before it are, when they are long.
    char tail[64];
    std::snprintf(tail, sizeof tail, " (error %u): run qvconfig --repair",
                  static_cast<unsigned>(f.code));
    int room = size - static_cast<int>(std::strlen(tail));
    if (room < 1)
        room = 1;
    if (f.file)
        std::snprintf(text, static_cast<std::size_t>(room), "Cannot open %s: %s", f.file,
                      fault_words(f));
    else
        std::snprintf(text, static_cast<std::size_t>(room), "Not all events read: %s",
                      fault_words(f));
    std::strncat(text, tail, static_cast<std::size_t>(size) - std::strlen(text) - 1);
}

dbf_file *ent_dbf = nullptr;
ndx_file *ent_ndx = nullptr;

bool ent_files_open() {
    return ent_dbf != nullptr && ent_ndx != nullptr;
}

bool ent_read_only = false;

bool ent_files_writable() {
    return ent_files_open() && !ent_read_only;
}

paste_buffer paste_buf;
cal_entry ent_cur;
int ent_day = 0;
std::int32_t ent_recno = 0;
int ent_deleted = 0;

char mon_tag_label[32][11];
char mon_tag_color[32][3];
std::int32_t mon_tag_recno[32];
char day_bar[32][37];
bool day_early[32];

char mon_task_day[TASK_MAX][3];
char mon_task_text[TASK_MAX][41];
char mon_task_status[TASK_MAX][15];
std::int32_t mon_task_recno[TASK_MAX];
int mon_task_count = 0;

char evt_begin[EVT_MAX][5];
char evt_end[EVT_MAX][5];
char evt_text[EVT_MAX][41];
char evt_ext[EVT_MAX][15];
char evt_color[EVT_MAX][3];
std::int32_t evt_recno[EVT_MAX];
int evt_count = 0;

bool ent_is_tag(const cal_entry *e) {
    return std::strcmp(e->begin, ENT_TAGS) == 0;
}

bool ent_is_task(const cal_entry *e) {
    return std::strcmp(e->begin, ENT_TASK) == 0;
}

bool ent_is_event(const cal_entry *e) {
    return std::strcmp(e->begin, ENT_EVENT_LIMIT) < 0;
}

void entry_key(const cal_entry *e, char *key) {
    dbf_fill_field(key, 'l', W_DATE, e->date);
    dbf_fill_field(key + W_DATE, 'l', W_BEGIN, e->begin);
}

int ent_first(const char *prefix) {
    if (!ent_files_open()) {
        if (open_fault.code != 0)
            ent_read_failure = open_fault;
        return 0;
    }
    if (!prefix_ok(prefix))
        return 0;
    if (ndx_rewind(ent_ndx) != DB_OK)
        return read_failed();
    char search[ENT_KEY];
    dbf_fill_field(search, 'l', ENT_KEY, prefix);
    std::int32_t recno = 0;
    int rc =
        ndx_find(ent_ndx, reinterpret_cast<const std::uint8_t *>(search), sizeof search, &recno);
    if (rc != DB_OK && rc != DB_NEAR)
        return read_ended(rc) ? 0 : read_failed();
    std::uint8_t key[ENT_KEY];
    if (ndx_current(ent_ndx, key, sizeof key, &recno) != DB_OK)
        return read_failed();
    if (std::memcmp(key, prefix, std::strlen(prefix)) != 0)
        return 0;
    std::uint8_t data[ENT_DATA];
    std::uint8_t deleted = 0;
    if (dbf_read(ent_dbf, recno, data, sizeof data, &deleted) != DB_OK)
        return read_failed();
    take_record(data, deleted);
    ent_recno = recno;
    return 1;
}

int ent_next(const char *prefix) {
    if (!ent_files_open() || !prefix_ok(prefix))
        return 0;
    std::uint8_t data[ENT_DATA];
    std::uint8_t deleted = 0;
    int rc = dbf_read_next(ent_dbf, ent_ndx, data, sizeof data, &deleted);
    if (rc != DB_OK)
        return read_ended(rc) ? 0 : read_failed();
    if (std::memcmp(data + OFF_DATE, prefix, std::strlen(prefix)) != 0)
        return 0;
    std::int32_t recno = 0;
    if (ndx_current(ent_ndx, nullptr, 0, &recno) != DB_OK)
        return read_failed();
    take_record(data, deleted);
    ent_recno = recno;
    return 1;
}

int ent_write(std::int32_t recno) {
    if (!ent_files_writable())
        return db_fail(390, DB_FAIL);
    char data[ENT_DATA];
    dbf_fill_field(data + OFF_DATE, 'l', W_DATE, ent_cur.date);
    dbf_fill_field(data + OFF_BEGIN, 'l', W_BEGIN, ent_cur.begin);
    dbf_fill_field(data + OFF_END, 'l', W_END, ent_cur.end);
    dbf_fill_field(data + OFF_TEXT, 'l', W_TEXT, ent_cur.text);
    dbf_fill_field(data + OFF_EXT, 'l', W_EXT, ent_cur.ext_file);
    dbf_fill_field(data + OFF_COLOR, 'l', W_COLOR, ent_cur.color);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    if (recno != 0) {
        // A rewrite keeps the record under its old key, so date and begin must not change.
        ent_recno = recno;
        int rc = still_as_shown(recno);
        return rc != DB_OK ? rc : dbf_write(ent_dbf, recno, bytes, sizeof data);
    }
    std::int32_t count = 0;
    int rc = dbf_count(ent_dbf, &count);
    if (rc != DB_OK)
        return rc;
    // A file of 2^31 - 1 records has no next number: 0 makes the append refuse (501).
    std::int64_t next = std::int64_t{count} + 1;
    ent_recno = next > INT32_MAX ? 0 : static_cast<std::int32_t>(next);
    rc = dbf_append(ent_dbf, ent_recno, bytes, sizeof data);
    if (rc != DB_OK)
        return rc; // no key for a record that is not there: later scans would stop on it
    char key[ENT_KEY];
    entry_key(&ent_cur, key);
    return ndx_add(ent_ndx, reinterpret_cast<const std::uint8_t *>(key), sizeof key, ent_recno);
}

int ent_delete() {
    if (!ent_files_writable())
        return db_fail(390, DB_FAIL);
    int rc = still_as_shown(ent_recno);
    return rc != DB_OK ? rc : dbf_delete(ent_dbf, ent_recno);
}

unsigned ent_generation = 0;

void ent_foreign_change() {
    ++ent_generation;
}

int ent_replace(std::int32_t old_recno, std::int32_t new_recno) {
    ent_recno = old_recno;
    int rc = ent_delete();
    if (rc == DB_OK)
        rc = uid_move(old_recno, new_recno);
    return rc;
}

int ent_commit() {
    if (!ent_files_writable())
        return db_fail(390, DB_FAIL);
    int rc = db_commit(ent_dbf, ent_ndx);
    if (rc != DB_OK) {
        // The identity rows went back with the pair: take them as they stand now.
        std::uint16_t code = db_error;
        int os = db_os_error;
        uid_reload();
        db_error = code;
        db_os_error = os;
    }
    return rc;
}

const char *ent_failure_reason() {
    if (db_error == ENT_E_STALE)
        return "another program changed or removed it";
    if (db_error == DB_E_PARKED)
        return "another program is changing the calendar; try again";
    if (db_os_error == ENOSPC)
        return "the disk is full";
    if (db_os_error != 0)
        return std::strerror(db_os_error);
    return "the calendar files could not be written";
}

namespace {
// Asks for the records under prefix ahead of the walk over them: a hint, whose failure
// the walk itself meets and says.
void prefetch_records(const char *prefix) {
    if (!ent_files_open() || !prefix_ok(prefix))
        return;
    char search[ENT_KEY];
    dbf_fill_field(search, 'l', ENT_KEY, prefix);
    db_prefetch(ent_dbf, ent_ndx, reinterpret_cast<const std::uint8_t *>(search), sizeof search,
                std::strlen(prefix));
}
} // namespace

void ent_load_month(int mode) {
    for (int d = 0; d < 32; ++d) {
        if (mode == 1) {
            set_blanks(day_bar[d], BUSY_CELLS);
            day_early[d] = false;
        }
        set_blanks(mon_tag_label[d], 10);
    }
    for (int i = 0; i < TASK_MAX; ++i) {
        set_blanks(mon_task_day[i], 1);
        set_blanks(mon_task_text[i], W_TEXT);
        set_blanks(mon_task_status[i], W_EXT);
    }
    mon_task_count = 0;
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%4d%02d", cal_year, cal_month);
    prefetch_records(prefix);
    for (int found = ent_first(prefix); found; found = ent_next(prefix)) {
        if (ent_deleted)
            continue;
        if (ent_is_tag(&ent_cur)) {
            if (!valid_day(ent_day))
                continue;
            std::snprintf(mon_tag_label[ent_day], sizeof mon_tag_label[0], "%-.10s", ent_cur.text);
            copy_text(mon_tag_color[ent_day], ent_cur.color, W_COLOR);
            mon_tag_recno[ent_day] = ent_recno;
            seen_note();
        } else if (ent_is_task(&ent_cur)) {
            if (mon_task_count >= TASK_MAX)
                continue; // the table is full; tags later in the month still load
            int i = mon_task_count++;
            std::snprintf(mon_task_day[i], sizeof mon_task_day[0], "%02d", ent_day);
            copy_text(mon_task_text[i], ent_cur.text, W_TEXT);
            copy_text(mon_task_status[i], ent_cur.ext_file, W_EXT);
            mon_task_recno[i] = ent_recno;
        } else if (mode == 1 && valid_day(ent_day)) {
            busy_mark(ent_day);
        }
    }
}

void ent_load_day(int year, int month, int day) {
    for (int i = 0; i < EVT_MAX; ++i) {
        set_blanks(evt_begin[i], W_BEGIN);
        set_blanks(evt_end[i], W_END);
        set_blanks(evt_text[i], W_TEXT);
        set_blanks(evt_ext[i], W_EXT);
        set_blanks(evt_color[i], W_COLOR);
        evt_recno[i] = 0;
    }
    evt_count = 0;
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "%4d%02d%02d", year, month, day);
    for (int found = ent_first(prefix); found && evt_count < EVT_MAX; found = ent_next(prefix)) {
        if (ent_deleted || !ent_is_event(&ent_cur))
            continue;
        int i = evt_count++;
        copy_text(evt_begin[i], ent_cur.begin, W_BEGIN);
        copy_text(evt_end[i], ent_cur.end, W_END);
        copy_text(evt_text[i], ent_cur.text, W_TEXT);
        copy_text(evt_ext[i], ent_cur.ext_file, W_EXT);
        copy_text(evt_color[i], ent_cur.color, W_COLOR);
        evt_recno[i] = ent_recno;
        seen_note();
    }
}

// Cell k of the busy row is the half hour centred on 6:30 + k half hours; t is that
// centre as HHMM. Spans reaching past cell 35 (24:00) are clipped there.
void busy_mark(int day) {
    if (!valid_day(day))
        return;
    int a = hhmm_value(ent_cur.begin);
    int b = hhmm_value(ent_cur.end);
    if (a < 0 || b < 0)
        return;
    char *row = day_bar[day];
    if (std::strlen(row) != BUSY_CELLS)
        set_blanks(row, BUSY_CELLS);
    if (a < 630)
        day_early[day] = true;
    if (b <= 630)
        return;
    int t = 630, k = 0;
    auto advance = [&] {
        t += (t % 100 == 0) ? 30 : 70;
        ++k;
    };
    while (a >= t + 15 && k < BUSY_CELLS - 1)
        advance();
    if (a >= t + 15)
        return; // begins after the last cell
    if (a < t) {
        if (row[k] == CH_BLANK)
            row[k] = CH_FULL;
    } else {
        row[k] = (row[k] == CH_LEFT || row[k] == CH_FULL) ? CH_FULL : CH_RIGHT;
    }
    while (t + 15 < b && k < BUSY_CELLS - 1) {
        advance();
        row[k] = CH_FULL;
    }
    if (b <= t)
        row[k] = CH_LEFT;
    else if (row[k] != CH_RIGHT)
        row[k] = CH_FULL;
}

// Bar character i is the hour from 6:30 + i hours: the right half of cell 2i and all of
// cell 2i + 1 fall in it, the left half of cell 2i in character i - 1.
void busy_squeeze(int day, char *bar) {
    if (!valid_day(day))
        return;
    const char *row = day_bar[day];
    if (std::strlen(row) != BUSY_CELLS)
        return;
    for (int i = 0; i < BAR_CHARS; ++i) {
        char e = row[2 * i];
        char o = row[2 * i + 1];
        if (e == CH_LEFT && i > 0 && bar[i - 1] == CH_BLANK)
            bar[i - 1] = CH_RIGHT;
        if (e == CH_RIGHT)
            bar[i] = CH_LEFT;
        if (e == CH_FULL) {
            // Both quarter hours around the half-past mark are booked.
            if (i > 0)
                bar[i - 1] = (bar[i - 1] == CH_BLANK)  ? CH_RIGHT
                             : (bar[i - 1] == CH_LEFT) ? CH_FULL
                                                       : bar[i - 1];
            bar[i] = (bar[i] == CH_RIGHT || bar[i] == CH_FULL) ? CH_FULL : CH_LEFT;
        }
        if (o == CH_LEFT && bar[i] == CH_BLANK)
            bar[i] = CH_LEFT;
        if (o == CH_FULL)
            bar[i] = CH_FULL;
        if (o == CH_RIGHT)
            bar[i] = (bar[i] == CH_LEFT) ? CH_FULL : CH_RIGHT;
    }
}

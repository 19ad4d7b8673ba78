// Calendar records: layout and key, the current entry, reading a month or a day into
// the tables, writing and deleting, and the busy rows and bars as data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/calendar_files.h"

struct dbf_file;
struct ndx_file;

constexpr int ENT_DATA = CAL_DATA_LEN; // data bytes of a calendar record
constexpr int ENT_KEY = CAL_KEY_LEN;   // date + begin
// Events of one day the tables hold: every index a list pick can name (255 names none).
constexpr int EVT_MAX = 254;
constexpr int TASK_MAX = 32;
constexpr int BUSY_CELLS = 36; // half hours of a busy row, 6:30 to 24:00
constexpr int BAR_CHARS = 18;  // hours of the squeezed bar in a day cell

// Record kinds, by the begin field: a day tag, a task, else a timed event. Keys of
// events (HHMM) sort below ENT_EVENT_LIMIT, those of tags and tasks above it.
constexpr char ENT_TAGS[] = "TAGS";
constexpr char ENT_TASK[] = "TASK";
constexpr char ENT_EVENT_LIMIT[] = "9999";

// The calendar record as NUL-terminated strings of at most the field widths.
struct cal_entry {
    char date[9];
    char begin[5];
    char end[5];
    char text[41];
    char ext_file[15];
    char color[3];
};

// The calendar's open files; nullptr when one failed to open, and then no command
// reads or writes through it.
extern dbf_file *ent_dbf;
extern ndx_file *ent_ndx;
bool ent_files_open();
// True while the open files may only be read (start-up could not make the lock that
// guards every change, or the files cannot be written): the calendar is shown, and
// ent_write, ent_delete and ent_commit refuse.
extern bool ent_read_only;
// The files are open and may be changed.
bool ent_files_writable();

// The paste buffer: an entry without its date, filled by SCHEDL and CUT, written
// onto other days by PASTE; it lives for the whole run.
struct paste_buffer {
    char begin[5];
    char end[5];
    char text[41];
    char ext_file[15];
    char color[3];
};
extern paste_buffer paste_buf;

extern cal_entry ent_cur;
extern int ent_day;
extern std::int32_t ent_recno;
extern int ent_deleted;

extern char mon_tag_label[32][11];
extern char mon_tag_color[32][3];
extern std::int32_t mon_tag_recno[32];
extern char day_bar[32][37];
extern bool day_early[32];

extern char mon_task_day[TASK_MAX][3];
extern char mon_task_text[TASK_MAX][41];
extern char mon_task_status[TASK_MAX][15];
extern std::int32_t mon_task_recno[TASK_MAX];
extern int mon_task_count;

extern char evt_begin[EVT_MAX][5];
extern char evt_end[EVT_MAX][5];
extern char evt_text[EVT_MAX][41];
extern char evt_ext[EVT_MAX][15];
extern char evt_color[EVT_MAX][3];
extern std::int32_t evt_recno[EVT_MAX];
extern int evt_count;

bool ent_is_tag(const cal_entry *e);
bool ent_is_task(const cal_entry *e);
// A timed event: a begin field that sorts below ENT_EVENT_LIMIT.
bool ent_is_event(const cal_entry *e);

// A record's ENT_DATA data bytes as an entry (each field NUL-terminated, blanks kept).
void ent_from_data(const std::uint8_t *data, cal_entry *out);

// Index key of a record: padded date (8) + begin (4), into key (12 bytes, no NUL).
void entry_key(const cal_entry *e, char *key);

// Reads the first record whose key begins with prefix (at most 8 characters of a
// date) into ent_cur/ent_recno/ent_deleted; 1 when there is one, else 0 (closed files
// included).
int ent_first(const char *prefix);
// The next record in key order, while its date still begins with prefix; 1 or 0.
int ent_next(const char *prefix);
// Writes ent_cur (refused with DB_FAIL, 390, unless ent_files_writable): recno 0 appends a new
// record under dbf_count + 1 and adds its key; another recno rewrites that record in place (its
// date and begin must not change). DB_OK, or the store's failure with db_error set; a failed append
// adds no key.
int ent_write(std::int32_t recno);
// Marks record ent_recno deleted (its key stays in the index). DB_OK or the failure.
int ent_delete();
// Another process may commit while the calendar is open (the screen program parks
// between commands). Every such change that was taken in raises the generation; the
// tables keep the records as they were loaded, with the generation then. A write or a
// deletion of a record the tables showed before another process's change is refused
// (ENT_E_STALE, the whole change undone at the commit) when the record is no longer
// what was shown: the user picked something that has changed or gone.
constexpr std::uint16_t ENT_E_STALE = 3473;
extern unsigned ent_generation;
// Notes that the files were opened anew after another process's change.
void ent_foreign_change();
// Ends a move (RESCHD, TASKS MODIFY): record new_recno, just written, takes over the
// identity of record old_recno, which is marked deleted. DB_OK or the failure.
int ent_replace(std::int32_t old_recno, std::int32_t new_recno);
// Ends a command that changed the calendar: every write and deletion since the last
// commit reaches the disk with both headers. DB_OK, or the failure (db_error set) of the
// commit or of a change since the last one, which is then undone: the files and the
// store hold what the last commit left, and the caller shows what is on disk.
int ent_commit();
// Why the last change could not be saved, in words for screen row 24 ("the disk is
// full", the system's message, or a general one).
const char *ent_failure_reason();
// The failure of the last read of the calendar that failed: the files could not be
// opened, or a scan met a damaged index or a key naming no record, so what the screen
// shows may lack events. Every reader notes its failure here (ent_first, ent_next and
// the scans built on them); the screen says it on row 24.
struct ent_read_fault {
    std::uint16_t code; // the store's db_error; 0 while nothing failed
    int os_error;       // errno of a file that could not be opened, else 0
    const char *file;   // the file that could not be opened; nullptr for a failed read
};
// The first failure since the last ent_read_reset (code 0: none). While the files are
// closed by a failure to open, every read notes that failure again.
extern ent_read_fault ent_read_failure;
// Notes that a read failed with the store's db_error.
void ent_read_failed();
// Notes that file could not be opened (code the store's db_error, os_error its errno);
// code 0 says that the files opened, and forgets an earlier failure.
void ent_open_failed(const char *file, std::uint16_t code, int os_error);
// Forgets the noted failure; the loop calls it before each key it acts on.
void ent_read_reset();
// The row-24 words for the noted failure, with the remedy, into text (size bytes); ""
// when there is none.
void ent_read_problem(char *text, int size);
// Loads the cursor month's tags and tasks into the mon_ tables; mode 1 also rebuilds
// day_bar/day_early from its events (mode 2 leaves them).
void ent_load_month(int mode);
// Loads the day's events, in beginning-time order, into the evt_ tables.
void ent_load_day(int year, int month, int day);
// Marks ent_cur's begin-end span in day's busy row (and day_early before 6:30).
void busy_mark(int day);
// Squeezes day's 36-cell busy row into bar, 18 blank characters on entry.
void busy_squeeze(int day, char *bar);

// The field copies between the day's event tables, an entry and the paste buffer, cut
// to the fields' widths.
// Event i (0..evt_count-1) of the day's tables into e; e's date is left as it is.
void ent_from_event(int i, cal_entry *e);
// The paste buffer takes e's fields but its date.
void paste_from_entry(const cal_entry *e);
// e takes the paste buffer's fields and the date (YYYYMMDD).
void paste_to_entry(cal_entry *e, const char *date);

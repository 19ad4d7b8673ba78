// Calendar records: layout and key, the current entry, reading a month or a day into
// the tables, writing and deleting, and the busy bars.
#pragma once

#include <cstddef>
#include <cstdint>

struct dbf_file;
struct ndx_file;

constexpr int ENT_DATA = 72; // data bytes of a calendar record
constexpr int ENT_KEY = 12;  // date + begin
constexpr int EVT_MAX = 30;
constexpr int TASK_MAX = 32;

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
extern dbf_file *cal_dbf;
extern ndx_file *cal_ndx;
bool ent_files_open();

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

// Index key of a record: padded date (8) + begin (4), into key (12 bytes, no NUL).
void entry_key(const cal_entry *e, char *key);

int ent_first(const char *prefix);
int ent_next(const char *prefix);
int ent_write(std::int32_t recno);
int ent_delete();
// Ends a command that changed the calendar: every write and deletion since the last
// commit reaches the disk with both headers. DB_OK, or the failure (db_error set) of the
// commit or of a change since the last one, which is then undone: the files and the
// store hold what the last commit left, and the caller shows what is on disk.
int ent_commit();
// The line for screen row 24 after a failed commit: not saved, and why.
void ent_failure_text(char *out, std::size_t n);
void ent_load_month(int mode);
void ent_load_day(int year, int month, int day);
void busy_mark(int day);
void busy_squeeze(int day, char *bar);
void busy_paint(int day);

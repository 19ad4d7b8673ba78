// TASKS (F5 of menu 1): the month's tasks are "TASK" records dated on their due day.
// A green sub-menu lies over the menu line until F10 or F5; its keys create, cancel,
// list, copy to the next month, modify and print tasks. Picking and showing go through
// the entry list browser in its task mode; the month tables are loaded again after
// each sub-command, so they describe the cursor month whatever the browser showed.
#include "tasks/tasks.h"

#include <cstdio>
#include <cstring>

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "platform/text.h"
#include "screen/list.h"
#include "screen/message.h"
#include "screen/submenu.h"
#include "store/store.h"
#include "tasks/common.h"
#include "ui/cp437.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

constexpr int ATTR_LABEL = 0x2F; // bright white on green

constexpr int WIN_ROW = 7;
constexpr int WIN_WIDTH = 76;
constexpr int WIN_HEIGHT = 4;
constexpr int ATTR_HEADER = 0x70;
constexpr int ATTR_FIELD = 0x0F;
constexpr int FIELD_ROW = 2;
constexpr int COL_DAY = 7;
constexpr int COL_TEXT = 18;
constexpr int COL_STATUS = 60;
constexpr int FIELD_FILL = 0xFF;
constexpr int STATUS_KEPT = 14; // the record's status field; the entry field shows 15

constexpr int MARK_PLACES = 30; // the browser's mark places
constexpr int NO_SELECTION = 255;

const char key_numbers[] =
    "1       2       3       4               6       7                       10";
const char header[] =
    "    Date Due                        Task                        Status      ";
static_assert(sizeof header - 1 == WIN_WIDTH);
const char mask_day[] = "##";
const char mask_text[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const char mask_status[] = "AAAAAAAAAAAAAAA";
static_assert(sizeof mask_text - 1 == 40 && sizeof mask_status - 1 == 15);

// Day d (1..31) as two digits into out (3 bytes).
void two_digits(char *out, int d) {
    out[0] = static_cast<char>('0' + d / 10 % 10);
    out[1] = static_cast<char>('0' + d % 10);
    out[2] = '\0';
}

// The current entry as a task due on day (two digits) of the month.
void task_entry(int year, int month, const char *day, const char *text, const char *status) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d%02d%.2s", year, month, day);
    str_copy(ent_cur.date, sizeof ent_cur.date, date);
    str_copy(ent_cur.begin, sizeof ent_cur.begin, ENT_TASK);
    str_copy(ent_cur.end, sizeof ent_cur.end, ENT_TASK);
    str_copy(ent_cur.text, sizeof ent_cur.text, text);
    str_copy(ent_cur.ext_file, STATUS_KEPT + 1, status);
    str_copy(ent_cur.color, sizeof ent_cur.color, "  ");
}

// The day a "##" field holds (right-aligned: " 9" or "12") when the month has it, else 0.
int due_day(const char *field, int days) {
    char tens = field[0], ones = field[1];
    if (ones < '0' || ones > '9')
        return 0;
    if (tens != ' ' && (tens < '0' || tens > '9'))
        return 0;
    int d = (tens == ' ' ? 0 : tens - '0') * 10 + (ones - '0');
    return d >= 1 && d <= days ? d : 0;
}

// Tasks of a month on disk, counted past the 32 the tables hold.
int tasks_on_disk(int year, int month) {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%4d%02d", year, month);
    int n = 0;
    for (int found = ent_first(prefix); found; found = ent_next(prefix))
        if (!ent_deleted && ent_is_task(&ent_cur))
            ++n;
    return n;
}

void refuse_full(int year, int month) {
    kit_bell();
    char text[SCR_COLS + 1];
    std::snprintf(text, sizeof text, "The task list of %s %d is full: a month holds %d tasks",
                  cal_month_name(month), year, TASK_MAX);
    msg_show(text);
}

wn_window *task_window() {
    wn_window *w = wn_new(0, WIN_ROW, 0, WIN_WIDTH, WIN_HEIGHT, attr_dialog, attr_dialog);
    if (!w)
        return nullptr;
    wn_putsa(w, 0, 0, header, ATTR_HEADER);
    wn_sync(w, true);
    wn_fixcsr(w);
    return w;
}

// The three fields in turn, for a task of the month. The due day is asked again, with
// the bell and the month's days on row 24, until it is a day the month has, and then
// shown with two digits; a refused day gives way to the one the field began with (a
// modified task's own day). False only when the program is asked to end before a day
// was given.
bool task_fields(wn_window *w, char *day, char *text, char *status, int year, int month) {
    const int days = cal_days_in(year, month);
    char first[3];
    str_copy(first, sizeof first, day);
    for (;;) {
        wn_field(w, FIELD_ROW, COL_DAY, "", mask_day, FIELD_FILL, ATTR_FIELD, day, "");
        int d = due_day(day, days);
        if (d) {
            two_digits(day, d);
            wn_putsa(w, FIELD_ROW, COL_DAY, day, ATTR_FIELD);
            break;
        }
        if (plat_quit_flag)
            return false;
        kit_bell();
        char said[SCR_COLS + 1];
        std::snprintf(said, sizeof said, "The due day must be a day of %s %d: 1 to %d",
                      cal_month_name(month), year, days);
        msg_show(said);
        str_copy(day, 3, first);
    }
    msg_clear();
    wn_field(w, FIELD_ROW, COL_TEXT, "", mask_text, FIELD_FILL, ATTR_FIELD, text, "");
    wn_field(w, FIELD_ROW, COL_STATUS, "", mask_status, FIELD_FILL, ATTR_FIELD, status, "");
    status[STATUS_KEPT] = '\0';
    return true;
}

// The browser in task mode, picking. Marks and month are set first, so that a browser
// that cannot open leaves nothing picked rather than the marks of an earlier list.
void pick() {
    std::memset(lst_marks, ' ', MARK_PLACES);
    lst_marks[MARK_PLACES] = '\0';
    lst_year = cal_year;
    lst_month = cal_month;
    lst_browse(2, 1);
}

// Whether task i was chosen in the browser: marked, or picked with Enter where the
// browser has no mark place for it.
bool chosen(int i) {
    if (i < MARK_PLACES)
        return lst_marks[i] == '*';
    return i == lst_sel && is_blank(lst_marks);
}

void task_create() {
    if (mon_task_count >= TASK_MAX) {
        refuse_full(cal_year, cal_month);
        return;
    }
    wn_window *w = task_window();
    if (!w)
        return;
    char day[3] = "", text[41] = "", status[16] = "";
    bool given = task_fields(w, day, text, status, cal_year, cal_month);
    sub_change c;
    if (given) {
        task_entry(cal_year, cal_month, day, text, status);
        change_note(c, ent_write(0));
    }
    wn_close(w);
    change_finish(c, "The task");
}

void task_cancel() {
    pick();
    sub_change c;
    for (int i = 0; i < mon_task_count; ++i) {
        if (!chosen(i))
            continue;
        ent_recno = mon_task_recno[i];
        change_note(c, ent_delete());
    }
    change_finish(c, "The change");
}

// Copies go to the month after the list the tasks were marked in, on the same day or,
// when that month is shorter, on its last day.
void task_copy() {
    pick();
    int year = lst_year, month = lst_month + 1;
    if (month > 12) {
        month = 1;
        ++year;
    }
    int wanted = 0;
    for (int i = 0; i < mon_task_count; ++i)
        wanted += chosen(i) ? 1 : 0;
    if (wanted == 0)
        return;
    // The tables name the marked tasks; counting the next month reads past them.
    struct copy {
        char day[3], text[41], status[15];
    };
    copy copies[TASK_MAX];
    int n = 0;
    int last = cal_days_in(year, month);
    for (int i = 0; i < mon_task_count; ++i) {
        if (!chosen(i))
            continue;
        if (i < MARK_PLACES)
            lst_marks[i] = ' ';
        int d = due_day(mon_task_day[i], 31);
        two_digits(copies[n].day, d > last ? last : (d < 1 ? 1 : d));
        str_copy(copies[n].text, sizeof copies[n].text, mon_task_text[i]);
        str_copy(copies[n].status, sizeof copies[n].status, mon_task_status[i]);
        ++n;
    }
    if (tasks_on_disk(year, month) + n > TASK_MAX) {
        refuse_full(year, month);
        return;
    }
    sub_change c;
    for (int k = 0; k < n; ++k) {
        task_entry(year, month, copies[k].day, copies[k].text, copies[k].status);
        change_note(c, ent_write(0));
    }
    change_finish(c, "The task");
}

// The task is replaced, as its key changes with its due day. The new record is written
// first and the old one marked only when that succeeded, so a failure never loses it.
void task_modify() {
    pick();
    if (lst_sel == NO_SELECTION || lst_sel < 0 || lst_sel >= mon_task_count)
        return;
    int i = lst_sel;
    if (i < MARK_PLACES)
        lst_marks[i] = ' ';
    int year = lst_year, month = lst_month;
    wn_window *w = task_window();
    if (!w)
        return;
    char day[3], text[41], status[16];
    str_copy(day, sizeof day, mon_task_day[i]);
    str_copy(text, sizeof text, mon_task_text[i]);
    str_copy(status, sizeof status, mon_task_status[i]);
    bool given = task_fields(w, day, text, status, year, month);
    sub_change c;
    if (given) {
        task_entry(year, month, day, text, status);
        int rc = ent_write(0);
        change_note(c, rc);
        if (rc == DB_OK)
            change_note(c, ent_replace(mon_task_recno[i], ent_recno));
    }
    wn_close(w);
    change_finish(c, "The task");
}

// One printer job; a failure, or output that went to the fallback file instead of
// the printer, is said on row 24.
void task_print() {
    static char report[TASK_REPORT_MAX];
    std::size_t n = tasks_report(report, sizeof report);
    prn_write(report, n);
    char text[SCR_COLS + 1];
    if (prn_end_job() != PRN_OK) {
        kit_bell();
        std::snprintf(text, sizeof text, "Task list not printed: %s", prn_error());
        msg_show(text);
    } else if (prn_note()[0] != '\0') {
        msg_show(prn_note());
    }
}

// Appends report text: code page 437 bytes as UTF-8, or line ends as they are.
struct report_out {
    char *out;
    std::size_t size;
    std::size_t len;

    void text(const char *cp437) {
        if (len + 1 >= size)
            return;
        len += cp437_to_utf8(reinterpret_cast<const std::uint8_t *>(cp437), std::strlen(cp437),
                             out + len, size - len);
    }
    void raw(const char *bytes) {
        for (; *bytes && len + 1 < size; ++bytes)
            out[len++] = *bytes;
        out[len] = '\0';
    }
};

} // namespace

std::size_t tasks_report(char *out, std::size_t size) {
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    report_out r{out, size, 0};
    char line[128];
    std::snprintf(line, sizeof line, "                           %s, %04d Task List",
                  cal_month_name(cal_month), cal_year);
    r.text(line);
    r.raw("\n\n\r");
    std::snprintf(line, sizeof line, "   %s", header);
    r.text(line);
    r.raw("\n\n\r");
    for (int i = 0; i < mon_task_count && i < TASK_MAX; ++i) {
        std::snprintf(line, sizeof line, "          %.2s       %.40s       %.14s", mon_task_day[i],
                      mon_task_text[i], mon_task_status[i]);
        r.text(line);
        r.raw("\n\n\r");
    }
    return r.len;
}

namespace {

// The sub-commands that change the tasks show the month's list again when they end.
void reloaded(void (*sub_command)()) {
    sub_command();
    ent_load_month(2);
}

const sub_key task_keys[] = {
    {.key = 1, .label = "CREATE", .run = [] { reloaded(task_create); }},
    {.key = 2, .label = "CANCEL", .run = [] { reloaded(task_cancel); }},
    {.key = 3, .label = "LIST  ", .run = [] { reloaded([] { lst_browse(2, 0); }); }},
    {.key = 4, .label = "COPY  ", .run = [] { reloaded(task_copy); }},
    {.key = 6, .label = "MODIFY", .run = [] { reloaded(task_modify); }},
    {.key = 7, .label = "PRINT ", .run = task_print}, // prints the tables as they stand
    {.key = 10, .label = "EXIT", .run = nullptr, .col = 74},
};

} // namespace

void cmd_tasks() {
    sub_menu_run({.keys = task_keys,
                  .count = sizeof task_keys / sizeof task_keys[0],
                  .numbers = key_numbers,
                  .label_attr = ATTR_LABEL,
                  .own_key = 5,
                  .start = [] { ent_load_month(2); }});
}

const cmd_entry cmd_tasks_entry = {
    .scan = SC_F5, .menu = 1, .name = "TASKS", .exec = cmd_tasks, .changes = true};

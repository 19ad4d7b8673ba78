// SCHEDL: the dialog that picks a beginning and an ending time (with the time picker
// under the cursor day's busy row, or typed), reads the purpose and appends the event.
// Its reschedule mode asks for the times only, for RESCHD. The paste buffer filled
// here is read by PASTE.
#include "events/schedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/list.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "screen/month.h"
#include "store/store.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

std::int16_t picker_hour = 600;
std::int16_t picker_min = 30;
std::int16_t picker_slot = 0;
char picker_ampm[3] = "AM";

namespace {

wn_window *win_pointer = nullptr;
wn_window *win_timebox = nullptr;

constexpr int POINTER_ROW = 21;
constexpr int POINTER_COL = 36; // column of busy cell 0
constexpr int LAST_SLOT = 35;   // 24:00, the last cell of the busy row
constexpr int TIMEBOX_ROW = 20;
constexpr int TIMEBOX_COL = 23;

constexpr int ROW_MESSAGE = 8;
constexpr int COL_MESSAGE = 8;
constexpr int ATTR_MESSAGE = 0xCF;
constexpr int ATTR_TITLE = 0x1F;
constexpr int ROW_BEGIN = 10;
constexpr int ROW_END = 11;
constexpr int ROW_PURPOSE = 12;
constexpr int COL_TIME = 16;    // where typed and picked times show on their lines
constexpr int TIME_TYPED = 11;  // a typed time: its first digit and up to 10 more
constexpr int PURPOSE_MAX = 40; // the text field's width
constexpr int LATEST_TIME = 2400;

const char *const MESSAGE_LATER = "Ending time must be later than beginning time";
const char *const TIME_SET = " 0123456789:aApPmM";

// The key help, in code page 437: the pictures of Right, Left and Enter.
const char *const HELP_LINES[6] = {
    "          [\xCD\xCD\x10"
    "]   Next 30-Minute Increment",
    "          [\x11\xCD\xCD"
    "]   Previous 30-Minute Increment",
    "          [ + ]   Next 5-Minute Increment",
    "          [ - ]   Previous 5-Minute Increment",
    "          [\x11\xC4\xD9"
    "]   Select currently displayed time",
    "           -OR-   Enter time manually from keyboard",
};

int picker_time() {
    return picker_hour + picker_min;
}

// A time as its four-character HHMM field; the callers keep v within 0..9999.
void put_time(char *field, int v) {
    if (v < 0)
        v = 0;
    if (v > 9999)
        v = 9999;
    field[0] = static_cast<char>('0' + v / 1000);
    field[1] = static_cast<char>('0' + v / 100 % 10);
    field[2] = static_cast<char>('0' + v / 10 % 10);
    field[3] = static_cast<char>('0' + v % 10);
    field[4] = '\0';
}

// Close the dialog (when open), the time box and the marker, in that order.
void close_picker(wn_window *dialog) {
    if (dialog)
        wn_close(dialog);
    wn_close(win_timebox);
    wn_close(win_pointer);
    win_timebox = nullptr;
    win_pointer = nullptr;
}

// The four picker keys by scan code; the backward steps only while the picked time is
// later than floor. False for any other key.
bool picker_step(int scan, int floor) {
    switch (scan) {
    case SC_RIGHT:
        picker_next_half();
        return true;
    case SC_PAD_PLUS:
        picker_next_five();
        return true;
    case SC_LEFT:
        if (picker_time() > floor)
            picker_prev_half();
        return true;
    case SC_PAD_MINUS:
        if (picker_time() > floor)
            picker_prev_five();
        return true;
    default:
        return false;
    }
}

// Blank the place where times are typed on a dialog line and put the cursor back there.
void wipe_time(wn_window *dialog, int row) {
    char blanks[TIME_TYPED + 1];
    std::memset(blanks, ' ', TIME_TYPED);
    blanks[TIME_TYPED] = '\0';
    wn_puts(dialog, row, COL_TIME, blanks);
    wn_locate(dialog, row, COL_TIME);
}

// A time typed from its first digit on. A time past latest or with minutes past 59 is
// refused with the bell and its reason on row 24, and changes nothing; an accepted one becomes the
// picker's time (shown when it lies on the busy row). The typed text is wiped either way: the line
// then shows the accepted time or the empty place for the next try.
bool typed_time(wn_window *dialog, int row, char first, int latest) {
    char text[TIME_TYPED + 1];
    text[0] = first;
    text[1] = '\0';
    wn_printf(dialog, "%c", first);
    char rest[TIME_TYPED];
    if (wn_gets(dialog, rest, TIME_TYPED - 1, GETS_SET, TIME_SET))
        str_copy(text + 1, sizeof text - 1, rest);
    wipe_time(dialog, row);
    int v = time_parse(text);
    if (v > latest || v % 100 > 59) {
        kit_bell();
        msg_show(latest >= LATEST_TIME
                     ? "The ending time must be 24:00 (midnight) or earlier, minutes 00 to 59"
                     : "The beginning time must be 11:59 PM or earlier, minutes 00 to 59");
        return false;
    }
    picker_hour = static_cast<std::int16_t>(v / 100 * 100);
    picker_min = static_cast<std::int16_t>(v % 100);
    if (v >= 630)
        picker_show();
    return true;
}

bool is_digit_key(int key) {
    int ch = key & 0xFF;
    return ch >= '0' && ch <= '9';
}

} // namespace

void picker_show() {
    picker_slot =
        static_cast<std::int16_t>(2 * (picker_hour / 100) - (picker_min < 30 ? 1 : 0) - 12);
    // Times off the busy row (only typed early times reach them) keep the marker on
    // the nearest cell.
    int cell = picker_slot < 0 ? 0 : (picker_slot > LAST_SLOT ? LAST_SLOT : picker_slot);
    wn_move(win_pointer, POINTER_ROW, POINTER_COL + cell);
    int t = picker_time();
    str_copy(picker_ampm, sizeof picker_ampm, t >= 1200 ? "PM" : "AM");
    if (t >= 1300)
        t -= 1200;
    char box[32];
    std::snprintf(box, sizeof box, " %2d:%02d %.2s", t / 100, t % 100, picker_ampm);
    wn_clr(win_timebox);
    wn_puts(win_timebox, 0, 0, box);
}

// The forward steps stop at the 23:30 cell and the backward ones in the 6:30 cell; the
// guards also hold for typed times that lie past or before those cells.
void picker_next_half() {
    if (picker_slot >= 34)
        return;
    if (picker_min > 25) {
        picker_min = 0;
        picker_hour = static_cast<std::int16_t>(picker_hour + 100);
    } else {
        picker_min = 30;
    }
    picker_show();
}

void picker_prev_half() {
    if (picker_slot <= 0)
        return;
    if (picker_min > 0 && picker_min <= 30) {
        picker_min = 0;
    } else {
        picker_min = 30;
        picker_hour = static_cast<std::int16_t>(picker_hour - 100);
    }
    picker_show();
}

// Five-minute steps carry into the hour, so a typed time with odd minutes keeps its
// minutes within 0..59.
void picker_next_five() {
    if (picker_slot >= 34)
        return;
    int m = picker_min + 5;
    if (m >= 60) {
        m -= 60;
        picker_hour = static_cast<std::int16_t>(picker_hour + 100);
    }
    picker_min = static_cast<std::int16_t>(m);
    picker_show();
}

void picker_prev_five() {
    if (picker_slot <= 0)
        return;
    int m = picker_min - 5;
    if (m < 0) {
        m += 60;
        picker_hour = static_cast<std::int16_t>(picker_hour - 100);
    }
    picker_min = static_cast<std::int16_t>(m);
    picker_show();
}

// Digits make the HHMM number; a 'p' before the value reaches 1200 means afternoon, an
// 'a' after 12:xx means the hour after midnight (12:15am is 0:15). The value stops
// growing past 99999, far beyond any time, so long input cannot overflow.
int time_parse(const char *text) {
    int value = 0;
    bool afternoon = false;
    bool after_midnight = false;
    for (const char *p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (value <= 99999)
                value = value * 10 + (*p - '0');
        } else if (*p == 'p' || *p == 'P') {
            if (value < 1200)
                afternoon = true;
        } else if (*p == 'a' || *p == 'A') {
            if (value >= 1200 && value < 1300)
                after_midnight = true;
        }
    }
    if (after_midnight && value >= 1200 && value < 1300)
        return value - 1200;
    return afternoon && value < 1200 ? value + 1200 : value;
}

namespace {

// The marker under the busy row, the time box and the dialog with its title and help
// lines; nullptr (the picker closed again) when the dialog cannot open.
wn_window *open_dialog() {
    picker_hour = 600;
    picker_min = 30;
    picker_slot = 0;

    win_pointer = wn_new(WN_NOBORDER, POINTER_ROW, POINTER_COL, 1, 1, attr_pointer, attr_pointer);
    if (!win_pointer)
        abnormal_end();
    wn_puts(win_pointer, 0, 0, "\x18");
    win_timebox = wn_new(WN_NOBORDER, TIMEBOX_ROW, TIMEBOX_COL, 10, 1, attr_timebox, attr_timebox);
    if (!win_timebox)
        abnormal_end();
    picker_show();

    wn_window *dialog = wn_new(0, 3, 8, 60, 14, attr_dialog, attr_dialog);
    if (!dialog) {
        close_picker(nullptr);
        return nullptr;
    }
    wn_sync(dialog, true);
    wn_fixcsr(dialog);

    char title[80];
    std::snprintf(title, sizeof title, "Schedule an event for  %s %d, %d",
                  cal_month_name(cal_month), cal_day, cal_year);
    wn_titlea(dialog, title, ATTR_TITLE);
    for (int i = 0; i < 6; ++i)
        wn_puts(dialog, 1 + i, 0, HELP_LINES[i]);
    return dialog;
}

// Beginning time: Enter takes the candidate, which follows the picker after any key.
// The time as HHMM, or -1 on Esc.
int pick_begin(wn_window *dialog, bool resched) {
    wn_puts(dialog, ROW_BEGIN, 0, "BEGINNING TIME: ");
    wn_locate(dialog, ROW_BEGIN, COL_TIME);
    if (!resched)
        str_copy(ent_cur.begin, sizeof ent_cur.begin, "0630");
    int begin = std::atoi(ent_cur.begin);
    for (;;) {
        int key = kbd_read();
        int scan = kb_scan(key);
        if (key == KB_ENTER)
            break;
        if (scan == SC_ESC)
            return -1;
        if (picker_step(scan, -1)) {
            // stepped; the candidate follows below
        } else if (is_digit_key(key)) {
            // No ending could follow a beginning at 24:00.
            if (!typed_time(dialog, ROW_BEGIN, static_cast<char>(key & 0xFF), LATEST_TIME - 1))
                continue;
            begin = picker_time();
            break;
        }
        begin = picker_time();
    }
    put_time(ent_cur.begin, begin);
    str_copy(paste_buf.begin, sizeof paste_buf.begin, ent_cur.begin);
    time_pair(ent_cur.begin, ent_cur.end);
    wipe_time(dialog, ROW_BEGIN);
    wn_printf(dialog, "%s", time_from);
    return begin;
}

// Ending time: it must be later than the beginning; Enter or a typed time takes it.
// False on Esc.
bool pick_end(wn_window *dialog, int begin) {
    wn_puts(dialog, ROW_END, 0, "ENDING TIME: ");
    for (;;) {
        wn_locate(dialog, ROW_END, COL_TIME);
        int key = kbd_read();
        int scan = kb_scan(key);
        bool take = false;
        if (scan == SC_ESC)
            return false;
        if (picker_step(scan, begin)) {
            // stepped; checked against the beginning below
        } else if (is_digit_key(key)) {
            if (!typed_time(dialog, ROW_END, static_cast<char>(key & 0xFF), LATEST_TIME))
                continue; // refused with its own bell; the step goes on
            take = true;
        } else if (key == KB_ENTER) {
            take = true;
        }
        if (picker_time() <= begin) {
            kit_bell();
            wn_putsa(dialog, ROW_MESSAGE, COL_MESSAGE, MESSAGE_LATER, ATTR_MESSAGE);
            continue;
        }
        if (take)
            break;
    }
    wn_putsa(dialog, ROW_MESSAGE, COL_MESSAGE, "                                             ",
             attr_dialog);
    put_time(ent_cur.end, picker_time());
    str_copy(paste_buf.end, sizeof paste_buf.end, ent_cur.end);
    time_pair(ent_cur.begin, ent_cur.end);
    wipe_time(dialog, ROW_END);
    wn_printf(dialog, "%s", time_until);
    return true;
}

// The purpose of a new event; the event's other fields start blank. Esc keeps no text.
void read_purpose(wn_window *dialog) {
    wn_puts(dialog, ROW_PURPOSE, 0, "PURPOSE OF EVENT: ");
    wn_locate(dialog, ROW_PURPOSE, 18);
    char text[PURPOSE_MAX + 1] = "";
    if (!wn_gets(dialog, text, PURPOSE_MAX, GETS_ANY, ""))
        text[0] = '\0';
    str_copy(ent_cur.text, sizeof ent_cur.text, text);
    str_copy(paste_buf.text, sizeof paste_buf.text, ent_cur.text);
    str_copy(ent_cur.ext_file, sizeof ent_cur.ext_file, "              ");
    str_copy(paste_buf.ext_file, sizeof paste_buf.ext_file, ent_cur.ext_file);
    str_copy(ent_cur.color, sizeof ent_cur.color, "  ");
    str_copy(paste_buf.color, sizeof paste_buf.color, ent_cur.color);
}

} // namespace

bool cmd_schedule(bool resched) {
    wn_window *dialog = open_dialog();
    if (!dialog)
        return false;
    char date[32];
    std::snprintf(date, sizeof date, "%4d%02d%02d", cal_year, cal_month, cal_day);
    str_copy(ent_cur.date, sizeof ent_cur.date, date);

    int begin = pick_begin(dialog, resched);
    bool timed = begin >= 0 && pick_end(dialog, begin);
    msg_clear(); // a refused time's reason stands only while the times are asked
    if (!timed) {
        close_picker(dialog);
        return false;
    }
    if (!resched)
        read_purpose(dialog);
    // A hangup or SIGTERM answers the field being typed with Esc: the answers so far are
    // not the event the user meant, so nothing is written.
    if (plat_quit_flag) {
        close_picker(dialog);
        return false;
    }

    // The caller of the reschedule mode removes the old record only when this one was
    // written, so a failed write must not count as done; it commits both changes at once.
    // Scheduling commits here: the event is on disk when the dialog closes, or nothing is.
    int rc = ent_write(0);
    if (!resched) {
        int committed = ent_commit();
        if (rc == DB_OK)
            rc = committed;
    }

    close_picker(dialog);
    if (rc != DB_OK) {
        // RESCHD says itself what failed, after its own commit.
        if (!resched)
            msg_store_failure("The event");
        return false;
    }
    busy_paint(cal_day);
    wn_activate(win_cursor);
    daybar_show();
    wn_activate(win_menu);
    return true;
}

void picker_reset() {
    str_copy(picker_ampm, sizeof picker_ampm, "AM");
}

namespace {

void cmd_schedl() {
    cmd_schedule(false);
}

} // namespace

const cmd_entry cmd_schedl_entry = {.scan = SC_F1,
                                    .menu = 0,
                                    .name = "SCHEDL",
                                    .exec = cmd_schedl,
                                    .changes = true,
                                    .highlight = true};

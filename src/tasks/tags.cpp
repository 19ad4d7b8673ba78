// TAGS (F6 of menu 1): a day's tag is a "TAGS" record with a label and a colour code.
// While TAGS runs each tagged day of the month has a small window over the first line
// of its cell, the cyan sub-menu lies over the menu line, and the arrow keys move the
// cursor within the month; F10 or F6 close them all and the busy bars show again.
// CUT and PASTE share the paste buffer with the event commands.
#include "tasks/tags.h"

#include <cstdio>
#include <cstring>

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/list.h"
#include "screen/message.h"
#include "screen/month.h"
#include "screen/submenu.h"
#include "tasks/common.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

constexpr int ATTR_LABEL = 0x3F; // bright white on cyan
constexpr int LABEL_MAX = 10;
constexpr int FIELD_FILL = 0xFF;
constexpr int NEW_BACKGROUND = 1; // blue
constexpr int NEW_TEXT = 7;       // light grey, shown bright
constexpr int COL_COLOUR_KEYS = 32;

const char mask_label[] = "AAAAAAAAAA";
static_assert(sizeof mask_label - 1 == LABEL_MAX);

// For the time TAGS runs: each day's tag window and whether the day's tag is shown.
wn_window *tag_win[32];
bool tag_shown[32];
wn_window *sub = nullptr;

wn_window *open_tag(int d, int attr) {
    tag_win[d] = wn_new(WN_NOBORDER, cell_row[d], cell_col[d], LABEL_MAX, 1, attr, attr);
    tag_shown[d] = true;
    return tag_win[d];
}

void close_tag(int d) {
    wn_close(tag_win[d]);
    tag_win[d] = nullptr;
    tag_shown[d] = false;
}

void show_tags() {
    for (int d = 1; d <= 31; ++d) {
        tag_win[d] = nullptr;
        tag_shown[d] = false;
        if (d > cal_month_days || is_blank(mon_tag_label[d]))
            continue;
        wn_printf(open_tag(d, tag_attr(mon_tag_color[d])), "%-.10s", mon_tag_label[d]);
    }
}

void close_tags() {
    for (int d = 31; d >= 1; --d)
        if (tag_shown[d])
            close_tag(d);
}

// After a failed write the windows show again what the store holds.
void show_stored() {
    close_tags();
    ent_load_month(2);
    show_tags();
}

// Entry e as the tag of day d from its table slots.
void tag_entry(int d, cal_entry *e) {
    char date[32];
    std::snprintf(date, sizeof date, "%4d%02d%02d", cal_year, cal_month, d);
    str_copy(e->date, sizeof e->date, date);
    str_copy(e->begin, sizeof e->begin, ENT_TAGS);
    str_copy(e->end, sizeof e->end, ENT_TAGS);
    str_copy(e->text, sizeof e->text, mon_tag_label[d]);
    str_copy(e->ext_file, sizeof e->ext_file, "              ");
    str_copy(e->color, sizeof e->color, mon_tag_color[d]);
}

// Appends day d's tag from the tables and commits it.
void tag_store(int d, const char *what) {
    tag_entry(d, &ent_cur);
    sub_change c;
    change_note(c, ent_write(0));
    mon_tag_recno[d] = ent_recno;
    if (!change_finish(c, what))
        show_stored();
}

// The label is typed in the new tag's window; F5 then steps its text colour down and
// F6 its background up until Enter. Esc only ends the label: the tag is written.
void tag_create(int d) {
    if (tag_shown[d])
        return;
    int background = NEW_BACKGROUND, text = NEW_TEXT;
    wn_window *w = open_tag(d, tag_colour(background, text));
    if (!w) {
        tag_shown[d] = false;
        return;
    }
    wn_sync(w, true);
    wn_fixcsr(w);
    char label[LABEL_MAX + 1];
    std::memset(label, ' ', LABEL_MAX);
    label[LABEL_MAX] = '\0';
    wn_field(w, 0, 0, "", mask_label, FIELD_FILL, tag_colour(background, text), label, "");
    scr_hide_cursor();
    std::snprintf(mon_tag_label[d], sizeof mon_tag_label[d], "%10s", label);

    wn_puts(sub, 0, COL_COLOUR_KEYS, "5       6");
    wn_putsa(sub, 0, COL_COLOUR_KEYS + 1, "TEXT  ", ATTR_LABEL);
    wn_putsa(sub, 0, COL_COLOUR_KEYS + 9, "BCKGND", ATTR_LABEL);
    // A quit request ends the choice too, so that a closed terminal still gets the tag
    // written.
    for (;;) {
        int key = kbd_read();
        if (key == KB_ENTER || plat_quit_flag)
            break;
        int scan = kb_scan(key);
        if (scan == SC_F5)
            text = text == 0 ? 7 : text - 1;
        else if (scan == SC_F6)
            background = background == 7 ? 0 : background + 1;
        else
            continue;
        wn_natrib(w, tag_colour(background, text));
    }
    wn_puts(sub, 0, COL_COLOUR_KEYS, "                       ");
    const char code[3] = {static_cast<char>('0' + background), static_cast<char>('0' + text), '\0'};
    str_copy(mon_tag_color[d], sizeof mon_tag_color[d], code);
    tag_store(d, "The tag");
}

void tag_cancel(int d) {
    if (!tag_shown[d])
        return;
    ent_recno = mon_tag_recno[d];
    sub_change c;
    change_note(c, ent_delete());
    std::memset(mon_tag_label[d], ' ', LABEL_MAX);
    mon_tag_label[d][LABEL_MAX] = '\0';
    close_tag(d);
    if (!change_finish(c, "The change"))
        show_stored();
}

void tag_cut(int d) {
    if (!tag_shown[d])
        return;
    cal_entry tag{};
    tag_entry(d, &tag);
    paste_from_entry(&tag);
}

// A tag from the paste buffer; an event there gives its purpose's first 10 characters
// (a shorter one stands at the right of the cell while TAGS runs).
// Before anything was cut or scheduled the buffer is empty and nothing is pasted.
void tag_paste(int d) {
    if (tag_shown[d] || paste_buf.begin[0] == '\0')
        return;
    // Stored as CREATE stores a label, 10 characters blank-padded: the reports count
    // on the width.
    std::snprintf(mon_tag_label[d], sizeof mon_tag_label[d], "%-10.10s", paste_buf.text);
    str_copy(mon_tag_color[d], sizeof mon_tag_color[d], paste_buf.color);
    wn_printf(open_tag(d, tag_attr(mon_tag_color[d])), "%10.10s", paste_buf.text);
    tag_store(d, "The tag");
}

// The cursor steps stay inside the month the tag windows describe.
void step(int scan) {
    bool moved = true;
    if (scan == SC_LEFT && cal_day > 1)
        cal_prev_day(1);
    else if (scan == SC_RIGHT && cal_day < cal_month_days)
        cal_next_day(1);
    else if (scan == SC_UP && cal_day > 7)
        cal_prev_week();
    else if (scan == SC_DOWN && cal_day + 7 <= cal_month_days)
        cal_next_week();
    else
        moved = false;
    if (!moved)
        kit_bell();
}

} // namespace

namespace {

const sub_key tag_keys[] = {
    {.key = 1, .label = "CREATE", .run = [] { tag_create(cal_day); }},
    {.key = 2, .label = "CANCEL", .run = [] { tag_cancel(cal_day); }},
    {.key = 3, .label = "CUT   ", .run = [] { tag_cut(cal_day); }},
    {.key = 4, .label = "PASTE ", .run = [] { tag_paste(cal_day); }},
    {.key = 10, .label = "EXIT", .run = nullptr},
};

// The arrow keys move the cursor within the month.
void tag_arrow(int scan) {
    if (scan == SC_LEFT || scan == SC_RIGHT || scan == SC_UP || scan == SC_DOWN)
        step(scan);
}

} // namespace

void cmd_tags() {
    ent_load_month(2);
    show_tags();
    sub_menu_run(
        {.keys = tag_keys,
         .count = sizeof tag_keys / sizeof tag_keys[0],
         .numbers = "1       2       3       4                                              10",
         .label_attr = ATTR_LABEL,
         .own_key = 6,
         .other = tag_arrow,
         .window = &sub});
    close_tags();
}

const cmd_entry cmd_tags_entry = {
    .scan = SC_F6, .menu = 1, .name = "TAGS", .exec = cmd_tags, .changes = true};

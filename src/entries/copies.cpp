// The field copies between the day's event tables, an entry and the paste buffer, in one
// place for CUT, PASTE, RESCHD, SCHEDL and TAGS.
#include "entries/entries.h"

#include "platform/text.h"

void ent_from_event(int i, cal_entry *e) {
    if (i < 0 || i >= EVT_MAX)
        return;
    str_copy(e->begin, sizeof e->begin, evt_begin[i]);
    str_copy(e->end, sizeof e->end, evt_end[i]);
    str_copy(e->text, sizeof e->text, evt_text[i]);
    str_copy(e->ext_file, sizeof e->ext_file, evt_ext[i]);
    str_copy(e->color, sizeof e->color, evt_color[i]);
}

void paste_from_entry(const cal_entry *e) {
    str_copy(paste_buf.begin, sizeof paste_buf.begin, e->begin);
    str_copy(paste_buf.end, sizeof paste_buf.end, e->end);
    str_copy(paste_buf.text, sizeof paste_buf.text, e->text);
    str_copy(paste_buf.ext_file, sizeof paste_buf.ext_file, e->ext_file);
    str_copy(paste_buf.color, sizeof paste_buf.color, e->color);
}

void paste_to_entry(cal_entry *e, const char *date) {
    str_copy(e->date, sizeof e->date, date);
    str_copy(e->begin, sizeof e->begin, paste_buf.begin);
    str_copy(e->end, sizeof e->end, paste_buf.end);
    str_copy(e->text, sizeof e->text, paste_buf.text);
    str_copy(e->ext_file, sizeof e->ext_file, paste_buf.ext_file);
    str_copy(e->color, sizeof e->color, paste_buf.color);
}

// Row 24 messages: written straight into video memory, as no window owns that row.
#include "screen/message.h"

#include "entries/entries.h"
#include "store/store.h"
#include "ui/kit.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int MSG_ROW = 24;
bool standing = false;

void put_row(const char *text, int attr) {
    bool ended = false;
    for (int c = 0; c < SCR_COLS; ++c) {
        if (!ended && !text[c])
            ended = true; // nothing past the terminator is read
        unsigned char ch = ended ? ' ' : static_cast<unsigned char>(text[c]);
        scr_put_cell(0, static_cast<std::uint16_t>(attr << 8 | ch), MSG_ROW, c);
    }
}

} // namespace

void msg_show(const char *text, int attr) {
    put_row(text, attr);
    standing = true;
}

void msg_store_failure(const char *what) {
    kit_bell();
    char text[SCR_COLS + 1];
    // DB_E_UNDO_FAILED: not even the undo went through; the next start recovers the files.
    std::snprintf(text, sizeof text, "%s was not saved: %s (error %u)%s", what,
                  ent_failure_reason(), static_cast<unsigned>(db_error),
                  db_error == DB_E_UNDO_FAILED ? "; restart ra3" : "");
    msg_show(text);
}

bool msg_read_failure() {
    if (ent_read_failure.code == 0)
        return false;
    char text[SCR_COLS + 1];
    ent_read_problem(text, sizeof text);
    msg_show(text);
    return true;
}

void msg_clear() {
    if (!standing)
        return;
    put_row("", attr_normal);
    standing = false;
}

bool msg_standing() {
    return standing;
}

// Text entry inside a kit window: wn_field, a masked one-line field edited in place,
// and wn_gets, a free line read at the window cursor through a character filter.
// Both read keys with kbd_read and write only through the kit's window output.
#include "ui/entry.h"

#include <cstring>

#include "ui/keys.h"
#include "ui/kit.h"

namespace {

// Longest mask handled; positions past it are left out of the field (no caller comes near).
constexpr int FIELD_MAX = 255;
constexpr int HELP_MAX = 80;
constexpr int HELP_ATTR = 0x70;

constexpr int CTRL_C = 0x03;
constexpr int CTRL_U = 0x15;
constexpr int CTRL_X = 0x18;
constexpr int CH_BACKSPACE = 0x08;
constexpr int CH_ENTER = 0x0D;
constexpr int CH_ESC = 0x1B;
constexpr int CH_DEL = 0x7F;

bool is_letter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
int to_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}
int to_lower(int c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Mask characters that make an input position; everything else is a literal.
bool is_input(char m) {
    switch (m) {
    case 'A':
    case 'a':
    case 'T':
    case 't':
    case 'U':
    case 'u':
    case 'L':
    case 'l':
    case '#':
    case 'F':
    case 'f':
        return true;
    default:
        return false;
    }
}

// One field being edited: where it stands, its mask, the working copy and the cursor.
struct field {
    wn_window *w;
    int row;
    int col; // window column of position 0
    const char *mask;
    int len;
    char fill;
    int attr;
    char work[FIELD_MAX + 1]; // one character per mask position, NUL after the last
    int pos;                  // 0 .. len; len is "after the last position"
    bool signed_or_digit;     // a digit or sign was typed
    bool decimal;             // a decimal point was typed
    bool error_shape;         // the cursor shows a refused key
};

void field_draw(field &f) {
    wn_putsa(f.w, f.row, f.col, f.work, f.attr);
}

void field_draw_at(field &f, int p) {
    const char one[2] = {f.work[p], '\0'};
    wn_putsa(f.w, f.row, f.col + p, one, f.attr);
}

void field_clear_flags(field &f) {
    f.signed_or_digit = false;
    f.decimal = false;
}

// Refused key: error cursor, the bell, and no typed-ahead keys acted on blindly.
void field_refuse(field &f) {
    scr_cursor_shape(CSR_ERROR);
    f.error_shape = true;
    kit_bell();
    kbd_flush();
}

void field_store(field &f, int c) {
    f.work[f.pos] = static_cast<char>(c);
    field_draw_at(f, f.pos);
    ++f.pos;
}

// The previous input position before p, or -1.
int field_prev_input(const field &f, int p) {
    for (int i = p - 1; i >= 0; --i)
        if (is_input(f.mask[i]))
            return i;
    return -1;
}

// "." in a numeric field: the digits typed so far in the run of input positions in front
// of the mask's "." are right-aligned against it, and the cursor goes past it. The "."
// may lie just behind the cursor, which passed over it after a full integer part.
bool field_point(field &f) {
    if (f.decimal)
        return false;
    int from = f.pos;
    while (from > 0 && !is_input(f.mask[from - 1]))
        --from;
    int dot = -1;
    for (int i = from; i < f.len; ++i)
        if (f.mask[i] == '.') {
            dot = i;
            break;
        }
    if (dot < 0)
        return false;
    int start = dot;
    while (start > 0 && is_input(f.mask[start - 1]))
        --start;
    char typed[FIELD_MAX];
    int n = 0;
    for (int i = start; i < dot && i < f.pos; ++i)
        if (f.work[i] != f.fill)
            typed[n++] = f.work[i];
    if (f.pos >= start) {
        for (int i = start; i < dot; ++i)
            f.work[i] = f.fill;
        std::memcpy(f.work + dot - n, typed, static_cast<std::size_t>(n));
    }
    f.decimal = true;
    f.pos = dot + 1;
    field_draw(f);
    return true;
}

// A numeric position: digits; one sign, and blanks, only before the first digit or sign.
bool field_numeric(field &f, int c) {
    if (is_digit(c)) {
        f.signed_or_digit = true;
        field_store(f, c);
        return true;
    }
    if (c == '+' || c == '-') {
        if (f.signed_or_digit)
            return false;
        f.signed_or_digit = true;
        field_store(f, c);
        return true;
    }
    if (c == ' ') {
        if (f.signed_or_digit)
            return false;
        field_store(f, static_cast<unsigned char>(f.fill));
        return true;
    }
    if (c == '.' && f.mask[f.pos] != '#')
        return field_point(f);
    return false;
}

// A typed character at the cursor; false when the position does not take it.
bool field_type(field &f, int c) {
    if (f.pos >= f.len)
        return false;
    switch (f.mask[f.pos]) {
    case 'A':
    case 'a':
        field_store(f, c);
        return true;
    case 'T':
    case 't':
        if (c < 0x20 || c > 0x7E)
            return false;
        field_store(f, c);
        return true;
    case 'U':
    case 'u':
        if (!is_letter(c))
            return false;
        field_store(f, to_upper(c));
        return true;
    case 'L':
    case 'l':
        if (!is_letter(c))
            return false;
        field_store(f, to_lower(c));
        return true;
    default:
        return field_numeric(f, c);
    }
}

// Del: the input characters after the cursor close up over it; the last one empties.
void field_delete(field &f) {
    if (f.pos >= f.len)
        return;
    int at = f.pos;
    for (int i = f.pos + 1; i < f.len; ++i) {
        if (!is_input(f.mask[i]))
            continue;
        f.work[at] = f.work[i];
        at = i;
    }
    f.work[at] = f.fill;
    field_draw(f);
}

// Ins: a blank at the cursor; the input characters from it on move right, the last is lost.
void field_insert(field &f) {
    if (f.pos >= f.len)
        return;
    int at = -1;
    for (int i = f.len - 1; i >= f.pos; --i) {
        if (!is_input(f.mask[i]))
            continue;
        if (at >= 0)
            f.work[at] = f.work[i];
        at = i;
    }
    f.work[f.pos] = ' ';
    field_draw(f);
}

// F1: the help line on the bottom row until a key is pressed.
void field_help(const char *help) {
    const int n = static_cast<int>(std::strlen(help));
    if (n == 0 || n > HELP_MAX)
        return;
    wn_window *h = wn_new(WN_NOBORDER, SCR_ROWS - 1, 0, n, 1, HELP_ATTR, HELP_ATTR);
    if (h == nullptr)
        return;
    wn_puts(h, 0, 0, help);
    kbd_read();
    wn_close(h);
}

// A control character typed as text (Ctrl and a letter, or one that comes as such): never
// stored in a field or line.
bool is_control(int c) {
    return c < 0x20 || c == CH_DEL;
}

// Ctrl-U, as in a shell: every input position back to the fill, the cursor at the start.
void field_empty(field &f) {
    for (int i = 0; i < f.len; ++i)
        if (is_input(f.mask[i]))
            f.work[i] = f.fill;
    f.pos = 0;
    field_clear_flags(f);
    field_draw(f);
}

// A field of digits only ends right-aligned: its typed characters close up against the end.
void field_align_right(field &f) {
    for (int i = 0; i < f.len; ++i)
        if (f.mask[i] != '#')
            return;
    int at = f.len;
    for (int i = f.len - 1; i >= 0; --i)
        if (f.work[i] != f.fill)
            f.work[--at] = f.work[i];
    while (at > 0)
        f.work[--at] = f.fill;
    field_draw(f);
}

} // namespace

namespace {

// The field's working copy: the mask's fixed characters, the fill in each input place,
// then the buffer's text over the input places.
void field_start(field &f, wn_window *w, int row, int col, const char *prompt, const char *mask,
                 int fill, int attr, const char *buffer) {
    f.w = w;
    f.row = row;
    f.col = col + static_cast<int>(std::strlen(prompt));
    f.mask = mask;
    while (f.len < FIELD_MAX && mask[f.len] != '\0')
        ++f.len;
    // A NUL fill would end the working copy early; such a field fills with blanks.
    f.fill = static_cast<char>((fill & 0xFF) != 0 ? fill : ' ');
    f.attr = attr;
    for (int i = 0; i < f.len; ++i)
        f.work[i] = is_input(mask[i]) ? f.fill : mask[i];
    f.work[f.len] = '\0';

    wn_puts(w, row, col, prompt);
    field_draw(f);
    if (buffer[0] != '\0') {
        for (int i = 0; i < f.len && buffer[i] != '\0'; ++i)
            if (is_input(mask[i]))
                f.work[i] = buffer[i] == ' ' ? f.fill : buffer[i];
        field_draw(f);
    }
}

// A key without a character: cursor movement, editing, help, or Up/Down (which end the
// field); the key that ends it, else 0.
int field_scan_key(field &f, int key, const char *help) {
    switch (kb_scan(key)) {
    case SC_F1:
        field_help(help);
        break;
    case SC_RIGHT:
        if (f.pos < f.len - 1)
            ++f.pos;
        break;
    case SC_LEFT: {
        const int p = field_prev_input(f, f.pos);
        if (p >= 0) {
            f.pos = p;
            if (p == 0)
                field_clear_flags(f);
        }
        break;
    }
    case SC_HOME:
        f.pos = 0;
        field_clear_flags(f);
        scr_cursor_shape(CSR_NORMAL);
        break;
    case SC_END:
        if (f.len > 0)
            f.pos = f.len - 1;
        break;
    case SC_DEL:
        field_delete(f);
        break;
    case SC_INS:
        field_insert(f);
        break;
    case SC_UP:
        return KB_UP;
    case SC_DOWN:
        return KB_DOWN;
    default:
        break;
    }
    return 0;
}

// One key in the field; the key that ends it, else 0.
int field_key(field &f, int key, const char *help) {
    if (key == KB_ENTER)
        return CH_ENTER;
    if (key == KB_ESC)
        return CH_ESC;
    if (key == KB_TAB || key == KB_SHIFT_TAB)
        return key;
    if (key == KB_BACKSPACE) {
        const int p = field_prev_input(f, f.pos);
        if (p >= 0) {
            f.pos = p;
            f.work[p] = f.fill;
            field_draw_at(f, p);
            if (p == 0)
                field_clear_flags(f);
        }
        return 0;
    }
    if ((key & 0xFF) != 0) {
        const int c = key & 0xFF;
        if (c == CTRL_U)
            field_empty(f);
        else if (is_control(c) || !field_type(f, c))
            field_refuse(f);
        return 0;
    }
    return field_scan_key(f, key, help);
}

} // namespace

int wn_field(wn_window *w, int row, int col, const char *prompt, const char *mask, int fill,
             int attr, char *buffer, const char *help) {
    if (!wn_valid(w) || mask == nullptr || buffer == nullptr)
        return 0;
    if (prompt == nullptr)
        prompt = "";
    if (help == nullptr)
        help = "";

    const bool was_synced = wn_synced(w);
    const int was_entry = kbd_entry(KBD_FIELD);
    int csr_row = 0;
    int csr_col = 0;
    scr_get_cursor(&csr_row, &csr_col);
    wn_sync(w, true);

    field f{};
    field_start(f, w, row, col, prompt, mask, fill, attr, buffer);
    scr_cursor_shape(CSR_NORMAL);

    int result = 0;
    while (result == 0) {
        while (f.pos < f.len && !is_input(mask[f.pos]))
            ++f.pos;
        wn_locate(w, f.row, f.col + f.pos);
        wn_fixcsr(w);
        const int key = kbd_read();
        if (f.error_shape) {
            scr_cursor_shape(CSR_NORMAL);
            f.error_shape = false;
        }
        result = field_key(f, key, help);
    }

    field_align_right(f);
    for (int i = 0; i < f.len; ++i)
        buffer[i] = f.work[i] == f.fill ? ' ' : f.work[i];
    buffer[f.len] = '\0';

    wn_sync(w, was_synced);
    kbd_entry(was_entry);
    scr_set_cursor(csr_row, csr_col);
    scr_cursor_shape(CSR_NORMAL);
    return result;
}

namespace {

// The character as the mode takes it, or -1 when the mode refuses it.
int gets_accept(int mode, const char *set, int c) {
    switch (mode) {
    case GETS_ANY:
        return c >= 0x20 ? c : -1;
    case GETS_SIGNED:
        return is_digit(c) || c == '+' || c == '-' ? c : -1;
    case GETS_NUMBER:
        return is_digit(c) || c == '+' || c == '-' || c == '.' ? c : -1;
    case GETS_LETTERS:
        return is_letter(c) ? c : -1;
    case GETS_UPPER:
        return is_letter(c) ? to_upper(c) : -1;
    case GETS_SET:
        return set != nullptr && std::strchr(set, c) != nullptr ? c : -1;
    default:
        return -1;
    }
}

// Back, blank, back: the last echoed character leaves the screen.
void gets_unshow(wn_window *w) {
    const int r = wn_cur_row(w);
    const int c = wn_cur_col(w) - 1;
    wn_locate(w, r, c);
    wn_printf(w, " ");
    wn_locate(w, r, c);
}

} // namespace

char *wn_gets(wn_window *w, char *buffer, int limit, int mode, const char *set) {
    if (!wn_valid(w) || buffer == nullptr)
        return nullptr;
    if (limit < 0)
        limit = 0;
    int len = 0;   // characters in the buffer
    int shown = 0; // of them, those echoed; the rest lie past the window's last column
    buffer[0] = '\0';
    const int was_entry = kbd_entry(KBD_LINE);
    for (;;) {
        const int key = kbd_read();
        // The whole character byte: code page 437 letters beyond ASCII are kept as typed.
        int c = key & 0xFF;
        if ((key & 0xFF) == 0) {
            if (kb_scan(key) != SC_DEL)
                continue;
            c = CH_BACKSPACE;
        }
        if (c == CH_ENTER || c == CH_ESC) {
            wn_printf(w, "\r\n");
            kbd_entry(was_entry);
            return buffer;
        }
        if (c == CH_BACKSPACE || c == CH_DEL) {
            // Hidden characters go with the last shown one, so that the buffer never
            // holds text the user cannot see past what the screen shows.
            if (shown > 0) {
                gets_unshow(w);
                len = --shown;
                buffer[len] = '\0';
            }
            continue;
        }
        if (c == CTRL_X || c == CTRL_U || c == CTRL_C) {
            while (shown > 0) {
                gets_unshow(w);
                --shown;
            }
            len = 0;
            buffer[0] = '\0';
            continue;
        }
        if (is_control(c)) {
            wn_printf(w, "\a");
            continue;
        }
        c = gets_accept(mode, set, c);
        if (c < 0 || len >= limit) {
            wn_printf(w, "\a");
            continue;
        }
        buffer[len++] = static_cast<char>(c);
        buffer[len] = '\0';
        if (shown == len - 1 && wn_cur_col(w) < wn_width(w)) {
            wn_printf(w, "%c", c);
            ++shown;
        }
    }
}

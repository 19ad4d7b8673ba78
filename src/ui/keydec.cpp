// The terminal key decoder: a small state machine over the bytes a terminal sends.
// Escape sequences are collected whole (CSI: ESC [ parameters final; SS3: ESC O final;
// the Linux console's ESC [ [ letter) and then looked up: first in the sequences the
// driver took from terminfo, then among the built-in forms. ESC before anything else
// is Alt. Characters are decoded from UTF-8 (or the single-byte character set) and
// stored as code page 437, or reported as a character the code page lacks.
#include "ui/keydec.h"

#include <cstring>

#include "ui/cp437.h"
#include "ui/keys.h"

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr int SEQ_MAX = 32; // longer sequences are no key; they are dropped whole
constexpr int EXTRA_MAX = 48;
constexpr int EXTRA_LEN = 16;
constexpr char PASTE_END[] = "\x1b[201~";
constexpr int PASTE_END_LEN = 6;
constexpr int PASTE_START_PARAM = 200;
constexpr int PASTE_END_PARAM = 201;

// The keys that come as escape sequences, with their plain, shifted and Ctrl BIOS codes.
enum named_key {
    NK_UP,
    NK_DOWN,
    NK_RIGHT,
    NK_LEFT,
    NK_HOME,
    NK_END,
    NK_PGUP,
    NK_PGDN,
    NK_INS,
    NK_DEL,
    NK_CENTRE,
    NK_F1,
    NK_F2,
    NK_F3,
    NK_F4,
    NK_F5,
    NK_F6,
    NK_F7,
    NK_F8,
    NK_F9,
    NK_F10,
    NK_F11,
    NK_F12,
    NK_NONE,
};

struct bios_codes {
    int plain, shift, ctrl;
};
// Shifted grey keys give their plain codes, as on a PC keyboard.
constexpr bios_codes named_codes[NK_NONE] = {
    {KB_UP, KB_UP, 0x8D00},
    {KB_DOWN, KB_DOWN, 0x9100},
    {KB_RIGHT, KB_RIGHT, 0x7400},
    {KB_LEFT, KB_LEFT, 0x7300},
    {KB_HOME, KB_HOME, 0x7700},
    {KB_END, KB_END, 0x7500},
    {KB_PGUP, KB_PGUP, 0x8400},
    {KB_PGDN, KB_PGDN, 0x7600},
    {KB_INS, KB_INS, 0x9200},
    {KB_DEL, KB_DEL, 0x9300},
    {KB_PAD_CENTRE, KB_PAD_CENTRE, 0x8F00},
    {KB_F1, KB_SHIFT_F1, 0x5E00},
    {KB_F2, KB_SHIFT_F1 + 0x100, 0x5F00},
    {KB_F3, KB_SHIFT_F1 + 0x200, 0x6000},
    {KB_F4, KB_SHIFT_F1 + 0x300, 0x6100},
    {KB_F5, KB_SHIFT_F1 + 0x400, 0x6200},
    {KB_F6, KB_SHIFT_F1 + 0x500, 0x6300},
    {KB_F7, KB_SHIFT_F1 + 0x600, 0x6400},
    {KB_F8, KB_SHIFT_F1 + 0x700, 0x6500},
    {KB_F9, KB_SHIFT_F1 + 0x800, 0x6600},
    {KB_F10, KB_SHIFT_F1 + 0x900, 0x6700},
    {0x8500, 0x8700, 0x8900}, // F11
    {0x8600, 0x8800, 0x8A00}, // F12
};

// ESC [ n ~ : the VT220 editing and function keys (7 and 8 are rxvt's Home and End).
named_key tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return NK_HOME;
    case 2:
        return NK_INS;
    case 3:
        return NK_DEL;
    case 4:
    case 8:
        return NK_END;
    case 5:
        return NK_PGUP;
    case 6:
        return NK_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return static_cast<named_key>(NK_F1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return static_cast<named_key>(NK_F6 + n - 17);
    case 23:
        return NK_F11;
    case 24:
        return NK_F12;
    default:
        return NK_NONE;
    }
}

// The final letter of CSI or SS3 forms of the cursor keys, Home/End and F1-F4.
named_key letter_key(unsigned char c) {
    switch (c) {
    case 'A':
        return NK_UP;
    case 'B':
        return NK_DOWN;
    case 'C':
        return NK_RIGHT;
    case 'D':
        return NK_LEFT;
    case 'H':
        return NK_HOME;
    case 'F':
        return NK_END;
    case 'E':
        return NK_CENTRE;
    case 'P':
        return NK_F1;
    case 'Q':
        return NK_F2;
    case 'R':
        return NK_F3;
    case 'S':
        return NK_F4;
    default:
        return NK_NONE;
    }
}

// The keypad in application mode, ESC O and a letter: the key's NumLock-on code.
int keypad_key(unsigned char c) {
    switch (c) {
    case 'M':
        return KB_ENTER;
    case 'j':
        return KB_PAD_STAR;
    case 'k':
        return KB_PAD_PLUS;
    case 'l':
        return kb_from_char(',');
    case 'm':
        return KB_PAD_MINUS;
    case 'n':
        return KB_PAD_POINT;
    case 'o':
        return KB_PAD_SLASH;
    case 'X':
        return kb_from_char('=');
    case 'p':
        return KB_PAD_0;
    case 'q':
        return KB_PAD_1;
    case 'r':
        return KB_PAD_2;
    case 's':
        return KB_PAD_3;
    case 't':
        return KB_PAD_4;
    case 'u':
        return KB_PAD_5;
    case 'v':
        return KB_PAD_6;
    case 'w':
        return KB_PAD_7;
    case 'x':
        return KB_PAD_8;
    case 'y':
        return KB_PAD_9;
    default:
        return -1;
    }
}

// xterm's modifier parameter: 1 + (1 shift, 2 Alt, 4 Ctrl, 8 Meta).
constexpr int MOD_SHIFT = 1;
constexpr int MOD_ALT = 2;
constexpr int MOD_CTRL = 4;
constexpr int MOD_META = 8;

// The BIOS code of a named key with the modifier bits; every Alt key is one code.
int with_mods(named_key k, int mods) {
    if (k == NK_NONE)
        return -1;
    if (mods & (MOD_ALT | MOD_META))
        return KB_ALT;
    if (mods & MOD_CTRL)
        return named_codes[k].ctrl;
    if (mods & MOD_SHIFT)
        return named_codes[k].shift;
    return named_codes[k].plain;
}

enum class state { ground, esc, csi, ss3, console_fn };

struct extra_seq {
    unsigned char bytes[EXTRA_LEN];
    int len;
    int key;
};

struct decoder {
    state st = state::ground;
    unsigned char seq[SEQ_MAX]; // the escape sequence so far, ESC included
    int seq_len = 0;
    bool alt = false;     // ESC came before the character being decoded
    char32_t partial = 0; // a UTF-8 character being collected
    int partial_left = 0; // its continuation bytes still to come
    bool pasting = false; // inside ESC [200~ .. ESC [201~
    int end_matched = 0;  // bytes of the paste's end mark seen
    bool utf8 = true;
    char32_t (*single)(unsigned char) = nullptr;
};

decoder dec;
extra_seq extras[EXTRA_MAX];
int extra_count = 0;

struct out_keys {
    int *keys;
    int n = 0;
    void push(int k) {
        if (n < KEYDEC_OUT)
            keys[n++] = k;
    }
};

// A key that stands for a character: Alt swallows it, a paste marks it.
void emit(out_keys &out, int key) {
    if (dec.alt) {
        dec.alt = false;
        out.push(KB_ALT);
        return;
    }
    out.push(dec.pasting ? key | KB_PASTED : key);
}

void emit_char(out_keys &out, char32_t c) {
    int b = cp437_typed(c);
    emit(out, b < 0 ? KB_NOCHAR : kb_from_char(b));
}

// The parameters of a CSI sequence: up to four numbers separated by ';' (an empty one is
// 0). False when the sequence holds anything else (private markers, intermediates).
bool csi_params(int *p, int *count) {
    *count = 0;
    int value = 0;
    bool any = false;
    for (int i = 2; i < dec.seq_len - 1; ++i) {
        unsigned char c = dec.seq[i];
        if (c >= '0' && c <= '9') {
            if (value < 10000)
                value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (*count < 4)
                p[(*count)++] = value;
            value = 0;
            any = true;
        } else {
            return false;
        }
    }
    if (any && *count < 4)
        p[(*count)++] = value;
    return true;
}

int extra_key() {
    for (int i = 0; i < extra_count; ++i)
        if (extras[i].len == dec.seq_len &&
            std::memcmp(extras[i].bytes, dec.seq, static_cast<std::size_t>(dec.seq_len)) == 0)
            return extras[i].key;
    return -1;
}

int csi_key() {
    int p[4] = {0, 0, 0, 0};
    int count = 0;
    if (!csi_params(p, &count))
        return -1;
    const unsigned char final = dec.seq[dec.seq_len - 1];
    const int mods = count >= 2 && p[1] > 0 ? p[1] - 1 : 0;
    switch (final) {
    case '~':
        if (p[0] == PASTE_START_PARAM) {
            dec.pasting = true;
            dec.end_matched = 0;
            return -1;
        }
        return with_mods(tilde_key(p[0]), mods);
    case '$': // rxvt: Shift, Ctrl and both on the editing and function keys
        return with_mods(tilde_key(p[0]), MOD_SHIFT);
    case '^':
    case '@':
        return with_mods(tilde_key(p[0]), MOD_CTRL);
    case 'Z':
        return mods & (MOD_ALT | MOD_META) ? KB_ALT : KB_SHIFT_TAB;
    case 'a': // rxvt: Shift with the cursor keys
    case 'b':
    case 'c':
    case 'd':
        return with_mods(letter_key(static_cast<unsigned char>(final - 'a' + 'A')), MOD_SHIFT);
    default:
        return with_mods(letter_key(final), mods);
    }
}

int ss3_key() {
    const unsigned char final = dec.seq[dec.seq_len - 1];
    int mods = 0;
    if (dec.seq_len > 3 && dec.seq[2] >= '2' && dec.seq[2] <= '9')
        mods = dec.seq[2] - '1';
    if (final >= 'a' && final <= 'd') // rxvt: Ctrl with the cursor keys
        return with_mods(letter_key(static_cast<unsigned char>(final - 'a' + 'A')), MOD_CTRL);
    int pad = keypad_key(final);
    if (pad >= 0)
        return mods & (MOD_ALT | MOD_META) ? KB_ALT : pad;
    return with_mods(letter_key(final), mods);
}

// A whole escape sequence: its key, or none for one that names no key.
void finish_sequence(out_keys &out) {
    int key = extra_key();
    if (key < 0) {
        switch (dec.st) {
        case state::csi:
            key = csi_key();
            break;
        case state::ss3:
            key = ss3_key();
            break;
        case state::console_fn: {
            const unsigned char c = dec.seq[dec.seq_len - 1];
            key = c >= 'A' && c <= 'E' ? named_codes[NK_F1 + (c - 'A')].plain : -1;
            break;
        }
        default:
            break;
        }
    }
    dec.st = state::ground;
    dec.seq_len = 0;
    if (key >= 0)
        out.push(key);
}

void seq_add(unsigned char b) {
    if (dec.seq_len < SEQ_MAX)
        dec.seq[dec.seq_len++] = b;
}

// A character byte outside escape sequences; in a paste control characters are dropped.
void ground_byte(unsigned char b, out_keys &out) {
    if (dec.partial_left > 0) {
        dec.partial = (dec.partial << 6) | (b & 0x3F);
        if (--dec.partial_left == 0)
            emit_char(out, dec.partial);
        return;
    }
    if (b < 0x20 || b == 0x7F) {
        if (!dec.pasting)
            emit(out, kb_from_char(b));
        return;
    }
    if (b < 0x80) {
        emit_char(out, b);
    } else if (!dec.utf8) {
        char32_t c = dec.single ? dec.single(b) : b;
        if (c == 0)
            emit(out, KB_NOCHAR);
        else
            emit_char(out, c);
    } else if (b >= 0xC2 && b <= 0xDF) {
        dec.partial = b & 0x1F;
        dec.partial_left = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        dec.partial = b & 0x0F;
        dec.partial_left = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        dec.partial = b & 0x07;
        dec.partial_left = 3;
    } else {
        emit(out, KB_NOCHAR);
    }
}

// Inside a paste: everything is text up to the end mark ESC [201~; other escapes and
// control characters are dropped.
void paste_byte(unsigned char b, out_keys &out) {
    if (dec.end_matched > 0 || b == ESC) {
        if (b == static_cast<unsigned char>(PASTE_END[dec.end_matched])) {
            if (++dec.end_matched == PASTE_END_LEN) {
                dec.pasting = false;
                dec.end_matched = 0;
                dec.partial_left = 0;
            }
            return;
        }
        dec.end_matched = b == ESC ? 1 : 0;
        if (b == ESC)
            return;
    }
    ground_byte(b, out);
}

void feed(unsigned char b, out_keys &out) {
    if (dec.partial_left > 0 && (b & 0xC0) != 0x80) {
        dec.partial_left = 0;
        emit(out, KB_NOCHAR); // a character cut short; b starts afresh
    }
    if (dec.pasting) {
        paste_byte(b, out);
        return;
    }
    switch (dec.st) {
    case state::ground:
        if (b == ESC) {
            dec.st = state::esc;
            dec.seq_len = 0;
            seq_add(b);
            return;
        }
        ground_byte(b, out);
        return;
    case state::esc:
        if (b == '[' || b == 'O') {
            dec.st = b == '[' ? state::csi : state::ss3;
            seq_add(b);
        } else if (b == ESC) {
            out.push(KB_ESC); // Esc twice: the first is Esc, the second may start a key
        } else {
            dec.st = state::ground;
            dec.seq_len = 0;
            dec.alt = true;
            ground_byte(b, out);
        }
        return;
    case state::csi:
        if (dec.seq_len == 2 && b == '[') {
            dec.st = state::console_fn;
            seq_add(b);
            return;
        }
        // rxvt ends its Shift forms of the editing and function keys with '$', which
        // elsewhere is an intermediate byte: after a number it is the final one.
        if (b == '$' && dec.seq[dec.seq_len - 1] >= '0' && dec.seq[dec.seq_len - 1] <= '9') {
            seq_add(b);
            finish_sequence(out);
            return;
        }
        if (b >= 0x20 && b <= 0x3F) {
            seq_add(b);
            return;
        }
        break;
    case state::ss3:
        if (b >= '0' && b <= '9' && dec.seq_len == 2) {
            seq_add(b);
            return;
        }
        break;
    case state::console_fn:
        break;
    }
    // A sequence in progress: a final byte ends it; anything else abandons it.
    if (b >= 0x40 && b <= 0x7E && dec.seq_len < SEQ_MAX) {
        seq_add(b);
        finish_sequence(out);
        return;
    }
    const bool final = b >= 0x40 && b <= 0x7E;
    dec.st = state::ground;
    dec.seq_len = 0;
    if (!final)
        feed(b, out);
}

} // namespace

void keydec_reset() {
    const bool utf8 = dec.utf8;
    char32_t (*single)(unsigned char) = dec.single;
    dec = decoder{};
    dec.utf8 = utf8;
    dec.single = single;
}

void keydec_charset(bool utf8, char32_t (*single)(unsigned char)) {
    dec.utf8 = utf8;
    dec.single = single;
}

bool keydec_define(const char *seq, int key) {
    if (seq == nullptr || static_cast<unsigned char>(seq[0]) != ESC)
        return false;
    const std::size_t len = std::strlen(seq);
    if (len < 2 || len > EXTRA_LEN)
        return false;
    extra_seq *slot = nullptr;
    for (int i = 0; i < extra_count; ++i)
        if (extras[i].len == static_cast<int>(len) && std::memcmp(extras[i].bytes, seq, len) == 0)
            slot = &extras[i];
    if (slot == nullptr) {
        if (extra_count >= EXTRA_MAX)
            return false;
        slot = &extras[extra_count++];
    }
    std::memcpy(slot->bytes, seq, len);
    slot->len = static_cast<int>(len);
    slot->key = key;
    return true;
}

int keydec_feed(unsigned char b, int out[KEYDEC_OUT]) {
    out_keys o{out};
    feed(b, o);
    return o.n;
}

int keydec_idle(int idle_ms, int out[KEYDEC_OUT]) {
    out_keys o{out};
    if (dec.pasting) {
        // A paste whose end mark never came: what follows is typed again.
        if (idle_ms >= KEYDEC_PASTE_IDLE) {
            dec.pasting = false;
            dec.end_matched = 0;
            dec.partial_left = 0;
        }
        return 0;
    }
    if (idle_ms < KEYDEC_ESC_DELAY)
        return 0;
    if (dec.partial_left > 0) {
        dec.partial_left = 0;
        emit(o, KB_NOCHAR);
    }
    switch (dec.st) {
    case state::ground:
        break;
    case state::esc:
        o.push(KB_ESC);
        break;
    default:
        // ESC [ or ESC O alone is Alt with that key; a longer part names no key.
        if (dec.seq_len == 2)
            o.push(KB_ALT);
        break;
    }
    dec.st = state::ground;
    dec.seq_len = 0;
    dec.alt = false;
    return o.n;
}

int keydec_wait_ms() {
    if (dec.pasting)
        return KEYDEC_PASTE_IDLE;
    if (dec.st != state::ground || dec.partial_left > 0)
        return KEYDEC_ESC_DELAY;
    return -1;
}

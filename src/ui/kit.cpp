// The window kit: video memory, windows that save what lies beneath them, the window
// stack and the hardware cursor. Windows and snapshots come from fixed pools; the
// screen is the truth and a lifted window keeps its image in its save-under buffer
// (lifting and placing are the same cell swap). Drivers are in headless.cpp and
// term_curses.cpp.
#include "ui/kit.h"

#include "platform/platform.h"
#include "ui/driver.h"
#include "ui/keys.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Each cell holds the attribute in its high byte and the character in its low byte. Windows draw
// straight into this array, and kit_present hands it to the driver.
std::uint16_t scr_cells[SCR_ROWS][SCR_COLS];

namespace {

constexpr int WN_MAX = 48;   // open windows at once
constexpr int SNAP_MAX = 16; // snapshots held at once
// A space (0x20) with attribute 0x07.
constexpr std::uint16_t BLANK = 0x0720;

// Code page 437 double-line box characters.
constexpr int BOX_TL = 0xC9, BOX_TR = 0xBB, BOX_BL = 0xC8, BOX_BR = 0xBC;
constexpr int BOX_H = 0xCD, BOX_V = 0xBA;

// Screen coordinates, not window ones. A position outside the screen means the cursor is hidden.
struct cursor_state {
    int row, col, shape;
};

} // namespace

// Every open window is in the stack exactly once: wn_new pushes it, wn_close takes it out, and
// kit_reset empties both. The under buffer is packed, outer_width cells to a row, so the size and
// border must not change while the window is open.
struct wn_window {
    bool open;
    bool border;
    int row, col;      // top-left corner of the whole rectangle, border included
    int width, height; // interior
    int attr, battr;
    int cur_row, cur_col;
    // While set, output and wn_locate pull the hardware cursor to this window's cursor.
    bool sync;
    cursor_state csr_at_open;
    // Cells beneath the rectangle while the window is shown; its image while lifted.
    std::uint16_t under[SCR_ROWS * SCR_COLS];
};

struct wn_snapshot {
    bool used;
    int row, col, width, height;
    cursor_state csr;
    std::uint16_t cells[SCR_ROWS * SCR_COLS];
};

namespace {

wn_window pool[WN_MAX];
wn_snapshot snaps[SNAP_MAX];
wn_window *stack[WN_MAX]; // bottom first
int stack_count = 0;
int next_slot = 0; // round robin, so a stale handle is unlikely to name a new window
// Zero is off; n makes the nth wn_new call from now return null.
int fail_alloc_countdown = 0;
cursor_state hw = {0, 0, CSR_NORMAL};
const kit_driver *driver = &headless_driver;
int entry_kind = KBD_KEYS;
bool paste_refused = false; // the bell rang for the paste being dropped

int outer_width(const wn_window *w) {
    return w->width + (w->border ? 2 : 0);
}
int outer_height(const wn_window *w) {
    return w->height + (w->border ? 2 : 0);
}
int inner_row(const wn_window *w) {
    return w->row + (w->border ? 1 : 0);
}
int inner_col(const wn_window *w) {
    return w->col + (w->border ? 1 : 0);
}

bool rect_on_screen(int row, int col, int width, int height) {
    return width >= 1 && height >= 1 && row >= 0 && col >= 0 && row + height <= SCR_ROWS &&
           col + width <= SCR_COLS;
}

// Exchange the window's buffer with the screen under its rectangle: shows a lifted
// window again, or lifts a shown one.
void swap_under(wn_window *w) {
    // The swap is its own inverse. Calling it twice at one position leaves the screen as it was,
    // so each caller must know whether the window is shown or lifted.
    int ow = outer_width(w), oh = outer_height(w);
    std::uint16_t *p = w->under;
    for (int r = 0; r < oh; ++r)
        for (int c = 0; c < ow; ++c, ++p) {
            std::uint16_t t = scr_cells[w->row + r][w->col + c];
            scr_cells[w->row + r][w->col + c] = *p;
            *p = t;
        }
}

int stack_index(const wn_window *w) {
    for (int i = 0; i < stack_count; ++i)
        if (stack[i] == w)
            return i;
    return -1;
}

// Rectangles are half-open and include borders, so windows that only touch do not overlap. A
// window at column 10, 5 wide, covers 10 to 14; against one at column 15 the test 15 < 10 + 5
// fails.
bool overlaps(const wn_window *a, const wn_window *b) {
    return a->row < b->row + outer_height(b) && b->row < a->row + outer_height(a) &&
           a->col < b->col + outer_width(b) && b->col < a->col + outer_width(a);
}

// Lift the windows above index i (top first) and the window at i itself.
void lift_from(int i) {
    // The order matters: a window's buffer holds the screen as it was when the window was placed,
    // lower windows included. Lifting a lower one first would take cells of the window above it
    // into its image.
    for (int k = stack_count - 1; k >= i; --k)
        swap_under(stack[k]);
}

// Take the window at index i out of the stack after lift_from(i): the windows that
// were above it are shown again in their order.
void unstack(int i) {
    wn_window *w = stack[i];
    // Going upwards, each window saves afresh what now lies beneath it, this time without w.
    for (int k = i + 1; k < stack_count; ++k) {
        swap_under(stack[k]);
        stack[k - 1] = stack[k];
    }
    // The lifted window is parked just past the new end, its image still in its buffer. The caller
    // either places it again and pushes it, or lets it go.
    stack[stack_count - 1] = w;
    --stack_count;
}

// Bring w to the front when a window above it overlaps it.
void front(wn_window *w) {
    int i = stack_index(w);
    if (i < 0 || i == stack_count - 1)
        return;
    // With no overlapping window above, all cells of w are already on the screen and can be
    // written directly. The stack order then stays as it is, so it does not show which window was
    // used last.
    bool covered = false;
    for (int k = i + 1; k < stack_count && !covered; ++k)
        covered = overlaps(w, stack[k]);
    if (!covered)
        return;
    lift_from(i);
    unstack(i);
    swap_under(w);
    stack[stack_count++] = w;
}

// Cells off the screen are dropped without notice. Attribute 0x1F with character 0x41 is stored as
// 0x1F41; the masks keep a wide or negative value from spilling into the other byte.
void put_cell(int row, int col, int ch, int attr) {
    if (row >= 0 && row < SCR_ROWS && col >= 0 && col < SCR_COLS)
        scr_cells[row][col] = static_cast<std::uint16_t>(((attr & 0xFF) << 8) | (ch & 0xFF));
}

// The clamp is to the screen, not to the interior: a cursor column equal to the width lands on the
// right border, and one far past it stops at the last screen column.
void follow_cursor(const wn_window *w) {
    int r = inner_row(w) + w->cur_row;
    int c = inner_col(w) + w->cur_col;
    if (r >= SCR_ROWS)
        r = SCR_ROWS - 1;
    if (c >= SCR_COLS)
        c = SCR_COLS - 1;
    hw.row = r;
    hw.col = c;
}

void after_output(const wn_window *w) {
    if (w->sync)
        follow_cursor(w);
}

void blank_row(wn_window *w, int row) {
    for (int c = 0; c < w->width; ++c)
        put_cell(inner_row(w) + row, inner_col(w) + c, ' ', w->attr);
}

// Reads and writes the screen without a bounds check, so both rows must lie in the interior and
// the window must already be in front.
void copy_row(wn_window *w, int to, int from) {
    int r0 = inner_row(w), c0 = inner_col(w);
    for (int c = 0; c < w->width; ++c)
        scr_cells[r0 + to][c0 + c] = scr_cells[r0 + from][c0 + c];
}

void draw_top_border(wn_window *w) {
    int ow = outer_width(w);
    put_cell(w->row, w->col, BOX_TL, w->battr);
    for (int c = 1; c < ow - 1; ++c)
        put_cell(w->row, w->col + c, BOX_H, w->battr);
    put_cell(w->row, w->col + ow - 1, BOX_TR, w->battr);
}

void draw_border(wn_window *w) {
    int ow = outer_width(w), oh = outer_height(w);
    draw_top_border(w);
    for (int r = 1; r < oh - 1; ++r) {
        put_cell(w->row + r, w->col, BOX_V, w->battr);
        put_cell(w->row + r, w->col + ow - 1, BOX_V, w->battr);
    }
    int b = w->row + oh - 1;
    put_cell(b, w->col, BOX_BL, w->battr);
    for (int c = 1; c < ow - 1; ++c)
        put_cell(b, w->col + c, BOX_H, w->battr);
    put_cell(b, w->col + ow - 1, BOX_BR, w->battr);
}

void puts_at(wn_window *w, int row, int col, const char *text, int attr) {
    int sr = inner_row(w) + row;
    // With a border, the row must be in the interior, or text would overwrite the frame. Without
    // one, only the screen limits it, so a row outside the window's height is still drawn.
    if (w->border ? (row < 0 || row >= w->height) : (sr < 0 || sr >= SCR_ROWS))
        return;
    // A negative column cuts the text on the left: "abcd" at column -2 shows "cd" from column 0.
    for (int c = col; *text != '\0' && c < w->width; ++c, ++text)
        if (c >= 0)
            put_cell(sr, inner_col(w) + c, static_cast<unsigned char>(*text), attr);
}

void scroll_up(wn_window *w) {
    // Copying from the top down reads each row before it is overwritten. In a window one row high
    // nothing is copied and the row is just blanked.
    for (int r = 0; r + 1 < w->height; ++r)
        copy_row(w, r, r + 1);
    blank_row(w, w->height - 1);
}

// Column counts past the right edge stop growing here; the cursor is off the
// interior either way.
constexpr int CUR_COL_LIMIT = 1000;

} // namespace

void kit_set_driver(const kit_driver *d) {
    driver = d != nullptr ? d : &headless_driver;
}
const kit_driver *kit_get_driver() {
    return driver;
}

bool wn_valid(const wn_window *w) {
    // The handle is checked as a number and not followed, so null or a foreign pointer just gives
    // false. The remainder test rejects addresses inside a pool entry.
    auto p = reinterpret_cast<std::uintptr_t>(w);
    auto lo = reinterpret_cast<std::uintptr_t>(&pool[0]);
    auto hi = reinterpret_cast<std::uintptr_t>(&pool[WN_MAX]);
    if (p < lo || p >= hi || (p - lo) % sizeof(wn_window) != 0)
        return false;
    return pool[(p - lo) / sizeof(wn_window)].open;
}

wn_window *wn_new(int page, int row, int col, int width, int height, int attr, int battr) {
    // Counted before the arguments are checked, so calls that would fail anyway count too. From 2,
    // the first call goes on, the second returns null, and later calls are unaffected.
    if (fail_alloc_countdown > 0 && --fail_alloc_countdown == 0)
        return nullptr;
    // The page number serves only to choose the border.
    bool border = page < WN_NOBORDER;
    int b = border ? 2 : 0;
    // The interior is tested by itself because the border would hide a bad size: width 0 plus 2
    // passes rect_on_screen.
    if (width < 1 || height < 1 || !rect_on_screen(row, col, width + b, height + b))
        return nullptr;
    wn_window *w = nullptr;
    for (int k = 0; k < WN_MAX && w == nullptr; ++k) {
        int slot = (next_slot + k) % WN_MAX;
        if (!pool[slot].open) {
            w = &pool[slot];
            next_slot = (slot + 1) % WN_MAX;
        }
    }
    if (w == nullptr || stack_count >= WN_MAX)
        return nullptr;
    w->open = true;
    w->border = border;
    w->row = row;
    w->col = col;
    w->width = width;
    w->height = height;
    w->attr = attr & 0xFF;
    w->battr = battr & 0xFF;
    w->cur_row = 0;
    w->cur_col = 0;
    w->sync = false;
    // Taken before the window has any output, so that wn_close can put the cursor back.
    w->csr_at_open = hw;
    int ow = outer_width(w), oh = outer_height(w);
    // The cells beneath must be saved before the border and the blank interior are drawn over
    // them.
    std::uint16_t *p = w->under;
    for (int r = 0; r < oh; ++r)
        for (int c = 0; c < ow; ++c)
            *p++ = scr_cells[row + r][col + c];
    if (border)
        draw_border(w);
    for (int r = 0; r < height; ++r)
        blank_row(w, r);
    stack[stack_count++] = w;
    return w;
}

void wn_close(wn_window *w) {
    if (!wn_valid(w))
        return;
    int i = stack_index(w);
    if (i >= 0) {
        // Windows may be closed in any order, since those above are lifted and placed again around
        // the gap. The closed window's image is left in its buffer and is not used again.
        lift_from(i);
        unstack(i);
    }
    hw = w->csr_at_open;
    w->open = false;
}

void wn_puts(wn_window *w, int row, int col, const char *text) {
    if (!wn_valid(w) || text == nullptr)
        return;
    wn_putsa(w, row, col, text, w->attr);
}

void wn_putsa(wn_window *w, int row, int col, const char *text, int attr) {
    if (!wn_valid(w) || text == nullptr)
        return;
    // The window's own cursor does not move, so in a synced window the hardware cursor goes to
    // that cursor and not to the end of the text.
    front(w);
    puts_at(w, row, col, text, attr);
    after_output(w);
}

void wn_printf(wn_window *w, const char *fmt, ...) {
    if (!wn_valid(w) || fmt == nullptr)
        return;
    // Longer output is cut to 1023 characters.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    front(w);
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '\n':
            w->cur_col = 0;
            // On the last row the text scrolls and the cursor row stays: with height 5 and row 4,
            // 4 + 1 >= 5 scrolls.
            if (w->cur_row + 1 >= w->height)
                scroll_up(w);
            else
                ++w->cur_row;
            break;
        case '\r':
            w->cur_col = 0;
            break;
        case '\a':
            kit_bell();
            break;
        default:
            // Text past the right edge is cut; the cursor still moves on, so a caller
            // can tell that it has passed the last column.
            if (w->cur_col >= 0 && w->cur_col < w->width && w->cur_row >= 0 &&
                w->cur_row < w->height)
                put_cell(inner_row(w) + w->cur_row, inner_col(w) + w->cur_col,
                         static_cast<unsigned char>(*p), w->attr);
            if (w->cur_col < CUR_COL_LIMIT)
                ++w->cur_col;
            break;
        }
    }
    after_output(w);
}

void wn_locate(wn_window *w, int row, int col) {
    if (!wn_valid(w))
        return;
    // The row is held inside the interior, but the column may lie past the right edge, as it can
    // after wn_printf.
    w->cur_row = row < 0 ? 0 : (row >= w->height ? w->height - 1 : row);
    w->cur_col = col < 0 ? 0 : (col > CUR_COL_LIMIT ? CUR_COL_LIMIT : col);
    after_output(w);
}

void wn_move(wn_window *w, int row, int col) {
    if (!wn_valid(w))
        return;
    // Refused before anything is lifted, so a bad target leaves the window where it was.
    if (!rect_on_screen(row, col, outer_width(w), outer_height(w)))
        return;
    int i = stack_index(w);
    lift_from(i);
    unstack(i);
    // The position may change only while the window is lifted; otherwise the saved cells would be
    // put back in the wrong place. The moved window ends on top even when nothing overlapped it.
    w->row = row;
    w->col = col;
    swap_under(w);
    stack[stack_count++] = w;
    after_output(w);
}

void wn_clr(wn_window *w) {
    if (!wn_valid(w))
        return;
    front(w);
    for (int r = 0; r < w->height; ++r)
        blank_row(w, r);
    w->cur_row = 0;
    w->cur_col = 0;
    after_output(w);
}

void wn_title(wn_window *w, const char *text) {
    if (!wn_valid(w))
        return;
    wn_titlea(w, text, w->battr);
}

void wn_titlea(wn_window *w, const char *text, int attr) {
    if (!wn_valid(w) || text == nullptr || !w->border)
        return;
    front(w);
    // Redrawing the border line first wipes a longer earlier title.
    draw_top_border(w);
    int len = static_cast<int>(std::strlen(text));
    if (len > w->width)
        len = w->width;
    // An odd spare column goes to the right: width 20 and 5 characters start 7 columns in.
    int start = inner_col(w) + (w->width - len) / 2;
    for (int k = 0; k < len; ++k)
        put_cell(w->row, start + k, static_cast<unsigned char>(text[k]), attr);
}

void wn_insrow(wn_window *w, int row) {
    if (!wn_valid(w) || row < 0 || row >= w->height)
        return;
    front(w);
    // Copied from the bottom up so that no row is overwritten before it is read; the last row is
    // lost.
    for (int r = w->height - 1; r > row; --r)
        copy_row(w, r, r - 1);
    blank_row(w, row);
}

void wn_delrow(wn_window *w, int row) {
    if (!wn_valid(w) || row < 0 || row >= w->height)
        return;
    front(w);
    for (int r = row; r + 1 < w->height; ++r)
        copy_row(w, r, r + 1);
    blank_row(w, w->height - 1);
}

void wn_natrib(wn_window *w, int attr) {
    if (!wn_valid(w))
        return;
    front(w);
    w->attr = attr & 0xFF;
    for (int r = 0; r < w->height; ++r)
        for (int c = 0; c < w->width; ++c) {
            // Only the attribute byte changes, which also recolours text written by wn_putsa in
            // another attribute. The border keeps its own.
            std::uint16_t &cell = scr_cells[inner_row(w) + r][inner_col(w) + c];
            cell = static_cast<std::uint16_t>((w->attr << 8) | (cell & 0xFF));
        }
}

void wn_sync(wn_window *w, bool on) {
    if (!wn_valid(w))
        return;
    w->sync = on;
    after_output(w);
}

bool wn_synced(const wn_window *w) {
    return wn_valid(w) && w->sync;
}

void wn_fixcsr(wn_window *w) {
    if (!wn_valid(w))
        return;
    front(w);
    // Moves the hardware cursor once, whether or not the window is synced.
    follow_cursor(w);
}

void wn_activate(wn_window *w) {
    if (!wn_valid(w))
        return;
    front(w);
}

int wn_row(const wn_window *w) {
    return wn_valid(w) ? inner_row(w) : 0;
}
int wn_col(const wn_window *w) {
    return wn_valid(w) ? inner_col(w) : 0;
}
int wn_width(const wn_window *w) {
    return wn_valid(w) ? w->width : 0;
}
int wn_height(const wn_window *w) {
    return wn_valid(w) ? w->height : 0;
}
int wn_cur_row(const wn_window *w) {
    return wn_valid(w) ? w->cur_row : 0;
}
int wn_cur_col(const wn_window *w) {
    return wn_valid(w) ? w->cur_col : 0;
}
int wn_attr(const wn_window *w) {
    return wn_valid(w) ? w->attr : 0;
}

// Snapshots stand apart from the window stack. Null means a rectangle off the screen or no free
// slot.
wn_snapshot *wn_snap(int /*page*/, int row, int col, int width, int height) {
    if (!rect_on_screen(row, col, width, height))
        return nullptr;
    for (wn_snapshot &s : snaps) {
        if (s.used)
            continue;
        s.used = true;
        s.row = row;
        s.col = col;
        s.width = width;
        s.height = height;
        s.csr = hw;
        std::uint16_t *p = s.cells;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                *p++ = scr_cells[row + r][col + c];
        return &s;
    }
    return nullptr;
}

void wn_restore(wn_snapshot *s) {
    bool known = false;
    // The pointer is compared with the pool before it is used. A snapshot can be restored once; a
    // second call finds the slot free and does nothing, unless it has been taken again.
    for (wn_snapshot &t : snaps)
        known = known || (&t == s && t.used);
    if (!known)
        return;
    const std::uint16_t *p = s->cells;
    for (int r = 0; r < s->height; ++r)
        for (int c = 0; c < s->width; ++c)
            scr_cells[s->row + r][s->col + c] = *p++;
    hw = s->csr;
    s->used = false;
}

std::uint16_t scr_read_cell(int /*page*/, int row, int col) {
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS)
        return 0;
    return scr_cells[row][col];
}

void scr_put_cell(int /*page*/, std::uint16_t cell, int row, int col) {
    put_cell(row, col, cell & 0xFF, cell >> 8);
}

void scr_clear(int attr) {
    for (auto &row : scr_cells)
        for (auto &cell : row)
            cell = static_cast<std::uint16_t>(((attr & 0xFF) << 8) | ' ');
}

void scr_hide_cursor() {
    // One past the last row and column, which scr_cursor_visible reports as hidden. The shape is
    // kept, and output in a synced window brings the cursor back.
    hw.row = SCR_ROWS;
    hw.col = SCR_COLS;
}

void scr_set_cursor(int row, int col) {
    hw.row = row;
    hw.col = col;
}

void scr_get_cursor(int *row, int *col) {
    if (row != nullptr)
        *row = hw.row;
    if (col != nullptr)
        *col = hw.col;
}

bool scr_cursor_visible() {
    return hw.row >= 0 && hw.row < SCR_ROWS && hw.col >= 0 && hw.col < SCR_COLS;
}

void scr_cursor_shape(int shape) {
    hw.shape = shape;
}
int scr_get_cursor_shape() {
    return hw.shape;
}

void kit_present() {
    driver->present(scr_cells, hw.row, hw.col, hw.shape);
}

void kit_repaint() {
    driver->invalidate();
}

int kbd_entry(int kind) {
    // The old kind is returned so that a caller can set it back when its entry ends.
    int before = entry_kind;
    entry_kind = kind;
    return before;
}

namespace {

kbd_hooks hooks{};
std::int64_t idle_since = 0; // the wait's start or its last idle step (steady ms)
bool in_idle = false;        // the idle hook is running: it may not wait for a key

// The wait for one key, with the kit's filtering.
int read_filtered();

} // namespace

void kbd_set_hooks(const kbd_hooks *h) {
    hooks = h ? *h : kbd_hooks{};
}

void kit_idle(bool now) {
    if (!hooks.idle || in_idle)
        return;
    std::int64_t t = plat_now_ms();
    // With idle_since at 5000, a call at 5999 returns and one at 6000 runs the hook; now skips
    // this test.
    if (!now && t - idle_since < 1000)
        return;
    in_idle = true;
    hooks.idle();
    in_idle = false;
    // Read again after the hook, so the time the hook took does not count towards the next second.
    idle_since = plat_now_ms();
}

int kbd_read() {
    // The screen is shown before the wait, so changes drawn since the last key are visible while
    // the user decides.
    kit_present();
    if (hooks.waiting)
        hooks.waiting();
    idle_since = plat_now_ms();
    int key = read_filtered();
    if (hooks.woke)
        hooks.woke();
    return key;
}

namespace {

int read_filtered() {
    for (;;) {
        // Tested again before each read, also after a dropped key, and cleared so that one break
        // is reported once.
        if (plat_break_flag != 0) {
            plat_break_flag = 0;
            return KB_BREAK;
        }
        // A key read just before a break came is still returned; the break follows it.
        int key = driver->read_key();
        // The driver may report the break itself while the flag is still set; clearing it here
        // keeps the same break from being returned twice.
        if (key == KB_BREAK) {
            plat_break_flag = 0;
            return key;
        }
        const bool pasted = (key & KB_PASTED) != 0;
        // The flag is taken off so that the comparisons below match: 0x11C0D becomes 0x1C0D,
        // KB_ENTER.
        key &= ~KB_PASTED;
        if (pasted && entry_kind == KBD_KEYS) {
            // Pasted text is for a field; here it would be taken for commands.
            if (!paste_refused)
                kit_bell();
            // The rest of the paste is dropped silently; the next key that was typed arms the bell
            // again.
            paste_refused = true;
            continue;
        }
        if (!pasted)
            paste_refused = false;
        if (key == KB_ALT || key == KB_NUL)
            continue;
        if (key == KB_NOCHAR) {
            // Outside text entry such a character is ignored without a sound.
            if (entry_kind != KBD_KEYS)
                kit_bell();
            continue;
        }
        // In line entry the key goes through to the caller, as wn_gets erases the line with it.
        if (key == KB_CTRL_C && entry_kind != KBD_LINE)
            return KB_BREAK;
        return key;
    }
}

} // namespace

void kbd_flush() {
    // A pending break flag is left alone, so a break survives the flush.
    while (driver->poll_key() >= 0) {
    }
}

void kit_bell() {
    driver->bell();
}

void kit_reset() {
    // Windows are dropped without putting back what lay beneath, as the whole screen is blanked
    // below. The driver and the keyboard hooks stay as they are.
    for (wn_window &w : pool)
        w.open = false;
    for (wn_snapshot &s : snaps)
        s.used = false;
    stack_count = 0;
    next_slot = 0;
    fail_alloc_countdown = 0;
    entry_kind = KBD_KEYS;
    paste_refused = false;
    hw = {0, 0, CSR_NORMAL};
    for (auto &row : scr_cells)
        for (auto &cell : row)
            cell = BLANK;
}

void kit_fail_alloc_at(int n) {
    fail_alloc_countdown = n > 0 ? n : 0;
}

namespace {
// Video memory starts blank, as after a mode set.
const bool kit_ready = (kit_reset(), true);
} // namespace

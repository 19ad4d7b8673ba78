// The window kit on the headless driver: save-under, the window stack and activation,
// moving, snapshots (the help image case), row insertion and deletion, formatted output,
// titles, the hardware cursor, invalid handles, failing allocations, key codes and the
// headless driver's end of script.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/platform.h"
#include "support/screen.h"
#include "ui/cp437.h"
#include "ui/driver.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

using picture = std::array<std::array<std::uint16_t, SCR_COLS>, SCR_ROWS>;

// Copies the cells by value, so the picture stays as it was while the screen changes.
picture take() {
    picture p;
    for (int r = 0; r < SCR_ROWS; ++r)
        for (int c = 0; c < SCR_COLS; ++c)
            p[r][c] = scr_cells[r][c];
    return p;
}

// Compares whole cells, so a wrong colour fails as much as a wrong character.
bool same(const picture &p) {
    for (int r = 0; r < SCR_ROWS; ++r)
        for (int c = 0; c < SCR_COLS; ++c)
            if (p[r][c] != scr_cells[r][c])
                return false;
    return true;
}

// n cells of a row from column col on, as UTF-8.
std::string slice(int row, int col, int n) {
    // Only the character bytes are taken, so the drawings below say nothing about colour. col + n
    // must not pass the end of the row.
    std::uint8_t bytes[SCR_COLS];
    for (int k = 0; k < n; ++k)
        bytes[k] = static_cast<std::uint8_t>(scr_cells[row][col + k] & 0xFF);
    // A code page 437 character takes up to three bytes in UTF-8, as the box lines do, and one
    // byte is for the terminator.
    char text[SCR_COLS * 3 + 1];
    cp437_to_utf8(bytes, static_cast<std::size_t>(n), text, sizeof text);
    return text;
}

// The first n columns of rows first..last, joined with newlines.
std::string block(int first, int last, int n) {
    // Puts the newline before each row but the first, so the text ends without one, as the raw
    // string drawings do.
    std::string s;
    for (int r = first; r <= last; ++r)
        s += (r > first ? "\n" : "") + slice(r, 0, n);
    return s;
}

// A background where every cell differs from its neighbours in character and colour,
// so that a cell put back in the wrong place shows.
class Kit : public ::testing::Test {
  protected:
    void SetUp() override {
        kit_reset();
        headless_reset();
        // The letter is 'a' plus row plus column, modulo 26, so row 1 starts with b and the
        // drawings can be worked out by hand. At row 2, column 3 the cell is f in attribute 0x12.
        // The added 1 keeps the attribute from being 0.
        for (int r = 0; r < SCR_ROWS; ++r)
            for (int c = 0; c < SCR_COLS; ++c)
                scr_put_cell(0,
                             static_cast<std::uint16_t>(((r * 7 + c) % 0x7F + 1) << 8 |
                                                        ('a' + (r + c) % 26)),
                             r, c);
        // Taken once the pattern is complete; every later check for a restored screen compares
        // with this copy.
        background = take();
    }
    void TearDown() override { kit_reset(); }
    picture background;
};

TEST_F(Kit, NewDrawsBorderClearsInteriorAndCloseRestores) {
    // Row and column are the corner of the border, width and height those of the interior. The
    // border thus takes rows 2 to 5 and columns 3 to 8, and the text starts at row 3, column 4.
    wn_window *w = wn_new(0, 2, 3, 4, 2, 0x1F, 0x4E);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(block(1, 6, 10), R"(bcdefghijk
cde╔════╗l
def║    ║m
efg║    ║n
fgh╚════╝o
ghijklmnop)");
    EXPECT_TRUE(attr_span(3, 4, 4, 0x1F));
    EXPECT_TRUE(attr_span(2, 3, 6, 0x4E));
    EXPECT_EQ(screen_attr(4, 3), 0x4E);
    EXPECT_EQ(screen_attr(4, 8), 0x4E);
    // The position reported is that of the interior, one below and one right of the corner passed
    // in.
    EXPECT_EQ(wn_row(w), 3);
    EXPECT_EQ(wn_col(w), 4);
    EXPECT_EQ(wn_cur_row(w), 0);
    EXPECT_EQ(wn_cur_col(w), 0);
    // Cells just above and just below the border, which opening must leave alone.
    EXPECT_EQ(scr_read_cell(0, 1, 3), background[1][3]);
    EXPECT_EQ(scr_read_cell(0, 6, 3), background[6][3]);
    wn_close(w);
    EXPECT_TRUE(same(background));
    EXPECT_FALSE(wn_valid(w));
}

TEST_F(Kit, BorderlessWindowHasItsInteriorAtTheCorner) {
    // With no border the interior starts at the corner itself. Its 78 columns leave two background
    // cells: 'a' plus (23 + 78) % 26 is x, and the next is y.
    wn_window *w = wn_new(WN_NOBORDER, 23, 0, 78, 1, 0x07, 0x07);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(wn_row(w), 23);
    EXPECT_EQ(wn_col(w), 0);
    EXPECT_EQ(slice(23, 0, 80), std::string(78, ' ') + "xy");
    EXPECT_EQ(scr_read_cell(0, 23, 78), background[23][78]);
    EXPECT_EQ(scr_read_cell(0, 22, 0), background[22][0]);
    wn_close(w);
    EXPECT_TRUE(same(background));
}

TEST_F(Kit, RectangleOffScreenGivesNoWindow) {
    // A border adds two rows: 4 of interior from row 20 reach row 25, one past the last. In the
    // same way 9 columns from column 70 reach column 80.
    EXPECT_EQ(wn_new(0, 20, 0, 10, 4, 7, 7), nullptr); // bottom border on row 25
    EXPECT_EQ(wn_new(0, 0, 70, 9, 1, 7, 7), nullptr);  // right border on column 80
    EXPECT_EQ(wn_new(WN_NOBORDER, 0, 0, 81, 1, 7, 7), nullptr);
    EXPECT_EQ(wn_new(WN_NOBORDER, 0, 0, 0, 1, 7, 7), nullptr);
    // The largest rectangle that fits: the whole screen, with no border to add.
    EXPECT_NE(wn_new(WN_NOBORDER, 0, 0, 80, 25, 7, 7), nullptr);
}

TEST_F(Kit, PutsCutsAtTheRightEdge) {
    wn_window *w = wn_new(0, 0, 0, 5, 2, 0x70, 0x70);
    // From column 2 of 5 only three letters fit, and the border cell after them must survive.
    wn_puts(w, 0, 2, "abcdef");
    wn_putsa(w, 1, 0, "\x10xyz", 0x1E);
    EXPECT_EQ(block(0, 4, 8), R"(╔═════╗h
║  abc║i
║►xyz ║j
╚═════╝k
efghijkl)");
    EXPECT_TRUE(attr_span(2, 1, 4, 0x1E));
    // The attribute goes only to the four cells written; the fifth keeps the window's own.
    EXPECT_EQ(screen_attr(2, 5), 0x70);
    // Rows outside a bordered interior are not written.
    wn_puts(w, 2, 0, "zz");
    wn_puts(w, -1, 0, "zz");
    EXPECT_EQ(block(0, 4, 8), R"(╔═════╗h
║  abc║i
║►xyz ║j
╚═════╝k
efghijkl)");
}

TEST_F(Kit, BorderlessRowIsCheckedOnlyAgainstTheScreen) {
    // The window has rows 0 to 23, yet a write to its row 24 reaches the screen. The text ends
    // after six cells, and the background goes on with ef.
    wn_window *w = wn_new(WN_NOBORDER, 0, 0, 80, 24, 0x07, 0x07);
    wn_puts(w, 24, 0, "row 24");
    EXPECT_EQ(slice(24, 0, 8), "row 24ef");
    wn_puts(w, 25, 0, "gone"); // off the screen: nothing happens
    EXPECT_EQ(scr_read_cell(0, 24, 6), background[24][6]);
}

// Three overlapping windows, bottom to top A, B, C.
class Stack : public Kit {
  protected:
    // Each window is one row down and three columns right of the one before, so all three overlap.
    // The base SetUp runs first because it resets the kit and would close them.
    void SetUp() override {
        Kit::SetUp();
        a = wn_new(0, 0, 0, 6, 3, 0x17, 0x17);
        b = wn_new(0, 1, 3, 6, 3, 0x27, 0x27);
        c = wn_new(0, 2, 6, 6, 3, 0x47, 0x47);
        ASSERT_TRUE(a && b && c);
        // Written in opening order, since each write brings its window to the front; another order
        // would leave a different stack.
        wn_puts(a, 0, 0, "AAAAAA");
        wn_puts(b, 0, 0, "BBBBBB");
        wn_puts(c, 0, 0, "CCCCCC");
    }
    wn_window *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(Stack, WritingToTheBottomWindowBringsItToTheFront) {
    EXPECT_EQ(block(0, 6, 16), R"(╔══════╗ijklmnop
║AA╔══════╗mnopq
║  ║BB╔══════╗qr
║  ║  ║CCCCCC║rs
╚══║  ║      ║st
fgh╚══║      ║tu
ghijkl╚══════╝uv)");
    // The whole of A appears, including the letters that B and C covered, so a hidden part of a
    // window is kept and not lost.
    wn_puts(a, 2, 0, "abcdef");
    EXPECT_EQ(block(0, 6, 16), R"(╔══════╗ijklmnop
║AAAAAA║══╗mnopq
║      ║═════╗qr
║abcdef║CCCCC║rs
╚══════╝     ║st
fgh╚══║      ║tu
ghijkl╚══════╝uv)");
    EXPECT_EQ(screen_attr(3, 1), 0x17);
}

// Raising A, then B, then C ends with the order the stack began with, so the picture must match
// cell for cell.
TEST_F(Stack, ActivatingPutsTheWindowsBackInOrder) {
    picture before = take();
    wn_activate(a);
    wn_activate(b);
    wn_activate(c);
    EXPECT_TRUE(same(before));
}

TEST_F(Stack, ClosingInAnyOrderRestoresTheScreen) {
    // next_permutation stops after the last order in sorted sequence, so starting sorted is what
    // makes the loop cover all six.
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        kit_reset();
        // Opens new windows for each order; the handles of the round before are closed by then, so
        // w is filled afterwards.
        SetUp();
        wn_puts(a, 2, 0, "front"); // A on top: the stack is no longer the opening order
        wn_window *w[3] = {a, b, c};
        for (int i : order) {
            wn_close(w[i]);
            EXPECT_FALSE(wn_valid(w[i]));
        }
        EXPECT_TRUE(same(background));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Stack, ClosingACoveredWindowKeepsTheOthersPictures) {
    // B is in the middle of the stack: A's cells and the background show again where it was, while
    // C on top is untouched.
    wn_close(b);
    EXPECT_EQ(block(0, 6, 16), R"(╔══════╗ijklmnop
║AAAAAA║jklmnopq
║     ╔══════╗qr
║     ║CCCCCC║rs
╚═════║      ║st
fghijk║      ║tu
ghijkl╚══════╝uv)");
}

TEST_F(Stack, MoveRestoresTheOldPlaceAndKeepsTheImage) {
    // Takes the corner, so the interior lands at row 11, column 21. A was partly covered and still
    // arrives complete.
    wn_move(a, 10, 20);
    EXPECT_EQ(wn_row(a), 11);
    EXPECT_EQ(wn_col(a), 21);
    EXPECT_EQ(slice(11, 20, 8), "║AAAAAA║");
    EXPECT_EQ(slice(12, 20, 8), "║      ║");
    // Cells that only A had covered get the background back at once.
    EXPECT_EQ(scr_read_cell(0, 0, 0), background[0][0]);
    EXPECT_EQ(scr_read_cell(0, 4, 0), background[4][0]);
    wn_move(a, 10, 200); // off the screen: stays
    EXPECT_EQ(wn_col(a), 21);
    // A now has other cells beneath it than at opening; closing in this mixed order shows that
    // what it saves followed the move.
    wn_close(c);
    wn_close(a);
    wn_close(b);
    EXPECT_TRUE(same(background));
}

// The drawing between snapshot and restore goes past the windows straight to the screen, so only
// the snapshot can put it back. It brings back the cursor position too, although the cursor was
// hidden in between.
TEST_F(Stack, HelpImageOverAllWindowsIsPutBackWithOneRestore) {
    scr_set_cursor(5, 7);
    picture before = take();
    wn_snapshot *s = wn_snap(0, 0, 0, 80, 25);
    ASSERT_NE(s, nullptr);
    scr_clear(0x07);
    for (int r = 0; r < SCR_ROWS; ++r)
        for (int col = 0; col < SCR_COLS; ++col)
            scr_put_cell(0, 0x1F20, r, col);
    scr_hide_cursor();
    EXPECT_TRUE(attr_span(10, 0, 80, 0x1F));
    wn_restore(s);
    EXPECT_TRUE(same(before));
    int row = -1, col = -1;
    scr_get_cursor(&row, &col);
    EXPECT_EQ(row, 5);
    EXPECT_EQ(col, 7);
    // The windows are intact beneath: writing and closing still give exact pictures.
    wn_puts(a, 1, 0, "x");
    wn_close(a);
    wn_close(c);
    wn_close(b);
    EXPECT_TRUE(same(background));
}

TEST_F(Kit, SnapOfAPartRestoresOnlyThatPart) {
    // Width 5 and height 2 from row 3, column 4: rows 3 and 4, columns 4 to 8. The cells at column
    // 9 and row 5 keep the cleared 0x7020.
    wn_snapshot *s = wn_snap(0, 3, 4, 5, 2);
    ASSERT_NE(s, nullptr);
    scr_clear(0x70);
    wn_restore(s);
    EXPECT_EQ(scr_read_cell(0, 3, 4), background[3][4]);
    EXPECT_EQ(scr_read_cell(0, 4, 8), background[4][8]);
    EXPECT_EQ(scr_read_cell(0, 4, 9), 0x7020);
    EXPECT_EQ(scr_read_cell(0, 5, 4), 0x7020);
    // Rows 20 to 25 run off the screen, which gives no snapshot.
    EXPECT_EQ(wn_snap(0, 20, 0, 80, 6), nullptr);
}

TEST_F(Kit, InsrowAndDelrowMoveInteriorRows) {
    wn_window *w = wn_new(0, 0, 0, 3, 4, 0x07, 0x07);
    wn_puts(w, 0, 0, "aaa");
    wn_puts(w, 1, 0, "bbb");
    wn_puts(w, 2, 0, "ccc");
    wn_puts(w, 3, 0, "ddd");
    // Rows from 1 on move down and the last one, ddd, is lost; the border stays where it is.
    wn_insrow(w, 1);
    EXPECT_EQ(block(0, 5, 6), R"(╔═══╗f
║aaa║g
║   ║h
║bbb║i
║ccc║j
╚═══╝k)");
    // The rows below move up and a blank one enters at the bottom.
    wn_delrow(w, 0);
    EXPECT_EQ(block(1, 4, 6), R"(║   ║g
║bbb║h
║ccc║i
║   ║j)");
    wn_insrow(w, 4); // outside the interior: nothing
    wn_delrow(w, -1);
    EXPECT_EQ(block(1, 4, 6), R"(║   ║g
║bbb║h
║ccc║i
║   ║j)");
}

TEST_F(Kit, PrintfLineFeedReturnScrollAndBell) {
    wn_window *w = wn_new(WN_NOBORDER, 0, 0, 6, 2, 0x07, 0x07);
    // The return goes back to column 0 of the same row, so X and 7 overwrite a and b and the
    // cursor ends at column 2.
    wn_printf(w, "ab\rX%d", 7);
    EXPECT_EQ(slice(0, 0, 6), "X7    ");
    EXPECT_EQ(wn_cur_col(w), 2);
    // The cursor was at column 2, so the text could start with just two blanks only if a line feed
    // also returns to column 0.
    wn_printf(w, "\n  two\a");
    EXPECT_EQ(slice(1, 0, 6), "  two ");
    EXPECT_EQ(headless_bells(), 1);
    // A line feed on the last row scrolls and leaves the cursor row at 1. The bell count runs on
    // from the one before: 1 + 2 is 3.
    wn_printf(w, "\nthree\a\a");
    EXPECT_EQ(slice(0, 0, 6), "  two ");
    EXPECT_EQ(slice(1, 0, 6), "three ");
    EXPECT_EQ(wn_cur_row(w), 1);
    EXPECT_EQ(headless_bells(), 3);
    EXPECT_EQ(scr_read_cell(0, 2, 0), background[2][0]); // the scroll stayed inside
}

TEST_F(Kit, PrintfCutsAtTheRightEdgeAndTheCursorMovesOn) {
    wn_window *w = wn_new(WN_NOBORDER, 0, 0, 4, 2, 0x07, 0x07);
    // The letters e and f are neither drawn nor wrapped to the next row, but the cursor counts
    // them and stands at 6, past the window's width.
    wn_printf(w, "abcdef");
    EXPECT_EQ(slice(0, 0, 4), "abcd");
    EXPECT_EQ(scr_read_cell(0, 0, 4), background[0][4]);
    EXPECT_EQ(slice(1, 0, 4), "    ");
    EXPECT_EQ(wn_cur_col(w), 6);
}

// An odd number of spare cells puts the extra one on the right: 10 - 3 leaves 7, so 3 before the
// title and 4 after. A title wider than the window is cut to its width.
TEST_F(Kit, TitleIsCentredOnTheTopBorder) {
    struct {
        int width;
        const char *title;
        const char *top;
    } cases[] = {
        {10, "ab", "╔════ab════╗"},
        {10, "abc", "╔═══abc════╗"},
        {9, "abcd", "╔══abcd═══╗"},
        {4, "abcdef", "╔abcd╗"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.title);
        wn_window *w = wn_new(0, 0, 0, t.width, 1, 0x70, 0x70);
        // A long title first, so that the next one has to draw the border again where the old
        // letters were.
        wn_title(w, "a much longer first title");
        wn_title(w, t.title);
        EXPECT_EQ(slice(0, 0, t.width + 2), t.top);
        wn_close(w);
    }
    wn_window *w = wn_new(0, 0, 0, 10, 1, 0x70, 0x70);
    wn_titlea(w, "ab", 0x0E);
    EXPECT_TRUE(attr_span(0, 5, 2, 0x0E));
    EXPECT_EQ(screen_attr(0, 4), 0x70);
    // Without a border there is no row for the title, so neither the interior nor the row above
    // may change.
    wn_window *flat = wn_new(WN_NOBORDER, 5, 0, 10, 1, 0x70, 0x70);
    wn_title(flat, "no border");
    EXPECT_EQ(slice(5, 0, 10), std::string(10, ' '));
    EXPECT_EQ(scr_read_cell(0, 4, 0), background[4][0]);
}

// Recolouring keeps the characters and the border, and the new attribute becomes the window's own:
// a later clear uses it.
TEST_F(Kit, NatribRecoloursTheInteriorAndClrBlanksIt) {
    wn_window *w = wn_new(0, 0, 0, 3, 1, 0x07, 0x07);
    wn_puts(w, 0, 0, "xyz");
    wn_natrib(w, 0x4F);
    EXPECT_EQ(slice(1, 0, 5), "║xyz║");
    EXPECT_TRUE(attr_span(1, 1, 3, 0x4F));
    EXPECT_EQ(screen_attr(1, 0), 0x07);
    EXPECT_EQ(wn_attr(w), 0x4F);
    // Moves the cursor off the corner, so the check after the clear shows that it went back.
    wn_locate(w, 0, 2);
    wn_clr(w);
    EXPECT_EQ(slice(1, 0, 5), "║   ║");
    EXPECT_TRUE(attr_span(1, 1, 3, 0x4F));
    EXPECT_EQ(wn_cur_col(w), 0);
}

TEST_F(Kit, HardwareCursorFollowsAndCloseGivesItBack) {
    // Hiding parks the cursor at row 25, column 80, just outside the screen; the checks tell a
    // hidden cursor by these values.
    scr_hide_cursor();
    EXPECT_FALSE(scr_cursor_visible());
    wn_window *w = wn_new(0, 4, 10, 20, 3, 0x70, 0x70);
    wn_locate(w, 1, 2);
    int row = 0, col = 0;
    scr_get_cursor(&row, &col);
    EXPECT_EQ(row, 25);
    // wn_locate moved only the window's own cursor. This call moves the hardware one once: the
    // interior starts at 5, 11, so 1, 2 becomes 6, 13.
    wn_fixcsr(w);
    scr_get_cursor(&row, &col);
    EXPECT_EQ(row, 6);
    EXPECT_EQ(col, 13);
    // From here on the hardware cursor follows the output: two letters take it from column 13 to
    // 15.
    wn_sync(w, true);
    EXPECT_TRUE(wn_synced(w));
    wn_printf(w, "ab");
    scr_get_cursor(&row, &col);
    EXPECT_EQ(col, 15);
    scr_cursor_shape(CSR_ERROR);
    EXPECT_EQ(scr_get_cursor_shape(), CSR_ERROR);
    // Closing gives back the cursor as it was when the window opened, here hidden, and the normal
    // shape.
    wn_close(w);
    scr_get_cursor(&row, &col);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(col, 80);
    EXPECT_EQ(scr_get_cursor_shape(), CSR_NORMAL);
}

TEST_F(Kit, ClosedAndForeignHandlesAreIgnored) {
    wn_window *w = wn_new(0, 0, 0, 5, 1, 0x70, 0x70);
    wn_close(w);
    // Memory that never was a window, aligned so that the cast pointer is a plausible one. The kit
    // has to tell it from its own handles.
    alignas(16) static char fake_storage[64];
    wn_window *foreign = reinterpret_cast<wn_window *>(fake_storage);
    // A closed handle, a null one and a foreign one go through the same calls; none may touch the
    // screen, and the width reads as 0.
    for (wn_window *bad : {w, static_cast<wn_window *>(nullptr), foreign}) {
        EXPECT_FALSE(wn_valid(bad));
        wn_puts(bad, 0, 0, "x");
        wn_printf(bad, "x");
        wn_clr(bad);
        wn_title(bad, "x");
        wn_insrow(bad, 0);
        wn_delrow(bad, 0);
        wn_natrib(bad, 0x70);
        wn_move(bad, 3, 3);
        wn_activate(bad);
        wn_fixcsr(bad);
        wn_close(bad);
        EXPECT_EQ(wn_width(bad), 0);
    }
    EXPECT_TRUE(same(background));
    wn_restore(nullptr);
}

TEST_F(Kit, FailAllocMakesTheNthWindowFail) {
    // Only the second opening fails: the first works and so does the third, so the setting is used
    // up by one failure.
    kit_fail_alloc_at(2);
    wn_window *first = wn_new(0, 0, 0, 5, 1, 7, 7);
    EXPECT_NE(first, nullptr);
    picture before = take();
    EXPECT_EQ(wn_new(0, 5, 5, 5, 1, 7, 7), nullptr);
    EXPECT_TRUE(same(before)); // a failed open leaves the screen alone
    EXPECT_NE(wn_new(0, 5, 5, 5, 1, 7, 7), nullptr);
}

TEST_F(Kit, RunningOutOfWindowsGivesNone) {
    int opened = 0;
    // Relies on the kit running out of windows; the bound of 1000 ends the loop if it never does.
    while (wn_new(WN_NOBORDER, 0, 0, 1, 1, 7, 7) != nullptr && opened < 1000)
        ++opened;
    EXPECT_GT(opened, 20);
    EXPECT_LT(opened, 1000);
    // A reset gives back the used-up windows, so opening works again.
    kit_reset();
    EXPECT_NE(wn_new(WN_NOBORDER, 0, 0, 1, 1, 7, 7), nullptr);
}

TEST_F(Kit, ResetBlanksTheScreenAndClosesEverything) {
    wn_window *w = wn_new(0, 0, 0, 5, 1, 7, 7);
    kit_reset();
    EXPECT_FALSE(wn_valid(w));
    // Stops at the first wrong cell, where EXPECT could report two thousand.
    for (int r = 0; r < SCR_ROWS; ++r)
        for (int c = 0; c < SCR_COLS; ++c)
            ASSERT_EQ(scr_cells[r][c], 0x0720);
}

TEST_F(Kit, KbdReadGivesScriptedKeysAndBreak) {
    headless_key(KB_F1);
    headless_key(kb_from_char('y'));
    EXPECT_EQ(kbd_read(), KB_F1);
    // The break request goes ahead of the y still in the queue and is cleared as it is delivered;
    // the y stays for the next read.
    plat_break_flag = 1;
    EXPECT_EQ(kbd_read(), KB_BREAK);
    EXPECT_EQ(plat_break_flag, 0);
    EXPECT_EQ(headless_keys_left(), 1);
    kbd_flush(); // scripted keys are typed later, not waiting now
    EXPECT_EQ(kbd_read(), 0x1579);
    EXPECT_EQ(headless_keys_left(), 0);
}

// A driver whose key comes with a break request, as when Ctrl-C follows a key at once.
int key_then_break() {
    // Raises the flag on each read, so the request is there by the time the key is returned.
    plat_break_flag = 1;
    return KB_F2;
}
void no_present(const std::uint16_t (*)[80], int, int, int) {}
// Reports that no key is waiting.
int no_poll() {
    return -1;
}
void no_bell() {}
void no_invalidate() {}
const kit_driver break_driver = {no_present, key_then_break, no_poll, no_bell, no_invalidate};

TEST_F(Kit, KeyReadBeforeABreakIsNotLost) {
    // The first read must return the F2 it already holds. The second must answer the flag before
    // asking the driver, which would only give F2 again.
    kit_set_driver(&break_driver);
    EXPECT_EQ(kbd_read(), KB_F2);
    EXPECT_EQ(kbd_read(), KB_BREAK);
    // The driver setting outlives the test, so the headless one is put back for those that follow.
    kit_set_driver(&headless_driver);
    EXPECT_EQ(plat_break_flag, 0);
}

// Keys that mean nothing anywhere never reach a screen; a paste reaches only text entry,
// and Ctrl-C is the break key except in a free line.
TEST_F(Kit, KbdReadPassesOverKeysThatMeanNothing) {
    const int typed[] = {KB_ALT, KB_NUL, KB_NOCHAR, KB_F2};
    headless_keys(typed, 4);
    EXPECT_EQ(kbd_read(), KB_F2);
    EXPECT_EQ(headless_bells(), 0); // no text entry: a missing character is silent
    // Within a field a character the code page lacks does ring, once; Alt is still passed over in
    // silence.
    kbd_entry(KBD_FIELD);
    const int in_field[] = {KB_NOCHAR, KB_ALT, KB_F3};
    headless_keys(in_field, 3);
    EXPECT_EQ(kbd_read(), KB_F3);
    EXPECT_EQ(headless_bells(), 1);
    // The entry kind is kept between reads, so it goes back to plain keys.
    kbd_entry(KBD_KEYS);
}

TEST_F(Kit, PasteOutsideTextEntryIsDroppedWithOneBell) {
    // The first three keys form one paste and share a bell; even the pasted F10 is dropped. The
    // typed F1 ends that run, so the pasted b counts as a new paste and rings again.
    const int keys[] = {
        kb_from_char('a') | KB_PASTED, KB_SPACE | KB_PASTED, KB_F10 | KB_PASTED, KB_F1,
        kb_from_char('b') | KB_PASTED, kb_from_char('c')};
    headless_keys(keys, 6);
    EXPECT_EQ(kbd_read(), KB_F1);
    EXPECT_EQ(headless_bells(), 1);
    EXPECT_EQ(kbd_read(), kb_from_char('c')); // a second paste: a second bell
    EXPECT_EQ(headless_bells(), 2);
    kbd_entry(KBD_FIELD);
    headless_key(kb_from_char('d') | KB_PASTED);
    // In a field the key comes through with its paste flag removed, so callers see an ordinary d.
    EXPECT_EQ(kbd_read(), kb_from_char('d'));
    // The call returns the kind that was set before, so a caller can put it back.
    EXPECT_EQ(kbd_entry(KBD_KEYS), KBD_FIELD);
}

TEST_F(Kit, CtrlCIsTheBreakKeyExceptInALine) {
    // The two arrays go in pairs: entry[i] sets the kind and want[i] is what Ctrl-C then gives.
    const int entry[] = {KBD_KEYS, KBD_FIELD, KBD_LINE};
    const int want[] = {KB_BREAK, KB_BREAK, KB_CTRL_C};
    for (int i = 0; i < 3; ++i) {
        kbd_entry(entry[i]);
        headless_key(KB_CTRL_C);
        EXPECT_EQ(kbd_read(), want[i]) << "entry kind " << entry[i];
    }
    kbd_entry(KBD_KEYS);
}

TEST(KitDeathTest, HeadlessReadPastTheScriptAborts) {
    // There is no fixture here, so the test clears the screen and the script itself.
    kit_reset();
    headless_reset();
    headless_key(KB_ESC);
    EXPECT_EQ(kbd_read(), KB_ESC);
    // The read runs in a child process, so the abort does not end the test program; the message is
    // matched against what the child writes to its error stream.
    EXPECT_DEATH(kbd_read(), "headless driver: a key was read after the last scripted key");
}

// The high byte is the key and the low byte the character: a and A share scan code 0x1E and differ
// only below. Plus and minus give the keypad codes, and a letter beyond ASCII such as 0x82 has no
// scan code.
TEST(Keys, CharactersGiveUsLayoutCodes) {
    struct {
        int ch, key;
    } cases[] = {
        {'a', 0x1E61},     {'A', 0x1E41},    {'z', 0x2C7A},      {'1', 0x0231},
        {'0', 0x0B30},     {' ', KB_SPACE},  {'+', KB_PAD_PLUS}, {'-', KB_PAD_MINUS},
        {'\r', KB_ENTER},  {'\n', KB_ENTER}, {27, KB_ESC},       {8, KB_BACKSPACE},
        {'\t', KB_TAB},    {':', 0x273A},    {'.', 0x342E},      {'/', 0x352F},
        {'?', 0x353F},     {'*', 0x092A},    {'~', 0x297E},      {3, 0x2E03},
        {0x82, 0x0082},    {0, KB_NUL},      {0x1C, 0x2B1C},     {0x1F, 0x0C1F},
        {0x1A, KB_CTRL_Z},
    };
    for (const auto &t : cases)
        EXPECT_EQ(kb_from_char(t.ch), t.key) << "character " << t.ch;
    // kb_scan takes the scan code alone out of the key.
    EXPECT_EQ(kb_scan(KB_F10), 0x44);
}

} // namespace

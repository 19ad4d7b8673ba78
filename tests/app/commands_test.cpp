// The command table: every function key of both menus has exactly one entry, found by
// its key, and the menu line shows each entry's own label in its place.
#include "app/commands.h"
#include "screen/command.h"
#include "screen/menu.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

// The bounds leave 9 keys times 2 menus, which is 18 possible pairs, so 18 distinct pairs at the
// end mean that no key of either menu is without an entry.
TEST(Commands, EveryKeyOfBothMenusHasOneEntry) {
    std::set<std::pair<int, int>> keys;
    for (int i = 0; i < cmd_table_size; ++i) {
        const cmd_entry *c = cmd_table[i];
        SCOPED_TRACE(c->name);
        EXPECT_GE(c->scan, SC_F1);
        EXPECT_LE(c->scan, SC_F9);
        EXPECT_TRUE(c->menu == 0 || c->menu == 1);
        EXPECT_NE(c->exec, nullptr);
        EXPECT_GT(std::strlen(c->name), 0u);
        // A menu place is 8 columns wide and one goes to the digit, so a label of at most six
        // characters leaves a blank before the next digit.
        EXPECT_LE(std::strlen(c->name), 6u);
        EXPECT_TRUE(keys.insert({c->scan, c->menu}).second) << "a second entry for its key";
        // The pointer is compared, not the contents: the lookup must give this very table entry.
        EXPECT_EQ(cmd_find(c->scan, c->menu), c);
    }
    EXPECT_EQ(keys.size(), 18u);
    EXPECT_EQ(cmd_find(SC_F10, 1), nullptr);
}

TEST(Commands, MenuLineShowsEachEntrysLabel) {
    for (int set : {1, 0}) {
        month_screen_show(1989, 12, 25, set, true);
        std::string row = screen_row(23);
        for (int i = 0; i < cmd_table_size; ++i) {
            const cmd_entry *c = cmd_table[i];
            if (c->menu != set)
                continue;
            // n is the digit shown, 1 for F1 to 9 for F9. F2 gives 2, so its digit stands in
            // column 8 and its label starts in column 9.
            int n = c->scan - SC_F1 + 1;
            SCOPED_TRACE(c->name);
            EXPECT_EQ(row.substr(8 * n - 8, 1 + std::strlen(c->name)), std::to_string(n) + c->name);
            // The attribute is read at the first letter of the label, not at the digit. Entries
            // with notice set lack the bright bit: 0x47 instead of 0x4F in menu 1, 0x17 instead of
            // 0x1F in menu 0.
            EXPECT_EQ(screen_attr(23, 8 * n - 7),
                      c->notice ? (set ? 0x47 : 0x17) : (set ? 0x4F : 0x1F));
        }
        month_screen_close();
    }
}

} // namespace

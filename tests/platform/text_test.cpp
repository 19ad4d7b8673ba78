// The bounded copy: cut to fit, always terminated, and true only when all of it fit.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StrCopy, CutsToFitAndSaysWhetherAllFit) {
    struct {
        const char *src;
        std::size_t size;
        const char *want;
        bool whole;
    } cases[] = {
        {"TAGS", 5, "TAGS", true}, {"TAGS", 4, "TAG", false}, {"", 1, "", true},
        {"x", 1, "", false},       {nullptr, 3, "", true},
    };
    for (const auto &c : cases) {
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        SCOPED_TRACE(c.src ? c.src : "(null)");
        EXPECT_EQ(str_copy(buf, c.size, c.src), c.whole);
        EXPECT_STREQ(buf, c.want);
        // Nothing past the given size is touched.
        EXPECT_EQ(std::string(buf + c.size, sizeof buf - c.size),
                  std::string(sizeof buf - c.size, '#'));
    }
    char untouched = '#';
    EXPECT_FALSE(str_copy(&untouched, 0, "x"));
    EXPECT_EQ(untouched, '#');
}

} // namespace

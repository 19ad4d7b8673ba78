// The outside checkers some tests run: ../shared/tools (ndxcheck.py, dbfcheck.py) and
// Debian's python3-dbfread. Without them a test is skipped, by name; with
// QV_REQUIRE_TOOLS set (CI sets it where the checkers are present) it fails instead,
// so a lost checker can never pass unseen.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// True when the checker scripts of ../shared/tools are there.
bool shared_tools_present();
// True when python3 can import dbfread.
bool dbfread_present();
// True when python3 can import icalendar (Debian's python3-icalendar).
bool icalendar_present();

#define QV_NEED_TOOL(present, what)                                                                \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (std::getenv("QV_REQUIRE_TOOLS"))                                                   \
                FAIL() << (what) << " is required (QV_REQUIRE_TOOLS is set) but missing";          \
            GTEST_SKIP() << (what) << " is missing";                                               \
        }                                                                                          \
    } while (0)

// What the tests of the event commands share: December 1989 on the month screen over a
// temporary calendar pair, a command run on a recording key script that can arm a store
// fault as a chosen key is read, and the records as the calendar stores them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calendar/date.h"
#include "entries/entries.h"
#include "screen/list.h"
#include "screen/message.h"
#include "screen/month.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "support/tempdir.h"
#include "ui/driver.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace harness {

// The 72 data bytes of a timed event as the calendar stores them.
inline std::string event_bytes(const char *date, const char *begin, const char *end,
                               const std::string &text, const std::string &ext = "") {
    auto pad = [](const std::string &s, std::size_t w) {
        std::string t(s);
        t.resize(w, ' ');
        return t;
    };
    return pad(date, 8) + pad(begin, 4) + pad(end, 4) + pad(text, 40) + pad(ext, 14) + "  ";
}

inline std::int32_t record_count() {
    std::int32_t n = -1;
    EXPECT_EQ(dbf_count(ent_dbf, &n), DB_OK);
    return n;
}

// The record number under a 12-character key in the index, or 0.
inline std::int32_t key_recno(const char *key) {
    std::int32_t recno = 0;
    if (ndx_find(ent_ndx, reinterpret_cast<const std::uint8_t *>(key), std::strlen(key), &recno) !=
        DB_OK)
        return 0;
    return recno;
}

// The next read or write of the calendar files fails.
inline void fail_next_read() {
    faulty_fail_read(faulty_counts().read + 1);
}
inline void fail_next_write() {
    faulty_fail_write(faulty_counts().write + 1);
}

// An hour from a full hour in the busy row (right half, full, left half) and in the
// squeezed bar of a day cell (right half, left half).
inline const std::string HOUR_FROM_HALF_PAST = "\xDE\xDB\xDD";
inline const std::string HOUR_IN_BAR = "\xDE\xDD";

// Screen characters of the day cell's bar (10 on its first line, 8 below) for day d.
inline std::string cell_bar(int d) {
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += static_cast<char>(scr_cells[cell_row[d]][cell_col[d] + i] & 0xFF);
    for (int i = 0; i < 8; ++i)
        s += static_cast<char>(scr_cells[cell_row[d] + 1][cell_col[d] + i] & 0xFF);
    return s;
}

// The 36 cells of the day-bar box under the grid (the cursor day's busy row).
inline std::string daybar_box() {
    std::string s;
    for (int k = 0; k < BUSY_CELLS; ++k)
        s += static_cast<char>(scr_cells[20][36 + k] & 0xFF);
    return s;
}

class EventTest : public ::testing::Test {
  protected:
    cal_files cal;
    std::unique_ptr<script_driver> script; // the last run's
    std::vector<std::string> before;

    void SetUp() override {
        kit_reset();
        headless_reset();
        paste_buf = paste_buffer{};
        msg_clear();
    }
    void TearDown() override {
        script.reset();
        kit_reset();
    }

    // The records added so far reach the files, which are opened again; then the month
    // screen of the date with menu 2 in force, as the loop shows it. before keeps its rows.
    void show(int year = 1989, int month = 12, int day = 25) {
        cal.reopen_locked();
        month_screen_show(year, month, day, 0, true);
        msg_clear();
        before = rows();
    }

    // The calendar empty again, for each case of a table.
    void fresh_calendar() {
        cal.close();
        copy_file(fixture("empty.dbf"), cal.dbf_path());
        copy_file(fixture("empty.ndx"), cal.ndx_path());
        cal.reopen_locked();
        paste_buf = paste_buffer{};
        msg_clear();
    }

    // Two events of the 25th, 9:00-10:00 (record 1) and 11:00-12:00 (record 17), with
    // fifteen records of the 1st between them: the day's scan leaves the record buffer
    // past record 1, so a change of record 1 has to read the file again.
    static void spaced_events() {
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
        for (int i = 0; i < 15; ++i)
            ASSERT_NE(cal_add_event("19891201", "0700", "0730", "Filler"), 0);
        ASSERT_EQ(cal_add_event("19891225", "1100", "1200", "Lunch"), 17);
    }

    static std::vector<std::string> rows() {
        std::vector<std::string> r;
        for (int i = 0; i < SCR_ROWS; ++i)
            r.push_back(screen_row(i));
        return r;
    }

    // Runs a command on the keys; every key must be read. A standing message is taken
    // away first, as the loop does before each key it acts on.
    void run(const std::function<void()> &cmd, const std::vector<int> &k,
             std::function<void(std::size_t)> on_key = {}) {
        msg_clear();
        script.reset();
        script = std::make_unique<script_driver>(k, std::move(on_key));
        cmd();
        kit_set_driver(&headless_driver);
        EXPECT_TRUE(script->all_read()) << "keys left unread";
    }
    void run(const std::function<void()> &cmd, const std::string &s,
             std::function<void(std::size_t)> on_key = {}) {
        run(cmd, script_keys(s), std::move(on_key));
    }

    // Runs the command with the failing file table in place; arm sets the fault as the
    // last key is read, or before the command when it reads none.
    void run_failing(const std::function<void()> &cmd, const std::string &s, void (*arm)()) {
        faulty_fs_scope faults;
        std::vector<int> k = script_keys(s);
        if (k.empty())
            arm();
        run(cmd, k, [&](std::size_t i) {
            if (i + 1 == k.size())
                arm();
        });
    }

    // Row 24 begins with the text and holds the part (an error code), if given.
    static void expect_message(const std::string &text, const char *part = "") {
        std::string row = screen_row(24);
        EXPECT_EQ(row.rfind(text, 0), 0u) << row;
        EXPECT_NE(row.find(part), std::string::npos) << row;
    }

    // Screen row r as it stood when key i was read.
    std::string row_at(std::size_t i, int r) const { return script->row_at(i, r); }

    void expect_screen(const std::vector<std::string> &want, int first = 0, int last = 24) {
        for (int r = first; r <= last; ++r)
            EXPECT_EQ(screen_row(r), want.at(static_cast<std::size_t>(r))) << "row " << r;
    }

    // The day's events as the list shows them, through LIST's browser.
    std::vector<std::string> listed() {
        run([] { lst_browse(1, 0); }, "X");
        std::vector<std::string> out;
        for (int r = 2; r <= 21; ++r) {
            std::string row = row_at(0, r);
            if (row.find(" AM ") != std::string::npos || row.find(" PM ") != std::string::npos)
                out.push_back(row);
        }
        return out;
    }
};

} // namespace harness

// Helpers of the TASKS and TAGS tests: the stored bytes of task and tag records, the live
// records of a month as the store holds them, and a fixture that runs a command over the
// month screen on a recording key script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entries/entries.h"
#include "platform/platform.h"
#include "screen/month.h"
#include "store/store.h"
#include "support/calfiles.h"
#include "support/faulty_fs.h"
#include "support/month_screen.h"
#include "support/screen.h"
#include "support/script_driver.h"
#include "ui/keys.h"
#include "ui/kit.h"

inline std::string padded(const std::string &s, std::size_t width) {
    std::string t = s.substr(0, width);
    t.resize(width, ' ');
    return t;
}

// The 72 data bytes of a task and of a tag record.
inline std::string task_bytes(const char *date, const std::string &text,
                              const std::string &status) {
    return padded(date, 8) + "TASKTASK" + padded(text, 40) + padded(status, 14) + "  ";
}
inline std::string tag_bytes(const char *date, const std::string &label, const char *color) {
    return padded(date, 8) + "TAGSTAGS" + padded(label, 40) + padded("", 14) + padded(color, 2);
}

inline std::int32_t record_count() {
    std::int32_t n = -1;
    EXPECT_EQ(dbf_count(ent_dbf, &n), DB_OK);
    return n;
}

// The live records of a month (prefix YYYYMM) in key order, as data bytes.
inline std::vector<std::string> live_records(const char *prefix) {
    std::vector<std::string> out;
    char data[ENT_DATA + 1];
    for (int found = ent_first(prefix); found; found = ent_next(prefix)) {
        if (ent_deleted)
            continue;
        dbf_fill_field(data, 'l', 8, ent_cur.date);
        dbf_fill_field(data + 8, 'l', 4, ent_cur.begin);
        dbf_fill_field(data + 12, 'l', 4, ent_cur.end);
        dbf_fill_field(data + 16, 'l', 40, ent_cur.text);
        dbf_fill_field(data + 56, 'l', 14, ent_cur.ext_file);
        dbf_fill_field(data + 70, 'l', 2, ent_cur.color);
        out.emplace_back(data, ENT_DATA);
    }
    return out;
}

// The task tables as "DD text|status" lines, for comparing tables with the disk.
inline std::vector<std::string> task_table() {
    std::vector<std::string> out;
    for (int i = 0; i < mon_task_count; ++i)
        out.push_back(std::string(mon_task_day[i]) + " " + mon_task_text[i] + "|" +
                      mon_task_status[i]);
    return out;
}

// A temporary calendar pair, the month screen and a command run on a key script that
// keeps the screen as it stood at each key read.
class command_test : public ::testing::Test {
  protected:
    cal_files cal;
    std::unique_ptr<script_driver> keys;
    std::string before[SCR_ROWS];

    void TearDown() override {
        keys.reset();
        kit_reset();
        plat_quit_flag = 0;
    }

    // An empty calendar again, for the next row of a table.
    void fresh() {
        cal.close();
        copy_file(fixture("empty.dbf"), cal.dbf_path());
        copy_file(fixture("empty.ndx"), cal.ndx_path());
        cal.reopen();
    }

    // The month screen of the date as the loop shows it, menu 1 in force.
    void show(int y, int m, int d) {
        month_screen_show(y, m, d, 1, true);
        for (int r = 0; r < SCR_ROWS; ++r)
            before[r] = screen_row(r);
    }

    // Runs the command on the script, which must leave it with its last key.
    void run(void (*command)(), const std::string &script) {
        keys = std::make_unique<script_driver>(script);
        command();
        EXPECT_EQ(keys->keys_read(), keys->keys.size()) << "keys left unread: " << script;
    }

    // The same with the first file write after the start failing.
    void run_failing_write(void (*command)(), const std::string &script) {
        faulty_fs_scope faults;
        faulty_fail_write(1);
        run(command, script);
    }

    // Fills the append buffer up to its last free place with events of another month,
    // so that the next append has to write the run out. The number of records added.
    int fill_append_buffer() {
        int room = ent_dbf->records_per_buffer;
        for (int i = 1; i < room; ++i)
            EXPECT_NE(cal_add_event("19880101", "0900", "1000", "Filler"), 0);
        return room - 1;
    }

    std::string row_at(std::size_t key, int r) const {
        return screen_row_of(keys->screen_at(key), r);
    }
    // Whether any screen seen at a key read held the text on row r.
    bool seen(int r, const std::string &text) const {
        for (std::size_t i = 0; i < keys->keys_read(); ++i)
            if (row_at(i, r).find(text) != std::string::npos)
                return true;
        return false;
    }
    // The attribute over the first cell of day d's cell when key i was read.
    unsigned cell_attr(std::size_t i, int d) const {
        return keys->cell_at(i, cell_row[d], cell_col[d]) >> 8;
    }
    // Whether row 24 began with text when key i was read.
    bool said_at(std::size_t key, const char *text) const {
        return row_at(key, 24).rfind(text, 0) == 0;
    }

    void expect_screen_unchanged() {
        for (int r = 0; r < SCR_ROWS; ++r)
            EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
    }

    // Every record of the file after closing and opening it again, in record order,
    // each with its deletion mark ('*' or ' ') in front.
    std::vector<std::string> every_record() {
        cal.reopen();
        std::vector<std::string> out;
        for (std::int32_t n = 1; n <= record_count(); ++n) {
            bool deleted = false;
            std::string data = cal_record(n, &deleted);
            out.push_back((deleted ? "*" : " ") + data);
        }
        return out;
    }

    // The live records of a month after closing and opening the files again.
    std::vector<std::string> stored(const char *prefix) {
        cal.reopen();
        return live_records(prefix);
    }
};

// Helpers of the TASKS and TAGS tests: key scripts written as words, the stored bytes
// of task and tag records, and the live records of a month as the store holds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "entries/entries.h"
#include "store/store.h"
#include "ui/keys.h"

// Keys from words separated by blanks: F1..F10, Ins, Up, Down, Left, Right, Enter, Esc,
// Home, Del, Tab, a word in single quotes typed character by character ('' types
// nothing; '_' inside quotes types a blank), and NxWORD for N times WORD.
inline std::vector<int> key_script(const std::string &script) {
    static const struct {
        const char *name;
        int key;
    } names[] = {{"F1", KB_F1},      {"F2", KB_F2},     {"F3", KB_F3},       {"F4", KB_F4},
                 {"F5", KB_F5},      {"F6", KB_F6},     {"F7", KB_F7},       {"F8", KB_F8},
                 {"F9", KB_F9},      {"F10", KB_F10},   {"Ins", KB_INS},     {"Up", KB_UP},
                 {"Down", KB_DOWN},  {"Left", KB_LEFT}, {"Right", KB_RIGHT}, {"Enter", KB_ENTER},
                 {"Esc", KB_ESC},    {"Home", KB_HOME}, {"Del", KB_DEL},     {"Tab", KB_TAB},
                 {"Break", KB_BREAK}};
    std::vector<int> keys;
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
        int times = 1;
        std::size_t x = word.find('x');
        if (x != std::string::npos && x > 0 && word[0] >= '0' && word[0] <= '9' &&
            word[0] != '\'') {
            times = std::stoi(word.substr(0, x));
            word = word.substr(x + 1);
        }
        for (int t = 0; t < times; ++t) {
            if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
                for (std::size_t i = 1; i + 1 < word.size(); ++i)
                    keys.push_back(kb_from_char(word[i] == '_' ? ' ' : word[i]));
                continue;
            }
            bool found = false;
            for (const auto &n : names)
                if (word == n.name) {
                    keys.push_back(n.key);
                    found = true;
                }
            if (!found)
                ADD_FAILURE() << "unknown key word " << word;
        }
    }
    return keys;
}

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
    EXPECT_EQ(dbf_count(cal_dbf, &n), DB_OK);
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

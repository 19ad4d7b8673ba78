// The fixtures' .keys.csv files: one row per index entry in index order — key, record
// number, deletion flag, then the record's six fields (quoted, "" for a quote).
#pragma once

#include <string>
#include <vector>

struct keys_row {
    std::string key;
    int recno;
    bool deleted;
    std::string data; // the six fields joined: the record's 72 data bytes
};

// Every row of a .keys.csv file in file order; a malformed line fails the test.
std::vector<keys_row> keys_csv_read(const std::string &path);

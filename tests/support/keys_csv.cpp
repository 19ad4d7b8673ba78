// Reader of the fixtures' .keys.csv files.
#include "support/keys_csv.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Reads the fixture rows into keys_row values. csv_split walks a line once, with a flag telling
// whether it is inside quotes, where commas are plain text; keys_csv_read drops the heading line
// and joins the last six columns of each row into the record's data.
std::vector<std::string> csv_split(const std::string &line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one, and the extra ++i skips its second
            // half: "a""b",c gives a"b and c.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                out.back() += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                out.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Empty fields count too: a,,b gives three and a trailing comma adds an empty last
            // one.
            out.emplace_back();
        } else if (c != '\r') {
            out.back() += c;
        }
    }
    return out;
}

} // namespace

std::vector<keys_row> keys_csv_read(const std::string &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    std::getline(in, line); // column names
    std::vector<keys_row> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> f = csv_split(line);
        // Key, record number and flag plus six data fields make nine.
        if (f.size() != 9) {
            ADD_FAILURE() << "bad line in " << path << ": " << line;
            continue;
        }
        rows.push_back(
            {f[0], std::stoi(f[1]), f[2] == "1", f[3] + f[4] + f[5] + f[6] + f[7] + f[8]});
    }
    return rows;
}

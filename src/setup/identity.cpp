// qvconfig --check and --repair of the identity table NAME.uid beside a claimed pair:
// what is wrong with its rows, and the table written again from the rows that can be
// read (entries/identity.h says what the rows mean).
#include "setup/setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/store.h"

namespace {

constexpr int ROW_LEN = 1 + CAL_UID_DATA_LEN;            // deletion mark + data
constexpr int HEADER_LEN = 32 + CAL_UID_FIELDS * 32 + 1; // as dbf_create writes it

struct id_row {
    std::int64_t recno;
    std::string uid, inst;
};

void uid_name_for(const char *cal, char *out, std::size_t n) {
    std::snprintf(out, n, "%s", setup_file_beside(cal, ".uid").c_str());
}

bool hex_id(const std::string &s) {
    if (s.size() != CAL_ID_LEN)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string native_uid(const std::string &cal_id, std::int64_t recno) {
    return std::to_string(recno) + "-" + cal_id + "@quorvel";
}

// The rows of the file read raw, at the header's offsets when it has the table's layout
// and at dbf_create's otherwise, so that a damaged header loses no row. False when the
// file cannot be read at all.
bool read_rows(const char *path, std::vector<id_row> *rows, std::int64_t *unreadable) {
    rows->clear();
    *unreadable = 0;
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::string bytes;
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, got);
    std::fclose(f);
    std::size_t header = HEADER_LEN;
    if (bytes.size() >= 12) {
        const auto *b = reinterpret_cast<const std::uint8_t *>(bytes.data());
        std::size_t hl = b[8] | b[9] << 8, rl = b[10] | b[11] << 8;
        if (b[0] == 0x03 && rl == ROW_LEN && hl >= 33 && hl <= bytes.size())
            header = hl;
    }
    for (std::size_t at = header; at + ROW_LEN <= bytes.size(); at += ROW_LEN) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data() + at);
        if (p[0] != ' ' && p[0] != '*') {
            ++*unreadable;
            continue;
        }
        if (p[0] == '*')
            continue;
        id_row r;
        char uid[CAL_UID_LEN + 1], inst[CAL_INST_LEN + 1];
        cal_uid_row_read(p + 1, &r.recno, uid, inst);
        r.uid = uid;
        r.inst = inst;
        rows->push_back(r);
    }
    return true;
}

// The calendar's records and their deletion marks (true = deleted), a bit each; false
// when the database cannot be read.
bool read_marks(const char *cal, std::vector<bool> *marks) {
    dbf_file *d = nullptr;
    if (dbf_open(cal, &d) != DB_OK)
        return false;
    std::int32_t count = 0;
    bool ok = dbf_count(d, &count) == DB_OK;
    std::uint8_t data[CAL_DATA_LEN];
    marks->reserve(static_cast<std::size_t>(count));
    for (std::int32_t r = 1; ok && r <= count; ++r) {
        std::uint8_t deleted = 0;
        ok = dbf_read(d, r, data, sizeof data, &deleted) == DB_OK;
        marks->push_back(deleted != 0);
    }
    dbf_close(d);
    return ok;
}

// The rows sorted out: the calendar id, the last row of each record in range, and what
// does not belong.
struct sorted_rows {
    std::string cal_id;
    std::string cal_inst; // the calendar id row's INST: the sync generation
    int cal_rows = 0;
    std::unordered_map<std::int64_t, id_row> by_record;
    std::int64_t bad_number = 0, beyond = 0, twice = 0, foreign_lost = 0;
};

sorted_rows sort_rows(const std::vector<id_row> &rows, std::int64_t count) {
    sorted_rows s;
    for (const id_row &r : rows) {
        if (r.recno == 0) {
            ++s.cal_rows;
            if (s.cal_id.empty() && hex_id(r.uid)) {
                s.cal_id = r.uid;
                s.cal_inst = r.inst;
            }
            continue;
        }
        if (r.recno < 0) {
            ++s.bad_number;
            continue;
        }
        if (r.recno > count) {
            ++s.beyond;
            continue;
        }
        if (s.by_record.count(r.recno))
            ++s.twice;
        s.by_record[r.recno] = r;
    }
    for (const id_row &r : rows)
        if (r.recno < 0 || r.recno > count)
            if (!r.uid.empty() && r.uid.find("@quorvel") == std::string::npos)
                ++s.foreign_lost;
    return s;
}

// The record whose native identity uid is, or 0 when it is none.
std::int64_t native_record(const std::string &uid, const std::string &cal_id) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < uid.size() && i < 18 && uid[i] >= '0' && uid[i] <= '9'; ++i)
        n = n * 10 + (uid[i] - '0');
    return n > 0 && native_uid(cal_id, n) == uid ? n : 0;
}

// The rows that give a live record the identity another live record has (a native one
// first, then in record order); with drop, they are taken out of s. Their number. The
// native identities are not held but known by their form, so that the memory this
// takes follows the rows, not the records.
std::int64_t shared_rows(sorted_rows &s, const std::vector<bool> &marks, bool drop) {
    if (s.cal_id.empty())
        return 0;
    const std::int64_t count = static_cast<std::int64_t>(marks.size());
    // Whether a row's identity is the native one of a live record without a row.
    auto native_taken = [&](const id_row &r) {
        if (!r.inst.empty())
            return false;
        std::int64_t m = native_record(r.uid, s.cal_id);
        return m >= 1 && m <= count && !marks[static_cast<std::size_t>(m - 1)] &&
               !s.by_record.count(m);
    };
    std::unordered_set<std::string> seen;
    std::vector<std::int64_t> shared;
    for (std::int64_t recno = 1; recno <= count; ++recno) {
        auto it = s.by_record.find(recno);
        if (marks[static_cast<std::size_t>(recno - 1)] || it == s.by_record.end() ||
            it->second.uid.empty())
            continue;
        if (!native_taken(it->second) &&
            seen.insert(it->second.uid + '\n' + it->second.inst).second)
            continue;
        shared.push_back(recno);
    }
    if (drop)
        for (std::int64_t recno : shared)
            s.by_record.erase(recno);
    return static_cast<std::int64_t>(shared.size());
}

void line(int *found, std::int64_t count, const char *text) {
    if (count == 0)
        return;
    std::printf("  %lld %s\n", static_cast<long long>(count), text);
    ++*found;
}

} // namespace

std::string setup_file_beside(const char *cal, const char *suffix) {
    std::string s = cal;
    if (s.size() >= 4)
        s.resize(s.size() - 4);
    return s + suffix;
}

std::string setup_calendar_row_inst(const char *cal) {
    char uid[SETUP_PATH + 16];
    uid_name_for(cal, uid, sizeof uid);
    std::vector<id_row> rows;
    std::int64_t unreadable = 0;
    if (!read_rows(uid, &rows, &unreadable))
        return std::string();
    for (const id_row &r : rows)
        if (r.recno == 0 && hex_id(r.uid))
            return r.inst;
    return std::string();
}

int setup_check_identity(const char *cal) {
    char uid[SETUP_PATH + 16];
    uid_name_for(cal, uid, sizeof uid);
    std::vector<id_row> rows;
    std::int64_t unreadable = 0;
    if (!read_rows(uid, &rows, &unreadable)) {
        if (errno == ENOENT) {
            std::printf("  (no identity table %s yet: ra3 and qv make it)\n", uid);
            return 0;
        }
        std::printf("  the identity table %s cannot be read\n", uid);
        return 1;
    }
    int found = 0;
    dbf_file *u = nullptr;
    if (dbf_open(uid, &u) != DB_OK) {
        std::printf("  the identity table %s cannot be opened (error %u)\n", uid,
                    static_cast<unsigned>(db_error));
        ++found;
    } else {
        if (u->record_length != ROW_LEN) {
            std::printf("  the identity table %s does not have the fields RECNO, UID, INST\n", uid);
            ++found;
        }
        dbf_close(u);
    }
    std::vector<bool> marks;
    if (!read_marks(cal, &marks))
        return found; // the pair's check says what is wrong with the database
    sorted_rows s = sort_rows(rows, static_cast<std::int64_t>(marks.size()));
    if (s.cal_id.empty()) {
        std::printf("  the identity table has no calendar id\n");
        ++found;
    }
    line(&found, s.cal_rows > 1 ? s.cal_rows - 1 : 0, "calendar id rows too many");
    line(&found, unreadable, "identity rows that cannot be read");
    line(&found, s.bad_number, "identity rows with a record number that is not a number");
    line(&found, s.beyond, "identity rows naming a record the calendar lacks");
    line(&found, s.twice, "identity rows for a record that has one already");
    line(&found, shared_rows(s, marks, false),
         "records sharing their identity with another record");
    return found;
}

int setup_repair_identity(const char *cal) {
    char uid[SETUP_PATH + 16];
    uid_name_for(cal, uid, sizeof uid);
    std::vector<id_row> rows;
    std::int64_t unreadable = 0;
    bool had = read_rows(uid, &rows, &unreadable);
    std::vector<bool> marks;
    if (!read_marks(cal, &marks)) {
        std::fprintf(stderr,
                     "qvconfig: %s cannot be read, so its identity table is left as it is\n", cal);
        return 1;
    }
    sorted_rows s = sort_rows(rows, static_cast<std::int64_t>(marks.size()));
    bool fresh_id = s.cal_id.empty();
    if (fresh_id) {
        char id[CAL_ID_LEN + 1];
        cal_random_id(id);
        s.cal_id = id;
    }
    std::int64_t shared = shared_rows(s, marks, true);
    std::vector<std::int64_t> records;
    for (const auto &kv : s.by_record)
        records.push_back(kv.first);
    std::sort(records.begin(), records.end());
    std::vector<char> data(static_cast<std::size_t>(records.size() + 1) * CAL_UID_DATA_LEN);
    cal_uid_row(0, s.cal_id.c_str(), s.cal_inst.c_str(), data.data());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const id_row &r = s.by_record[records[i]];
        cal_uid_row(static_cast<std::int32_t>(r.recno), r.uid.c_str(), r.inst.c_str(),
                    data.data() + (i + 1) * CAL_UID_DATA_LEN);
    }
    if (dbf_create(uid, cal_uid_fields, CAL_UID_FIELDS,
                   reinterpret_cast<const std::uint8_t *>(data.data()),
                   static_cast<std::int32_t>(records.size() + 1)) != DB_OK) {
        std::fprintf(stderr, "qvconfig: the identity table %s could not be written (error %u)\n",
                     uid, static_cast<unsigned>(db_error));
        return 1;
    }
    std::int64_t dropped = unreadable + s.bad_number + s.beyond + s.twice + shared;
    if (!had)
        std::printf("The identity table %s was made.\n", uid);
    else
        std::printf("The identity table %s was written again: %lld identities kept, %lld rows "
                    "dropped.\n",
                    uid, static_cast<long long>(records.size()), static_cast<long long>(dropped));
    if (unreadable + s.bad_number + s.foreign_lost > 0)
        std::printf("UIDs given by imported files may be lost (%lld rows could not be used): "
                    "importing those files again brings them back as new items.\n",
                    static_cast<long long>(unreadable + s.bad_number + s.foreign_lost));
    if (had && fresh_id)
        std::printf("The calendar id was lost: a new one was made, so the UIDs of the items "
                    "made here change.\n");
    return 0;
}

// The identity table of the open calendar: its rows loaded at open into a table sorted by
// record number, native identities derived from the calendar id, and the rows written
// through the record store (committed with the pair by ent_commit).
#include "entries/identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "store/store.h"

namespace {

// A record's row; its UID and instance are read from the table when asked for.
struct uid_row {
    std::int32_t recno; // the calendar record it names
    std::int32_t row;   // its number in the table
    bool replaced;      // its UID is blank: the identity moved to a later record
};

std::vector<uid_row> rows; // sorted by recno; one per record (the last row read wins)
// The rows are read at their first use, not at the open: the screen program's start
// stays the same whatever the number of identities given from outside.
bool rows_loaded = false;
char calendar_id[UID_CALENDAR_ID + 1];
std::int32_t calendar_row = 0; // the table's row of the calendar id
std::uint32_t sync_generation = 0;
constexpr const char *SYNC_MARK = CAL_SYNC_GEN_MARK;
constexpr int W_RECNO = cal_uid_fields[0].width;

void row_data(std::int32_t recno, const ent_identity *id, char data[CAL_UID_DATA_LEN]) {
    cal_uid_row(recno, id->uid, id->inst, data);
}

std::vector<uid_row>::iterator find_row(std::int32_t recno) {
    return std::lower_bound(rows.begin(), rows.end(), recno,
                            [](const uid_row &r, std::int32_t n) { return r.recno < n; });
}

void put_row(const uid_row &r) {
    auto it = find_row(r.recno);
    if (it != rows.end() && it->recno == r.recno)
        *it = r;
    else
        rows.insert(it, r);
}

// Writes record recno's row: in place when it has one, else appended.
int load_rows();

// The rows read, when they have not been yet. DB_OK or the read's failure.
int ensure_rows() {
    return rows_loaded || !uid_dbf ? DB_OK : load_rows();
}

int write_row(std::int32_t recno, const ent_identity *id) {
    if (!uid_dbf)
        return DB_OK; // no table: the identity is not kept (the calendar itself works)
    if (int rc = ensure_rows(); rc != DB_OK)
        return rc;
    char data[CAL_UID_DATA_LEN];
    row_data(recno, id, data);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    auto it = find_row(recno);
    std::int32_t row = 0;
    int rc;
    if (it != rows.end() && it->recno == recno) {
        row = it->row;
        rc = dbf_write(uid_dbf, row, bytes, CAL_UID_DATA_LEN);
    } else {
        rc = dbf_count(uid_dbf, &row);
        if (rc == DB_OK)
            rc = dbf_append(uid_dbf, ++row, bytes, CAL_UID_DATA_LEN);
    }
    if (rc == DB_OK)
        put_row({recno, row, id->uid[0] == '\0'});
    return rc;
}

// Reads the table's rows: with all, every row into rows; else only up to the calendar
// id's row (the first one in a table this program made). The calendar id, its row and
// the sync generation are taken either way.
int read_table(bool all) {
    rows.clear();
    rows_loaded = false;
    calendar_id[0] = '\0';
    calendar_row = 0;
    sync_generation = 0;
    std::int32_t count = 0;
    int rc = dbf_count(uid_dbf, &count);
    if (rc != DB_OK)
        return rc;
    if (all)
        rows.reserve(static_cast<std::size_t>(count));
    bool sorted = true;
    std::uint8_t data[CAL_UID_DATA_LEN + 1];
    for (std::int32_t r = 1; r <= count; ++r) {
        std::uint8_t deleted = 0;
        rc = dbf_read(uid_dbf, r, data, sizeof data, &deleted);
        if (rc != DB_OK)
            return rc;
        std::int64_t recno = -1;
        cal_uid_row_read(data, &recno, nullptr, nullptr);
        if (deleted || recno < 0 || recno > INT32_MAX)
            continue;
        uid_row row{static_cast<std::int32_t>(recno), r, data[W_RECNO] == ' '};
        if (recno == 0) {
            // An id of another length is no calendar id: the table needs a repair.
            ent_identity id{};
            cal_uid_row_read(data, &recno, id.uid, id.inst);
            if (calendar_row == 0 && std::strlen(id.uid) == UID_CALENDAR_ID) {
                std::memcpy(calendar_id, id.uid, UID_CALENDAR_ID + 1);
                calendar_row = r;
                sync_generation = cal_sync_generation(id.inst, SYNC_MARK);
                if (!all)
                    break;
            }
            continue;
        }
        if (!all)
            continue;
        if (!rows.empty() && rows.back().recno >= row.recno)
            sorted = false;
        rows.push_back(row);
    }
    if (!sorted) {
        // The last row of a record wins, as a rewrite in place would have left it.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const uid_row &a, const uid_row &b) { return a.recno < b.recno; });
        std::vector<uid_row> kept;
        for (const uid_row &r : rows) {
            if (!kept.empty() && kept.back().recno == r.recno)
                kept.back() = r;
            else
                kept.push_back(r);
        }
        rows.swap(kept);
    }
    if (calendar_id[0] == '\0')
        return db_fail(3471, DB_FAIL);
    rows_loaded = all;
    return DB_OK;
}

int load_rows() {
    return read_table(true);
}

bool file_missing(const char *name) {
    return ::access(name, F_OK) != 0 && errno == ENOENT;
}

} // namespace

dbf_file *uid_dbf = nullptr;

void uid_new_calendar_id(char out[UID_CALENDAR_ID + 1]) {
    cal_random_id(out);
}

void uid_native(const char *cal_id, std::int32_t recno, char *out, int n) {
    std::snprintf(out, static_cast<std::size_t>(n), "%ld-%s@quorvel", static_cast<long>(recno),
                  cal_id);
}

int uid_open(const char *uid_name, bool create) {
    uid_close();
    if (file_missing(uid_name)) {
        if (!create)
            return db_fail(3470, DB_FAIL);
        ent_identity id{};
        uid_new_calendar_id(id.uid);
        char data[CAL_UID_DATA_LEN];
        row_data(0, &id, data);
        int rc = dbf_create(uid_name, cal_uid_fields, CAL_UID_FIELDS,
                            reinterpret_cast<const std::uint8_t *>(data), 1);
        if (rc != DB_OK)
            return rc;
    }
    dbf_file *u = nullptr;
    int rc = dbf_open(uid_name, &u);
    if (rc != DB_OK)
        return rc;
    uid_dbf = u;
    rc = read_table(false);
    if (rc != DB_OK) {
        std::uint16_t code = db_error;
        uid_close();
        db_error = code;
    }
    return rc;
}

void uid_close() {
    if (uid_dbf)
        dbf_close(uid_dbf);
    uid_dbf = nullptr;
    rows.clear();
    rows_loaded = false;
    calendar_id[0] = '\0';
}

int uid_reload() {
    if (!uid_dbf)
        return DB_OK;
    return read_table(false); // the rows again at their next use
}

const char *uid_calendar_id() {
    return calendar_id;
}

std::uint32_t uid_sync_generation() {
    return sync_generation;
}

int uid_set_sync_generation(std::uint32_t generation) {
    if (!uid_dbf || calendar_row == 0)
        return db_fail(3471, DB_FAIL);
    char inst[INST_MAX + 1];
    std::snprintf(inst, sizeof inst, "%s%lu", SYNC_MARK, static_cast<unsigned long>(generation));
    char data[CAL_UID_DATA_LEN];
    cal_uid_row(0, calendar_id, inst, data);
    int rc = dbf_write(uid_dbf, calendar_row, reinterpret_cast<const std::uint8_t *>(data),
                       CAL_UID_DATA_LEN);
    if (rc == DB_OK)
        sync_generation = generation;
    return rc;
}

bool uid_of(std::int32_t recno, ent_identity *out) {
    if (ensure_rows() != DB_OK) {
        // Unknown: better no identity than a native one the record may not have.
        out->uid[0] = out->inst[0] = '\0';
        return false;
    }
    auto it = find_row(recno);
    if (it != rows.end() && it->recno == recno) {
        out->uid[0] = out->inst[0] = '\0';
        std::uint8_t data[CAL_UID_DATA_LEN];
        std::uint8_t deleted = 0;
        std::int64_t n = 0;
        if (it->replaced || !uid_dbf ||
            dbf_read(uid_dbf, it->row, data, sizeof data, &deleted) != DB_OK)
            return false;
        cal_uid_row_read(data, &n, out->uid, out->inst);
        return out->uid[0] != '\0';
    }
    out->inst[0] = '\0';
    if (calendar_id[0] == '\0') {
        out->uid[0] = '\0';
        return false;
    }
    uid_native(calendar_id, recno, out->uid, sizeof out->uid);
    return true;
}

int uid_set(std::int32_t recno, const ent_identity *id) {
    if (strnlen(id->uid, sizeof id->uid) > UID_MAX || strnlen(id->inst, sizeof id->inst) > INST_MAX)
        return db_fail(3472, DB_RANGE);
    if (recno < 1)
        return db_fail(3472, DB_RANGE);
    ent_identity now{};
    bool has = uid_of(recno, &now);
    if (has && std::strcmp(now.uid, id->uid) == 0 && std::strcmp(now.inst, id->inst) == 0)
        return DB_OK;
    return write_row(recno, id);
}

int uid_move(std::int32_t from_recno, std::int32_t to_recno) {
    ent_identity id{};
    int rc = DB_OK;
    if (uid_of(from_recno, &id))
        rc = uid_set(to_recno, &id);
    if (rc != DB_OK)
        return rc;
    const ent_identity replaced{};
    return write_row(from_recno, &replaced);
}

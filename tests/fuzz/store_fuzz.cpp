// libFuzzer target: a database, a lock file and an index from the input, kept in memory,
// put through what ra3 and qvconfig do with a pair: the layout check, the lock and its
// recovery, both opens, a walk reading every record, a month's index blocks asked for
// ahead, a find, appends with keys, a
// deletion and a rewrite, the commit, another walk, the close, the pair check and the
// rebuild. The buffers are the calendar's own sizes, and the walk runs whatever the
// layout check says, so that a foreign layout meets the store's own bounds.
// Input: 4-byte little-endian lengths of the database and the lock file, their bytes,
// then the index's bytes to the end.
#include "platform/fileops.h"
#include "store/store.h"
#include "store/store_int.h"
#include "support/mem_fs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr int WALK_MAX = 4000; // a sound walk of a fuzzed file ends far below this

std::uint32_t take_u32(const std::uint8_t *&p, std::size_t &n) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && n > 0; ++i, --n)
        v |= static_cast<std::uint32_t>(*p++) << (8 * i);
    return v;
}

std::string take(const std::uint8_t *&p, std::size_t &n, std::size_t len) {
    len = len < n ? len : n;
    std::string s(reinterpret_cast<const char *>(p), len);
    p += len;
    n -= len;
    return s;
}

void walk(dbf_file *d, ndx_file *x) {
    std::uint8_t key[CAL_KEY_LEN];
    std::uint8_t data[CAL_DATA_LEN];
    std::uint8_t deleted = 0;
    std::int32_t recno = 0;
    ndx_rewind(x);
    for (int i = 0; i < WALK_MAX && ndx_next(x, key, sizeof key, &recno) == DB_OK; ++i)
        dbf_read(d, recno, data, sizeof data, &deleted);
    if (ndx_next(x, key, sizeof key, &recno) == DB_OK &&
        ndx_current(x, key, sizeof key, &recno) != DB_OK)
        __builtin_trap(); // a walk that goes on must have a current key
}

// The memory table reads nothing ahead; this one takes the requests, so that the
// tree walk that makes them runs over the fuzzed blocks.
int take_prefetch(int, const void *, std::int64_t, std::int64_t) {
    return 0;
}

void prefetch_month(ndx_file *x, const std::string &seed) {
    std::uint8_t key[CAL_KEY_LEN];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, seed.data(), seed.size() < 6 ? seed.size() : 6);
    ndx_prefetch(x, key, 6);
}

void change(dbf_file *d, ndx_file *x, const std::string &seed) {
    std::uint8_t data[CAL_DATA_LEN];
    std::memset(data, ' ', sizeof data);
    std::memcpy(data, seed.data(), seed.size() < sizeof data ? seed.size() : sizeof data);
    std::int32_t recno = 0;
    ndx_find(x, data, CAL_KEY_LEN, &recno);
    for (int i = 0; i < 3; ++i) {
        std::int32_t n = 0;
        if (dbf_count(d, &n) != DB_OK || dbf_append(d, n + 1, data, sizeof data) != DB_OK)
            break;
        ndx_add(x, data, CAL_KEY_LEN, n + 1);
        data[i % 12] = static_cast<std::uint8_t>(data[i % 12] + 1);
    }
    dbf_delete(d, 1);
    dbf_write(d, 2, data, sizeof data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *p, std::size_t n) {
    mem_fs_install();
    static file_ops ops = *fs_ops;
    ops.prefetch = take_prefetch;
    fs_ops = &ops;
    std::uint32_t dbf_len = take_u32(p, n), lck_len = take_u32(p, n);
    std::string dbf = take(p, n, dbf_len), lck = take(p, n, lck_len);
    std::string ndx = take(p, n, n);
    mem_fs_put("f.cal", dbf);
    mem_fs_put("f.loc", ndx);
    if (!lck.empty())
        mem_fs_put("f.lck", lck);

    char why[128];
    db_check_layout("f.cal", "f.loc", &cal_layout, why, sizeof why);
    std::int32_t holder = 0;
    db_recovery rec;
    if (db_lock("f.lck", &holder) != DB_OK)
        __builtin_trap(); // nobody else holds it
    db_recover("f.cal", "f.loc", &cal_layout, false, &rec);
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    bool opened = dbf_open("f.cal", &d) == DB_OK && ndx_open("f.loc", &x) == DB_OK;
    if (opened && db_attach(d, x) == DB_OK) {
        walk(d, x);
        prefetch_month(x, dbf.substr(dbf.size() > 300 ? 300 : 0, 6));
        change(d, x, dbf.substr(dbf.size() > 300 ? 300 : 0, 80));
        db_commit(d, x);
        walk(d, x);
        db_close_pair(d, x);
    } else {
        if (x)
            ndx_close(x);
        if (d)
            dbf_close(d);
        db_unlock();
    }
    db_check_report report;
    db_check("f.cal", "f.loc", &report);
    if (db_lock("f.lck", &holder) == DB_OK) {
        db_recover("f.cal", "f.loc", &cal_layout, true, &rec);
        db_unlock();
    }
    for (const dbf_file &f : dbf_table)
        if (f.state != DBF_FREE)
            __builtin_trap(); // every file the run opened is closed again
    for (const ndx_file &f : ndx_table)
        if (f.in_use)
            __builtin_trap();
    mem_fs_remove();
    return 0;
}

// Speed of a month change as ra3 makes it: PgDn (and PgUp on the way back) read by the
// command loop through a driver of its own, the month's records loaded and the month
// screen redrawn on the virtual screen, on a calendar of 100,000 events (about 1,000 a
// month, in random date order, the index built key by key), beside its floor: the same
// change on an empty calendar (the screen's own work) plus the same months' records read
// through the store alone. The read calls through the file table are counted per change.
#include "app/commands.h"
#include "app/loop.h"
#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/fileops.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "store/store.h"
#include "ui/driver.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 100000;
constexpr int kFirstYear = 2016, kYears = 8;
constexpr int kSweep = 90; // months on, then back: inside the years the events cover

// ---- The driver: the keys of one run, a present that shows nothing ----------------

std::vector<int> g_keys;
std::size_t g_next = 0;

void bench_present(const std::uint16_t (*)[80], int, int, int) {}
int bench_read_key() {
    return g_next < g_keys.size() ? g_keys[g_next++] : KB_F10;
}
int bench_poll_key() {
    return -1;
}
void bench_bell() {}
void bench_invalidate() {}
const kit_driver bench_driver = {bench_present, bench_read_key, bench_poll_key, bench_bell,
                                 bench_invalidate};

// ---- Read calls through the file table ------------------------------------------

long g_reads = 0;
long counted_read(int fd, void *buf, std::size_t n) {
    ++g_reads;
    return posix_file_ops.read(fd, buf, n);
}
file_ops g_counted = posix_file_ops;

// ---- The calendars --------------------------------------------------------------

std::string g_dir;

// A calendar pair of count events in random date order over kYears from kFirstYear,
// each appended with its key as SCHEDL adds one; false when the store failed.
bool make_calendar(const std::string &name, int count) {
    std::string cal = g_dir + "/" + name + ".cal", loc = g_dir + "/" + name + ".loc";
    fs::copy_file(QV_FIXTURES "/empty.dbf", cal, fs::copy_options::overwrite_existing);
    fs::copy_file(QV_FIXTURES "/empty.ndx", loc, fs::copy_options::overwrite_existing);
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (dbf_open(cal.c_str(), &d) != DB_OK || ndx_open(loc.c_str(), &x) != DB_OK)
        return false;
    std::uint64_t s = 20261225;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        unsigned v = static_cast<unsigned>(s >> 33);
        char data[80];
        std::snprintf(data, sizeof data, "%04u%02u%02u%02u%02u%02u%02u%-40.40s%-14s%-2s",
                      kFirstYear + v % kYears, 1 + v / kYears % 12, 1 + v / 96 % 28,
                      7 + v / 2688 % 12, v / 32256 % 4 * 15, 8 + v / 2688 % 12, 0u,
                      ("Event " + std::to_string(i)).c_str(), "", "");
        std::int32_t n = 0;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
        ok = dbf_count(d, &n) == DB_OK && dbf_append(d, n + 1, bytes, 72) == DB_OK &&
             ndx_add(x, bytes, 12, n + 1) == DB_OK;
    }
    ok = ndx_close(x) == DB_OK && ok;
    return dbf_close(d) == DB_OK && ok;
}

// Opens the calendar as ra3 does (the lock, the recovery, the pair under the journal)
// and draws its first screen at the 15th of the first month.
bool open_calendar(const std::string &name) {
    std::string cal = g_dir + "/" + name + ".cal", loc = g_dir + "/" + name + ".loc";
    std::int32_t holder = 0;
    db_recovery rec;
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (db_lock((g_dir + "/" + name + ".lck").c_str(), &holder) != DB_OK ||
        db_recover(cal.c_str(), loc.c_str(), &cal_layout, false, &rec) != DB_OK ||
        dbf_open(cal.c_str(), &d) != DB_OK || ndx_open(loc.c_str(), &x) != DB_OK ||
        db_attach(d, x) != DB_OK)
        return false;
    ent_dbf = d;
    ent_ndx = x;
    kit_set_driver(&bench_driver);
    kit_reset();
    win_month = win_cursor = win_daybar = win_menu = nullptr;
    cal_year = kFirstYear;
    cal_month = 1;
    cal_day = 15;
    cal_refresh_date();
    menu_set = 1;
    menu_use(cmd_table, cmd_table_size);
    month_draw();
    month_load();
    return true;
}

void close_calendar() {
    wn_close(win_month);
    win_month = nullptr;
    db_close_pair(ent_dbf, ent_ndx);
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    kit_set_driver(&headless_driver);
}

// What a benchmark measured, for the closing lines.
struct measured {
    double us = 0;    // per month change
    double reads = 0; // read calls per month change
    bool ran = false;
};
measured g_full, g_empty, g_records;

// Each iteration runs the command loop over kSweep PgDn and kSweep PgUp, then F10.
void pgdn_bench(benchmark::State &state, const char *name, measured *out) {
    if (!open_calendar(name)) {
        state.SkipWithError("the calendar could not be opened");
        return;
    }
    const file_ops *before = fs_ops;
    g_counted.read = counted_read;
    fs_ops = &g_counted;
    g_reads = 0;
    std::int64_t changes = 0;
    double seconds = 0;
    for (auto _ : state) {
        g_keys.assign(kSweep, KB_PGDN);
        g_keys.insert(g_keys.end(), kSweep, KB_PGUP);
        g_next = 0;
        auto t0 = std::chrono::steady_clock::now();
        command_loop();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        month_close_windows();
        changes += 2 * kSweep;
    }
    fs_ops = before;
    close_calendar();
    out->us = seconds / static_cast<double>(changes) * 1e6;
    out->reads = static_cast<double>(g_reads) / static_cast<double>(changes);
    out->ran = true;
    state.counters["us/change"] = out->us;
    state.counters["reads/change"] = out->reads;
}

// The records alone: each month of the same sweeps read through the store on the open
// pair (the key prefix found, then every key of the month and its record), no screen.
void BM_records_100k(benchmark::State &state) {
    if (!open_calendar("full")) {
        state.SkipWithError("the calendar could not be opened");
        return;
    }
    std::int64_t changes = 0;
    double seconds = 0;
    long records = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int m = 0; m < 2 * kSweep; ++m) {
            int at = m < kSweep ? m + 1 : 2 * kSweep - m - 1;
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%04d%02d      ", kFirstYear + at / 12,
                          1 + at % 12);
            std::uint8_t key[NDX_MAX_KEY], data[80], deleted = 0;
            std::int32_t recno = 0;
            int r = ndx_find(ent_ndx, reinterpret_cast<const std::uint8_t *>(prefix), 12, &recno);
            if (r == DB_OK || r == DB_NEAR)
                r = ndx_current(ent_ndx, key, sizeof key, &recno);
            while (r == DB_OK && std::memcmp(key, prefix, 6) == 0) {
                records += dbf_read(ent_dbf, recno, data, sizeof data, &deleted) == DB_OK;
                r = ndx_next(ent_ndx, key, sizeof key, &recno);
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        changes += 2 * kSweep;
    }
    close_calendar();
    g_records.us = seconds / static_cast<double>(changes) * 1e6;
    g_records.ran = true;
    state.counters["us/month"] = g_records.us;
    state.counters["recs/month"] = static_cast<double>(records) / static_cast<double>(changes);
}

void BM_pgdn_100k(benchmark::State &state) {
    pgdn_bench(state, "full", &g_full);
}
void BM_pgdn_empty(benchmark::State &state) {
    pgdn_bench(state, "empty", &g_empty);
}
BENCHMARK(BM_pgdn_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_pgdn_empty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_records_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const char *tmp = std::getenv("TMPDIR");
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/qv_screen_bench_XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(pattern)) {
        std::perror("screen_bench: mkdtemp");
        return 1;
    }
    g_dir = pattern;
    bool ok = make_calendar("full", kEvents) && make_calendar("empty", 0);
    if (!ok)
        std::fprintf(stderr, "screen_bench: making the calendars failed, db_error %u\n",
                     static_cast<unsigned>(db_error));
    else
        benchmark::RunSpecifiedBenchmarks();
    if (g_full.ran && g_empty.ran && g_records.ran)
        std::printf("\nA month change (PgDn/PgUp: load and redraw) at %d events: %.1f us and %.1f "
                    "reads (goal: 1000 us, 60 reads).\nThe floor: the same change on an empty "
                    "calendar (the screen alone) %.1f us, plus the month's records read through "
                    "the store alone %.1f us = %.1f us; the change over the floor: %.2fx\n",
                    kEvents, g_full.us, g_full.reads, g_empty.us, g_records.us,
                    g_empty.us + g_records.us, g_full.us / (g_empty.us + g_records.us));
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    benchmark::Shutdown();
    return ok ? 0 : 1;
}

// Speed of qv as whole processes on a generated calendar of 100,000 events (eight years,
// about 34 a day, with day tags and tasks and an identity table of 20,000 rows from
// outside): `qv agenda today` and `qv next` (goal 20 ms each) and `qv search` over all
// of it (goal 100 ms). Each run is a fork and exec of the built qv with its output thrown
// away; the figures are the wall time of one run.
#include "platform/calendar_files.h"
#include "store/store.h"

#include "child.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 100000;
constexpr int kForeign = 20000; // records with a UID from outside
constexpr int kFirstYear = 2020;
constexpr int kDays = 8 * 365;

std::string g_home;

std::string read_all(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    std::string s;
    char buf[65536];
    std::size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    if (f)
        std::fclose(f);
    return s;
}

void write_all(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string field(const std::string &s, std::size_t w) {
    std::string t = s.substr(0, w);
    t.resize(w, ' ');
    return t;
}

// Day n of the calendar's eight years as YYYYMMDD (months of 28 days keep it simple).
std::string date_of(int n) {
    char d[16];
    int year = kFirstYear + n / 365, in_year = n % 365;
    std::snprintf(d, sizeof d, "%04d%02d%02d", year, 1 + in_year / 28 % 12, 1 + in_year % 28);
    return d;
}

// The calendar in the data folder: records in random date order (as years of use leave
// them), the index rebuilt by the store, the identity table with its foreign rows.
void make_calendar() {
    g_home = (fs::temp_directory_path() / ("qv-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(g_home);
    std::string dbf = read_all(std::string(QV_FIXTURES) + "/empty.dbf");
    if (!dbf.empty() && dbf.back() == '\x1A')
        dbf.pop_back(); // the end-of-file mark goes behind the records
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    int count = 0;
    for (int i = 0; i < kEvents; ++i, ++count) {
        int day = static_cast<int>(next() % kDays);
        int begin = 700 + static_cast<int>(next() % 12) * 100 + (next() % 2 ? 30 : 0);
        char b[8], e[8];
        std::snprintf(b, sizeof b, "%04d", begin);
        std::snprintf(e, sizeof e, "%04d", begin + 100);
        std::string text = (i % 97 == 0 ? "Dentist " : "Meeting ") + std::to_string(i);
        dbf += " " + field(date_of(day), 8) + b + e + field(text, 40) + field("", 14) + "  ";
    }
    for (int d = 0; d < kDays; d += 9, ++count)
        dbf +=
            " " + field(date_of(d), 8) + "TAGSTAGS" + field("Holiday", 40) + field("", 14) + "14";
    for (int d = 0; d < kDays; d += 5, ++count)
        dbf += " " + field(date_of(d), 8) + "TASKTASK" + field("Report", 40) + field("open", 14) +
               "  ";
    dbf += '\x1A';
    for (int i = 0; i < 4; ++i)
        dbf[4 + i] = static_cast<char>(static_cast<std::uint32_t>(count) >> (8 * i));
    write_all(g_home + "/qv.cal", dbf);
    write_all(g_home + "/qv.loc", read_all(std::string(QV_FIXTURES) + "/empty.ndx"));
    if (db_rebuild_index((g_home + "/qv.cal").c_str(), (g_home + "/qv.loc").c_str(), &cal_layout) !=
        DB_OK)
        std::fprintf(stderr, "qv_bench: the index could not be built (error %u)\n", db_error);
    std::string rows;
    char row[CAL_UID_DATA_LEN];
    cal_uid_row(0, std::string(CAL_ID_LEN, 'b').c_str(), "", row);
    rows.append(row, sizeof row);
    for (int r = 1; r <= kForeign; ++r) {
        std::string uid = "imported-" + std::to_string(r) + "@example.com";
        cal_uid_row(r * 5, uid.c_str(), "", row);
        rows.append(row, sizeof row);
    }
    if (dbf_create((g_home + "/qv.uid").c_str(), cal_uid_fields, CAL_UID_FIELDS,
                   reinterpret_cast<const std::uint8_t *>(rows.data()), kForeign + 1) != DB_OK)
        std::fprintf(stderr, "qv_bench: the identity table could not be made\n");
}

// Runs the built qv with args on the calendar and waits; its exit status.
int run_qv(const std::vector<std::string> &args) {
    std::vector<std::string> run{std::string(QV_BUILD_DIR) + "/qv"};
    run.insert(run.end(), args.begin(), args.end());
    return run_child(g_home, run, nullptr);
}

void run_case(benchmark::State &state, const std::vector<std::string> &args) {
    int status = run_qv(args);
    if (status != 0)
        state.SkipWithError(("qv ended with status " + std::to_string(status)).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(run_qv(args));
}

// A day in the calendar's fourth year, with its usual 34 events.
const std::string kToday = "--now=2023-06-10T12:00";

void BM_QvAgendaToday(benchmark::State &state) {
    run_case(state, {"agenda", "today", kToday});
}
void BM_QvNext(benchmark::State &state) {
    run_case(state, {"next", kToday});
}
void BM_QvSearchAll(benchmark::State &state) {
    run_case(state, {"search", "dentist"});
}
void BM_QvSearchAllJson(benchmark::State &state) {
    run_case(state, {"search", "dentist", "--format", "json"});
}

BENCHMARK(BM_QvAgendaToday)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvNext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvSearchAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvSearchAllJson)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    make_calendar();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nGoals: agenda today and next at most 20 ms, search over all at most 100 ms "
                "(the Time column, one whole process each).\n");
    if (!std::getenv("QV_BENCH_KEEP"))
        fs::remove_all(g_home);
    else
        std::printf("calendar kept in %s\n", g_home.c_str());
    return 0;
}

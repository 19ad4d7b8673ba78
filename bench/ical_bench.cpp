// Speed of qv export, qv import and qv sync as whole processes: the export of a calendar
// of 100,000 events (goal: at most 1 s), the import of a file of 20,000 events into an
// empty calendar (goal: at most 2 s and 64 MB of peak memory), and on a calendar of
// 10,000 events the first sync into an empty vdir (goal: 5 s), a sync with nothing
// changed on either side (0.3 s) and one with one item changed in the vdir (50 ms),
// (and what one change adds to a sync with nothing changed, in interleaved rounds),
// beside the floor any sync of that vdir stands on: listing the folder and looking at
// each file's inode, size and change time (readdir and fstatat), with nothing else.
// Each run's wall time and the child's peak resident memory (from wait4) are reported.
#include <benchmark/benchmark.h>

#include "child.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kExportEvents = 100000;
constexpr int kImportEvents = 20000;
constexpr int kSyncEvents = 10000;
const std::string kQv = std::string(QV_BUILD_DIR) + "/qv";
const std::string kQvconfig = std::string(QV_BUILD_DIR) + "/qvconfig";

// Runs the program with QV set to home in Berlin time; its exit status and peak memory.
int run_ical(const std::string &home, const std::vector<std::string> &args, long *peak_kb) {
    return run_child(home, args, peak_kb, "Europe/Berlin");
}

// n events, ten a day from 2000-01-01, in Berlin time.
std::string events_file(int n) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    char buf[512];
    int y = 2000, m = 1, d = 1;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < n; i++) {
        if (i > 0 && i % 10 == 0) {
            bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            if (++d > days[m - 1] + (m == 2 && leap ? 1 : 0)) {
                d = 1;
                if (++m > 12)
                    m = 1, y++;
            }
        }
        int h = 8 + i % 10;
        std::snprintf(buf, sizeof buf,
                      "BEGIN:VEVENT\r\nUID:bench-%d@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
                      "DTSTART;TZID=Europe/Berlin:%04d%02d%02dT%02d0000\r\n"
                      "DTEND;TZID=Europe/Berlin:%04d%02d%02dT%02d4500\r\n"
                      "SUMMARY:Meeting %d with the project team\r\nEND:VEVENT\r\n",
                      i, y, m, d, h, y, m, d, h, i);
        out += buf;
    }
    return out + "END:VCALENDAR\r\n";
}

struct bench_dir {
    fs::path root;
    bench_dir() {
        char tmpl[] = "/tmp/qv-ical-bench.XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~bench_dir() { fs::remove_all(root); }
};

std::string make_home(const fs::path &where) {
    fs::create_directories(where);
    run_ical(where.string(), {kQvconfig, "--defaults"}, nullptr);
    return where.string();
}

void report(benchmark::State &state, long peak_kb, int items) {
    state.counters["items"] = items;
    state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

void BM_Export100k(benchmark::State &state) {
    bench_dir dir;
    std::string home = make_home(dir.root / "home");
    std::string file = (dir.root / "in.ics").string();
    std::ofstream(file, std::ios::binary) << events_file(kExportEvents);
    if (run_ical(home, {kQv, "--now", "2026-12-25T10:00", "import", file}, nullptr) != 0) {
        state.SkipWithError("the calendar could not be filled");
        return;
    }
    std::string out = (dir.root / "out.ics").string();
    long peak = 0;
    for (auto _ : state) {
        if (run_ical(home, {kQv, "export", "-o", out}, &peak) != 0) {
            state.SkipWithError("qv export failed");
            return;
        }
    }
    report(state, peak, kExportEvents);
}
BENCHMARK(BM_Export100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Import20k(benchmark::State &state) {
    bench_dir dir;
    std::string file = (dir.root / "in.ics").string();
    std::ofstream(file, std::ios::binary) << events_file(kImportEvents);
    long peak = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string home = make_home(dir.root / ("home" + std::to_string(run++)));
        state.ResumeTiming();
        if (run_ical(home, {kQv, "--now", "2026-12-25T10:00", "import", file}, &peak) != 0) {
            state.SkipWithError("qv import failed");
            return;
        }
    }
    report(state, peak, kImportEvents);
}
BENCHMARK(BM_Import20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A calendar of kSyncEvents events and an empty vdir beside it.
struct sync_bench {
    bench_dir dir;
    std::string home, vdir;
    bool ok = false;
    sync_bench() {
        home = make_home(dir.root / "home");
        vdir = (dir.root / "vdir").string();
        fs::create_directories(vdir);
        std::string file = (dir.root / "in.ics").string();
        std::ofstream(file, std::ios::binary) << events_file(kSyncEvents);
        ok = run_ical(home, {kQv, "--now", "2026-12-25T10:00", "import", file}, nullptr) == 0;
    }
    int sync(long *peak) {
        return run_ical(home, {kQv, "--now", "2026-12-25T10:00", "sync", vdir}, peak);
    }
    // Back to no vdir and no pairing.
    void forget() {
        fs::remove_all(vdir);
        fs::create_directories(vdir);
        fs::remove(fs::path(home) / "qv.syn");
    }
    // The calendar synced once into the vdir; false, the benchmark skipped, when it failed.
    bool synced_once(benchmark::State &state, long *peak) {
        if (ok && sync(peak) == 0)
            return true;
        state.SkipWithError("the first sync failed");
        return false;
    }
};

// One item's file in the vdir, its SUMMARY changed on each call as a phone would.
struct item_edit {
    std::string path, text;
    std::size_t at = std::string::npos;
    // Reads the file; false, the benchmark skipped, when it has no SUMMARY.
    bool load(benchmark::State &state, const std::string &vdir) {
        path = vdir + "/bench-4711@example.org.ics";
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        at = text.find("SUMMARY:");
        if (at != std::string::npos)
            return true;
        state.SkipWithError("the item's file has no SUMMARY");
        return false;
    }
    void change(int round) {
        std::string changed = text;
        changed.insert(at + 8, "Round " + std::to_string(round) + ": ");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
    }
};

void BM_SyncFirst10k(benchmark::State &state) {
    sync_bench b;
    if (!b.ok) {
        state.SkipWithError("the calendar could not be filled");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.forget();
        state.ResumeTiming();
        if (b.sync(&peak) != 0) {
            state.SkipWithError("qv sync failed");
            return;
        }
    }
    report(state, peak, kSyncEvents);
}
BENCHMARK(BM_SyncFirst10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SyncNothingChanged10k(benchmark::State &state) {
    sync_bench b;
    long peak = 0;
    if (!b.synced_once(state, &peak))
        return;
    for (auto _ : state) {
        if (b.sync(&peak) != 0) {
            state.SkipWithError("qv sync failed");
            return;
        }
    }
    report(state, peak, kSyncEvents);
}
BENCHMARK(BM_SyncNothingChanged10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The floor of a sync of the same vdir: its files listed and each one's stat taken.
void BM_SyncFloorStatVdir10k(benchmark::State &state) {
    sync_bench b;
    long peak = 0;
    if (!b.synced_once(state, &peak))
        return;
    long files = 0;
    for (auto _ : state) {
        DIR *d = ::opendir(b.vdir.c_str());
        if (!d) {
            state.SkipWithError("the vdir cannot be listed");
            return;
        }
        files = 0;
        struct stat st;
        while (struct dirent *e = ::readdir(d))
            if (e->d_name[0] != '.' &&
                ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                ++files;
        ::closedir(d);
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_SyncFloorStatVdir10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SyncOneChanged10k(benchmark::State &state) {
    sync_bench b;
    long peak = 0;
    item_edit item;
    if (!b.synced_once(state, &peak) || !item.load(state, b.vdir))
        return;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        item.change(++run);
        state.ResumeTiming();
        if (b.sync(&peak) != 0) {
            state.SkipWithError("qv sync failed");
            return;
        }
    }
    report(state, peak, 1);
}
BENCHMARK(BM_SyncOneChanged10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What one changed item adds to a sync: rounds of a sync with nothing changed and one
// with one item changed in the vdir, interleaved; the medians of both and of their
// difference.
void BM_SyncOneChangeAdds10k(benchmark::State &state) {
    sync_bench b;
    long peak = 0;
    item_edit item;
    if (!b.synced_once(state, &peak) || !item.load(state, b.vdir))
        return;
    auto timed = [&] {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = b.sync(&peak) == 0;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        return ok ? ms : -1.0;
    };
    std::vector<double> none, one, added;
    int run = 0;
    for (auto _ : state) {
        double a = timed();
        item.change(++run);
        double c = timed();
        if (a < 0 || c < 0) {
            state.SkipWithError("qv sync failed");
            return;
        }
        none.push_back(a);
        one.push_back(c);
        added.push_back(c - a);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["nothing_ms"] = median(none);
    state.counters["one_ms"] = median(one);
    state.counters["added_ms"] = median(added);
}
BENCHMARK(BM_SyncOneChangeAdds10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

} // namespace

BENCHMARK_MAIN();

// The qv runner and the small fixture calendar of the qv tests.
#include "qv/run.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "entries/entries.h"
#include "platform/fileops.h"
#include "qv/cli.h"
#include "qv/command.h"
#include "store/store.h"
#include "support/calfiles.h"

namespace {

// Reads until read gives 0 or less, so an error ends the text just as the end of the file does and
// what came before it is kept.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

} // namespace

// Output goes to files, not pipes, so the parent can wait for the child to end before it reads; a
// child that filled a pipe would block while the parent waited for it.
qv_result run_qv(const std::string &home, const std::vector<std::string> &args) {
    qv_result r;
    // Beside the data folder's test directory, which may not exist yet.
    static int runs = 0;
    // Process id and counter keep parallel test programs and repeated runs apart: the second run
    // of process 4711 writes qv-out-4711-2 and qv-out-4711-2.err.
    std::string out_path = (std::filesystem::temp_directory_path() /
                            ("qv-out-" + std::to_string(getpid()) + "-" + std::to_string(++runs)))
                               .string();
    std::string err_path = out_path + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // Set after the fork, so the test process keeps its own environment.
        setenv("QV", home.c_str(), 1);
        setenv("TZ", "Europe/Berlin", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        // argv holds bare pointers into prog and copy, so both must stay unchanged until execv.
        // The copy is complete before its first pointer is taken.
        std::vector<char *> argv;
        std::string prog = std::string(QV_BUILD_DIR) + "/qv";
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and the unflushed output
        // inherited from the test process.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    int o = open(out_path.c_str(), O_RDONLY), e = open(err_path.c_str(), O_RDONLY);
    r.out = drain(o);
    r.err = drain(e);
    close(o);
    close(e);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

// Six records over 24-26 December 2026: a timed event with an extension file, a tag, an
// event with letters beyond ASCII (code page 437 bytes 0x82 é and 0x90 É), a task, a
// cancelled event and one more.
qv_fixture::qv_fixture() {
    copy_file(fixture("empty.dbf"), dir.file("qv.cal"));
    copy_file(fixture("empty.ndx"), dir.file("qv.loc"));
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    EXPECT_EQ(dbf_open(dir.file("qv.cal").c_str(), &d), DB_OK);
    EXPECT_EQ(ndx_open(dir.file("qv.loc").c_str(), &x), DB_OK);
    // The cal_add_ calls take no file handles: the open pair is set here before the first of them
    // and cleared once both files are closed.
    ent_dbf = d;
    ent_ndx = x;
    dentist = cal_add_event("20261224", "0900", "1030", "Dentist", "DENT.TXT");
    tag = cal_add_tag("20261224", "Xmas Eve", "14");
    // A hex escape runs on while hex digits follow; the space and the m end these two, so each
    // stays one byte.
    cafe = cal_add_event("20261224", "1400", "1500", "Caf\x82 \x90mile");
    task = cal_add_task("20261225", "Buy gifts", "done");
    cancelled = cal_add_event("20261226", "0800", "0900", "Old meeting");
    lunch = cal_add_event("20261226", "1200", "1300", "Lunch\twith Bo");
    cal_mark_deleted(cancelled);
    EXPECT_EQ(ndx_close(x), DB_OK);
    EXPECT_EQ(dbf_close(d), DB_OK);
    ent_dbf = nullptr;
    ent_ndx = nullptr;
}

std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> v;
    std::size_t at = 0;
    // A line end closes a line and opens none: "a\n\nb\n" gives a, an empty line and b, and an
    // empty string gives no lines.
    while (at < s.size()) {
        std::size_t nl = s.find('\n', at);
        if (nl == std::string::npos)
            nl = s.size();
        v.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return v;
}

namespace {

long crash_at = 0, changes = 0;
// Counts first, then compares, and the callers ask before they act: with crash_at 3, two changes
// are made and the third is not.
bool one_more_change() {
    return ++changes >= crash_at;
}
long crash_write(int fd, const void *buf, std::size_t n) {
    if (one_more_change())
        _exit(99);
    return posix_file_ops.write(fd, buf, n);
}
int crash_sync(int fd) {
    if (one_more_change())
        _exit(99);
    return posix_file_ops.sync(fd);
}
int crash_rename(const char *a, const char *b) {
    if (one_more_change())
        _exit(99);
    return posix_file_ops.rename(a, b);
}
int crash_remove(const char *p) {
    if (one_more_change())
        _exit(99);
    return posix_file_ops.remove(p);
}
file_ops crash_ops;

} // namespace

// The child is forked without an exec, so the replaced file operations act inside the subcommand
// itself, while the parent's fs_ops and counters stay as they were.
int run_killed(const char *subcommand, const std::string &arg, long nth,
               const std::string &count_file) {
    pid_t pid = fork();
    if (pid == 0) {
        crash_ops = posix_file_ops;
        crash_ops.write = crash_write;
        crash_ops.sync = crash_sync;
        crash_ops.rename = crash_rename;
        crash_ops.remove = crash_remove;
        crash_at = nth;
        changes = 0;
        fs_ops = &crash_ops;
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1), dup2(devnull, 2);
        std::string word = arg;
        char *argv[] = {word.data()};
        qv_context ctx{};
        ctx.now = {2026, 12, 25, 10, 0};
        ctx.argc = 1, ctx.argv = argv, ctx.name = subcommand;
        int st = qv_find(subcommand)->exec(&ctx);
        // Reached when the subcommand returns before its nth change. The count goes out through
        // stdio, past fs_ops, so writing it is not counted.
        if (!count_file.empty()) {
            FILE *f = std::fopen(count_file.c_str(), "w");
            std::fprintf(f, "%ld\n", changes);
            std::fclose(f);
        }
        std::fflush(stdout);
        _exit(st);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

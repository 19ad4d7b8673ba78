// Program search, running a child program and the signal rules around it.
#include "platform/platform.h"

#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(FindProgram, SearchesPathAndTakesNamesWithASlashAsTheyAre) {
    temp_dir dir;
    write_program(dir.file("qvprobe"), "exit 0");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_program(dir.file("sub/qvprobe"), "exit 0");
    write_file(dir.file("plain"), "not a program");
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    scoped_cwd here(dir.path);
    scoped_env path("PATH");
    struct {
        std::string path;
        std::string name;
        std::string want;
    } cases[] = {
        {"/nonexistent::/usr/bin", "qvprobe", "./qvprobe"}, // an empty entry is the current dir
        {":/nonexistent", "qvprobe", "./qvprobe"},
        {"/nonexistent:", "qvprobe", "./qvprobe"},
        {dir.file("sub") + ":", "qvprobe", dir.file("sub") + "/qvprobe"}, // first entry wins
        {"/nonexistent", "qvprobe", ""}, // the current dir only through an empty entry
        {dir.path, "plain", ""},         // not executable
        {dir.path, "adir", ""},          // a directory
        {dir.path, "qvmissing", ""},
        {"/nonexistent", "sub/qvprobe", "sub/qvprobe"}, // a '/' skips the search
        {"/nonexistent", dir.file("sub/qvprobe"), dir.file("sub/qvprobe")},
        {dir.path, "./plain", ""},
        {dir.path, "./missing", ""},
        {dir.path, "", ""},
    };
    for (const auto &c : cases) {
        path.set(c.path);
        EXPECT_EQ(plat_find_program(c.name), c.want) << "PATH=" << c.path << " name=" << c.name;
    }
}

TEST(Run, ReturnsTheExitStatusOrMinusOne) {
    temp_dir dir;
    write_file(dir.file("plain"), "exit 0\n");
    write_file(dir.file("garbage"), "\x7f"
                                    "ELF not really");
    ASSERT_EQ(chmod(dir.file("garbage").c_str(), 0755), 0);
    struct {
        std::vector<std::string> argv;
        int want;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, 0},
        {{"/bin/sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "exit 255"}, 255}, // found on PATH
        {{"/bin/sh", "-c", "kill -KILL $$"}, plat_killed_base + SIGKILL},
        {{"/bin/sh", "-c", "kill -TERM $$"}, plat_killed_base + SIGTERM},
        {{"qv-no-such-program"}, -1},
        {{"/nonexistent/program"}, -1},
        {{dir.file("plain")}, -1},   // not executable
        {{dir.file("garbage")}, -1}, // executable but cannot be started
        {{}, -1},
    };
    for (const auto &c : cases) {
        std::string shown = c.argv.empty() ? "(none)" : c.argv.back();
        EXPECT_EQ(plat_run(c.argv), c.want) << shown;
    }
}

TEST(Run, PassesTheArgumentsUntouchedByAnyShell) {
    temp_dir dir;
    std::string out = dir.file("args");
    ASSERT_EQ(plat_run({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$HOME",
                        "; exit 9", "*"}),
              0);
    EXPECT_EQ(read_file(out), "a b|$HOME|; exit 9|*|");
}

// A Ctrl-C typed in the child reaches the calendar too; it must neither end the calendar
// when the child returns nor be lost to the child.
TEST(Run, TerminalSignalsDuringTheChildAreTheChildsAlone) {
    plat_install_signals();
    plat_break_flag = 0;
    int status =
        plat_run({"/bin/sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; exit 3"});
    EXPECT_EQ(status, plat_killed_base + SIGINT); // the child had the default action
    EXPECT_EQ(plat_break_flag, 0);

    // The calendar's own handlers are back.
    EXPECT_EQ(plat_quit_flag, 0);
    raise(SIGINT);
    EXPECT_EQ(plat_break_flag, 1);
    plat_break_flag = 0;
    raise(SIGQUIT);
    EXPECT_EQ(plat_quit_flag, 1);
    plat_quit_flag = 0;
}

// A signal from outside that would end the calendar at once asks it to end as a closed
// terminal does; Ctrl-C is the break.
TEST(Signals, OutsideSignalsAskTheLoopToEnd) {
    plat_install_signals();
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1}) {
        plat_quit_flag = 0;
        raise(sig);
        EXPECT_EQ(plat_quit_flag, 1) << sig;
    }
    plat_quit_flag = 0;
    EXPECT_EQ(plat_break_flag, 0);
}

// What the calendar ignores or blocks is not passed on to the child.
TEST(Run, ChildStartsWithDefaultActionsAndNoSignalBlocked) {
    plat_install_signals(); // ignores SIGPIPE
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &old), 0);
    for (int sig : {SIGPIPE, SIGUSR1, SIGTERM}) {
        std::string script = "kill -" + std::to_string(sig) + " $$; exit 3";
        EXPECT_EQ(plat_run({"/bin/sh", "-c", script}), plat_killed_base + sig) << sig;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

TEST(Spawn, GivesTheChildItsStreamsAndOptionallyItsOwnGroup) {
    temp_dir dir;
    for (bool own : {false, true}) {
        std::string out = dir.file(own ? "own" : "shared");
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        plat_child_io io;
        io.out = fd;
        io.own_group = own;
        // Field 5 of /proc/PID/stat is the process group.
        pid_t pid = plat_spawn({"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat"}, io);
        close(fd);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(plat_wait(pid), 0);
        pid_t want = own ? pid : getpgrp();
        EXPECT_EQ(read_file(out), std::to_string(want) + "\n") << (own ? "own" : "shared");
    }
    EXPECT_EQ(plat_spawn({"qv-no-such-program"}), -1);
}

TEST(Signals, WriteIntoAPipeWithoutReaderFailsWithEpipe) {
    plat_install_signals();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

} // namespace

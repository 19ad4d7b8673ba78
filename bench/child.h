// A built program run as a whole process by the benchmarks, with its peak memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the program args[0] with args, QV set to home (and TZ to tz when given), its
// output thrown away; its exit status (-1 when it did not exit) and, with peak_kb, its
// peak resident memory in KB. A child forked from the benchmark counts the benchmark's
// pages too until it starts the program, so the peak is taken by GNU time, which starts
// it from a small process of its own; without time, from wait4 (an upper bound).
inline int run_child(const std::string &home, const std::vector<std::string> &args, long *peak_kb,
                     const char *tz = nullptr) {
    static const char *const kTime = "/usr/bin/time";
    char peak_file[] = "/tmp/qv_bench_peak_XXXXXX";
    int peak_fd = peak_kb && access(kTime, X_OK) == 0 ? mkstemp(peak_file) : -1;
    std::vector<std::string> run;
    if (peak_fd >= 0)
        run = {kTime, "-f", "%M", "-o", peak_file};
    run.insert(run.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QV", home.c_str(), 1);
        if (tz)
            setenv("TZ", tz, 1);
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : run)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (peak_kb)
        *peak_kb = ru.ru_maxrss;
    if (peak_fd >= 0) {
        if (std::FILE *f = fdopen(peak_fd, "r")) {
            long kb = 0;
            if (std::fscanf(f, "%ld", &kb) == 1)
                *peak_kb = kb;
            std::fclose(f);
        } else {
            close(peak_fd);
        }
        unlink(peak_file);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the built qv with an argument vector (no shell) in a data folder, and a small
// fixture calendar to run it on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/tempdir.h"

struct qv_result {
    int status = -1; // exit status; -1 when it did not end normally
    std::string out, err;
};

// qv with args, QV=home and TZ=Europe/Berlin (LC_ALL=C.UTF-8).
qv_result run_qv(const std::string &home, const std::vector<std::string> &args);

// A calendar qv.cal/qv.loc in a temp folder, records added straight through the store
// and closed; recno of each kept for the tests.
struct qv_fixture {
    temp_dir dir;
    std::int32_t dentist = 0, tag = 0, cafe = 0, task = 0, cancelled = 0, lunch = 0;
    // The fixture's six records (see qv_fixture.cpp).
    qv_fixture();
    std::string home() const { return dir.path; }
};

// Every line of s, without its line end.
std::vector<std::string> lines_of(const std::string &s);

// Runs the subcommand on arg in a child process (QV and TZ as the caller has them, the
// clock at 2026-12-25 10:00) that dies with status 99 at its nth change of a file
// (write, sync, rename or removal); with a count file, the child writes how many
// changes it made instead. The child's exit status.
int run_killed(const char *subcommand, const std::string &arg, long nth,
               const std::string &count_file = "");

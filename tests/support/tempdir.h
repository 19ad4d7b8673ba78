// A fresh directory under $TMPDIR for one test, removed with everything in it.
#pragma once

#include <string>

struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Whole-file helpers for byte-level checks.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
void copy_file(const std::string &from, const std::string &to);
// A fixture from tests/fixtures.
std::string fixture(const std::string &name);
// Runs a command line (test use only: fixed commands built by the test) and returns
// its exit status, with its output in *out when given.
int run_command(const std::string &cmd, std::string *out = nullptr);

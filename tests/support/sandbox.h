// What the tests of child programs change around them: an environment variable or the
// current directory, put back when the test ends, and stand-in programs.
#pragma once

#include "support/tempdir.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

struct scoped_env {
    std::string name;
    std::string old;
    bool was_set;
    // Sets name to value, or unsets it when value is null.
    explicit scoped_env(const char *n, const char *value = nullptr) : name(n) {
        const char *v = std::getenv(n);
        was_set = v != nullptr;
        old = v ? v : "";
        set(value);
    }
    void set(const char *value) {
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    void set(const std::string &value) { set(value.c_str()); }
    ~scoped_env() { set(was_set ? old.c_str() : nullptr); }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;
};

struct scoped_cwd {
    std::string old;
    explicit scoped_cwd(const std::string &dir) {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    ~scoped_cwd() { EXPECT_EQ(chdir(old.c_str()), 0) << old; }
    scoped_cwd(const scoped_cwd &) = delete;
    scoped_cwd &operator=(const scoped_cwd &) = delete;
};

// Writes an executable shell script with the given body.
inline void write_program(const std::string &path, const std::string &body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    EXPECT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

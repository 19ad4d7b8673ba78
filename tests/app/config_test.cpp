// Configuration words, the calendar name, and the path taken when qv.cfg is missing.
#include "app/config.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "setup/setup.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace {

struct strip_case {
    const char *in;
    const char *out;
};

// Leading blanks are skipped, the first word is kept, and then a single trailing slash or
// backslash is dropped from it. A lone backslash therefore leaves an empty string.
TEST(Config, PathStripBackslash) {
    const strip_case cases[] = {
        {"C:\\EDIT\\", "C:\\EDIT"},
        {"C:\\EDIT", "C:\\EDIT"},
        {"\\", ""},
        {"NOTES.TXT     ", "NOTES.TXT"},
        {"   lead and more words", "lead"},
        {"", ""},
        {"      ", ""},
        {"/usr/bin/", "/usr/bin"},
        {"/usr/bin", "/usr/bin"},
        {"\tdir\\\\", "dir\\"}, // only one backslash goes
    };
    for (const strip_case &c : cases) {
        // The function edits its argument in place, so each literal is first copied into a
        // writable buffer.
        char buf[128];
        std::strcpy(buf, c.in);
        path_strip_backslash(buf);
        EXPECT_STREQ(buf, c.out) << "input \"" << c.in << "\"";
    }
}

// The path starts at 13 characters and grows by 29 a turn, so it ends at 303. Any shorter limit
// inside the function would cut it and fail the comparison.
TEST(Config, PathStripKeepsALinuxLengthPath) {
    static char buf[CFG_PATH];
    std::string path = "/home/someone";
    while (path.size() < 300)
        path += "/a-rather-long-directory-name";
    std::strcpy(buf, (path + "/").c_str());
    path_strip_backslash(buf);
    EXPECT_EQ(std::string(buf), path);
}

struct parse_case {
    const char *text;
    const char *editor_dir, *ext_dir, *editor_prog;
};

// Blanks, tabs and newlines all separate words, and text after the third word is ignored. The
// cases share the global results, so the empty text placed after a full one also shows that
// cfg_parse clears what an earlier call left.
TEST(Config, ParsesTheFirstThreeWords) {
    const parse_case cases[] = {
        {"C:\\EDIT\\ C:\\NOTES\\ ED.EXE", "C:\\EDIT", "C:\\NOTES", "ED.EXE"},
        {"C:\\EDIT\\\nC:\\NOTES\\\n\tED.EXE more words here\n", "C:\\EDIT", "C:\\NOTES", "ED.EXE"},
        {"/usr/bin/\n/home/me/.qv/ext\n", "/usr/bin", "/home/me/.qv/ext", ""},
        {"", "", "", ""},
        {"/usr/bin /x/ext/ vi\\", "/usr/bin", "/x/ext", "vi\\"}, // the program is not trimmed
    };
    for (const parse_case &c : cases) {
        cfg_parse(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(editor_dir, c.editor_dir);
        EXPECT_STREQ(ext_dir, c.ext_dir);
        EXPECT_STREQ(editor_prog, c.editor_prog);
    }
}

TEST(Config, CalendarNames) {
    // A null name selects the default calendar, while an empty string, in the refused list below,
    // is an error.
    EXPECT_EQ(cfg_set_calendar(nullptr), CFG_OK);
    EXPECT_STREQ(data_file_name, "qv.cal");
    EXPECT_STREQ(index_file_name, "qv.loc");
    EXPECT_EQ(cfg_set_calendar("WORK"), CFG_OK);
    EXPECT_STREQ(data_file_name, "WORK.cal");
    EXPECT_STREQ(index_file_name, "WORK.loc");
    EXPECT_EQ(cfg_set_calendar("Personal"), CFG_OK);
    EXPECT_STREQ(data_file_name, "Personal.cal");
    const char *refused[] = {"TOOLONGNAME", "", "../x", "a/b", ".."};
    for (const char *name : refused) {
        EXPECT_EQ(cfg_set_calendar(name), CFG_BAD) << name;
        // A refusal must also leave a text in cfg_message.
        EXPECT_NE(cfg_message[0], '\0') << name;
    }
}

TEST(Config, LoadsFromTheHomeDirectory) {
    temp_dir home;
    write_file(home.file("qv.cfg"), "/opt/ed/\n" + home.path + "/ext/\nmyed\n");
    setenv("QV", home.path.c_str(), 1);
    EXPECT_EQ(cfg_load(), CFG_OK);
    // home_dir and cfg_file_name are checked after QV is gone, so they must hold their own copies
    // of the path.
    unsetenv("QV");
    EXPECT_EQ(std::string(home_dir), home.path);
    EXPECT_EQ(std::string(cfg_file_name), home.path + "/qv.cfg");
    EXPECT_STREQ(editor_dir, "/opt/ed");
    EXPECT_EQ(std::string(ext_dir), home.path + "/ext");
    EXPECT_STREQ(editor_prog, "myed");
}

// A stand-in configuration program that records how it was run.
void write_fake_qvconfig(const temp_dir &bin, const char *exit_code) {
    // The script writes its arguments and then its working directory to a file named ran in the QV
    // directory, so it depends on inheriting QV from the test. If ran does not exist, the program
    // was not run.
    std::string script = "#!/bin/sh\n"
                         "echo \"args:$*\" > \"$QV/ran\"\n"
                         "pwd >> \"$QV/ran\"\n"
                         "exit " +
                         std::string(exit_code) + "\n";
    write_file(bin.file("qvconfig"), script);
    // Without the execute bits the script could not be started as a program.
    chmod(bin.file("qvconfig").c_str(), 0755);
}

// Runs the configuration step with QV set to home and the stand-in program in bin,
// for "ra3" or "ra3 NAME"; returns its status, with standard error in *err.
int start_with(const temp_dir &home, const temp_dir &bin, const char *name, std::string *err) {
    setenv("QV", home.path.c_str(), 1);
    char prog[] = "ra3";
    // argv needs writable characters, so the name is copied into a string that lives until
    // startup_config returns.
    std::string calendar = name ? name : "";
    char *argv[] = {prog, name ? calendar.data() : nullptr, nullptr};
    testing::internal::CaptureStderr();
    // The count matches argv in both forms: 2 with a name, and 1 when the second slot is already
    // the closing null.
    int status = startup_config(name ? 2 : 1, argv, bin.path.c_str());
    *err = testing::internal::GetCapturedStderr();
    unsetenv("QV");
    return status;
}

TEST(Config, MissingConfigurationRunsTheConfigurationProgram) {
    temp_dir home, bin;
    write_fake_qvconfig(bin, "0");
    std::string cwd = plat_getcwd();
    std::string err;
    int status = start_with(home, bin, nullptr, &err);
    // Even a successful configuration ends this run with status 1, since the user is told to start
    // the program again.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Quorvel is now configured...type RA3 to execute\n");
    EXPECT_EQ(read_file(home.file("ran")), "args:\n" + cwd + "\n");
    EXPECT_EQ(plat_getcwd(), cwd); // no directory change
}

TEST(Config, NamedCalendarIsConfiguredUnderItsName) {
    temp_dir home, bin;
    write_fake_qvconfig(bin, "0");
    std::string err;
    EXPECT_EQ(start_with(home, bin, "WORK", &err), 1);
    // The first 21 characters are the whole argument line with its newline; the working directory
    // that follows is left out.
    EXPECT_EQ(read_file(home.file("ran")).substr(0, 21), "args:--calendar WORK\n");
}

TEST(Config, AFailedConfigurationProgramIsNotReportedAsConfigured) {
    temp_dir home, bin;
    write_fake_qvconfig(bin, "3");
    std::string err;
    int status = start_with(home, bin, nullptr, &err);
    // The status is 1 here as well as after a success, so only the message tells the two outcomes
    // apart.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.find("now configured"), std::string::npos);
    EXPECT_NE(err.find("failed"), std::string::npos);
}

TEST(Config, PresentConfigurationGoesOn) {
    temp_dir home, bin;
    write_fake_qvconfig(bin, "0");
    write_file(home.file("qv.cfg"), "/usr/bin /tmp vi\n");
    setenv("QV", home.path.c_str(), 1);
    char prog[] = "ra3", name[] = "WORK", extra[] = "ignored";
    char *argv[] = {prog, name, extra, nullptr};
    // The result -1 means that start-up goes on. The third word is ignored, and only the name
    // reaches the calendar file names.
    EXPECT_EQ(startup_config(3, argv, bin.path.c_str()), -1);
    unsetenv("QV");
    EXPECT_STREQ(data_file_name, "WORK.cal");
    EXPECT_FALSE(std::ifstream(home.file("ran")).good());
}

TEST(Config, TooLongCalendarNameIsRefusedClearly) {
    // Nine characters, one over the limit. The refusal gives status 2, unlike the 1 of a
    // configuration run.
    char prog[] = "ra3", name[] = "NINECHARS";
    char *argv[] = {prog, name, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_config(2, argv, ""), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("1 to 8 characters"), std::string::npos);
}

// ra3 and qvconfig decide on a name alike, so ra3 never hands the configuration
// program a name it refuses.
TEST(Config, CalendarNameRuleIsSharedWithSetup) {
    // The list holds both sides of the length limit, 8 and 9 characters, and the last name ends in
    // a two-byte UTF-8 letter.
    const char *names[] = {"qv",     "WORK",   "a_b-9",  "12345678",   "123456789",
                           "",       "my.cal", "../x",   "a/b",        "..",
                           "my cal", "-x",     "--help", "caf\xc3\xa9"};
    for (const char *name : names) {
        bool setup_ok = setup_calendar_name_ok(name);
        EXPECT_EQ(cfg_set_calendar(name) == CFG_OK, setup_ok) << name;
        EXPECT_EQ(cal_name_ok(name), setup_ok) << name;
    }
    // The loop only proves that the three checks agree, which they would even if all were wrong
    // alike. These lines pin actual answers: a dot is refused, and a dash is refused at the start
    // but allowed later.
    EXPECT_FALSE(cal_name_ok("my.cal"));
    EXPECT_FALSE(cal_name_ok("-x"));
    EXPECT_TRUE(cal_name_ok("a-"));
}

// Sets or unsets environment variables for one test and puts them back after it.
struct env_scope {
    struct saved {
        const char *name;
        // Tells a variable that was unset from one that was set to an empty string, since both are
        // saved with an empty value.
        bool had;
        std::string value;
    };
    std::vector<saved> kept;
    void set(const char *name, const char *value) {
        const char *old = std::getenv(name);
        // The old value must be copied before the change below, because setenv or unsetenv may
        // invalidate the pointer from getenv. The name is kept only as a pointer and must outlive
        // this object.
        kept.push_back({name, old != nullptr, old ? old : ""});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~env_scope() {
        // Undoing in reverse lets a variable that was set twice end at its first value: going from
        // 1 to 2 to 3 saves 1 and 2, and the way back restores 2, then 1.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            if (it->had)
                setenv(it->name, it->value.c_str(), 1);
            else
                unsetenv(it->name);
        }
    }
};

// Without QV, ra3 looks where qvconfig makes the home: the XDG data folder.
TEST(Config, WithoutQvTheHomeIsTheDataFolder) {
    // QV wins over both other variables, a relative XDG_DATA_HOME is passed over in favour of
    // HOME, and with nothing set the home is empty.
    struct {
        const char *home, *xdg, *qv, *want;
    } cases[] = {
        {"/h/me", nullptr, nullptr, "/h/me/.local/share/quorvel"},
        {"/h/me/", nullptr, nullptr, "/h/me/.local/share/quorvel"},
        {"/h/me", "/data", nullptr, "/data/quorvel"},
        {"/h/me", "relative/data", nullptr, "/h/me/.local/share/quorvel"},
        {"/h/me", "/data", "/q", "/q"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        // Declared inside the loop so that the environment is restored before the next case
        // begins.
        env_scope env;
        env.set("HOME", c.home);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("QV", c.qv);
        // A missing file still leaves the home and the file name filled in. With an empty home the
        // name is plain qv.cfg, without a leading slash.
        EXPECT_EQ(cfg_load(), CFG_MISSING);
        EXPECT_EQ(std::string(home_dir), c.want);
        EXPECT_EQ(std::string(cfg_file_name),
                  c.want[0] ? std::string(c.want) + "/qv.cfg" : "qv.cfg");
    }
}

struct cmdline_case {
    std::vector<const char *> args;
    // A negative status means that start-up continues; 0 and 2 are the exit statuses of an
    // answered option and a refused one.
    int status;
    const char *name;      // the calendar name taken, when start-up goes on
    const char *out, *err; // text that standard output / error holds
};

// --help and --version answer and end; other options are refused with the usage; a
// name is never taken from an option.
TEST(Config, CommandLine) {
    // An option counts even after a name, and a lone dash is treated as an unknown option. Words
    // after the name are ignored unless they are options.
    const cmdline_case cases[] = {
        {{}, -1, nullptr, "", ""},
        {{"WORK"}, -1, "WORK", "", ""},
        {{"WORK", "more"}, -1, "WORK", "", ""},
        {{"--help"}, 0, nullptr, "usage: ra3 [NAME]", ""},
        {{"-h"}, 0, nullptr, "Exit status:", ""},
        {{"WORK", "--help"}, 0, nullptr, "usage: ra3", ""},
        {{"--version"}, 0, nullptr, "ra3 (Quorvel Schedule Manager) " QV_VERSION, ""},
        {{"-x"}, 2, nullptr, "", "ra3: unknown option \"-x\""},
        {{"WORK", "--bogus"}, 2, nullptr, "", "usage: ra3"},
        {{"-"}, 2, nullptr, "", "unknown option"},
    };
    for (const cmdline_case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("ra3")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        // A marker value: a run without a name must overwrite it with null, so leaving the pointer
        // untouched fails too.
        const char *name = "unset";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The closing null is not counted: for WORK the vector holds three pointers and the count
        // passed is 2.
        int status = cfg_command_line(static_cast<int>(argv.size()) - 1, argv.data(), &name);
        // Both captures are ended before the checks, as the next case cannot start a new one while
        // one is still active.
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(status, c.status) << what;
        if (status < 0) {
            EXPECT_STREQ(name, c.name) << what;
        }
        // An empty expected text is found in any output, so those cases do not check that the
        // stream stayed empty.
        EXPECT_NE(out.find(c.out), std::string::npos) << what << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << what << ": " << err;
        // Every refusal must print the usage, including the cases whose expected text names only
        // the error.
        if (c.status == 2) {
            EXPECT_NE(err.find("usage: ra3"), std::string::npos) << what;
        }
    }
}

} // namespace

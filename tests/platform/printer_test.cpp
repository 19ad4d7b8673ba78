// The printer stream through stand-in print commands: what arrives, the qv.prn
// fallback, the file output and every kind of failure.
#include "platform/printer.h"

#include "platform/platform.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int open_fds() {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Each test runs in a directory of its own, as the calendar runs in its home directory.
class Printer : public ::testing::Test {
  protected:
    temp_dir dir;
    scoped_cwd here{dir.path};
    scoped_env qvprinter{"QVPRINTER"};
    std::string out = dir.file("out.txt");   // what the stand-in command received
    std::string runs = dir.file("runs.txt"); // one line per start of the command

    void SetUp() override { plat_install_signals(); }
    void TearDown() override { prn_end_job(); }

    // QVPRINTER names a script run with out.txt as its argument.
    void use_command(const std::string &body) {
        write_program(dir.file("prn"), "echo run >> " + runs + "\n" + body);
        qvprinter.set(dir.file("prn") + " " + out);
    }
};

TEST_F(Printer, BytesArriveExactlyAndEachJobRunsTheCommandOnce) {
    use_command("cat > \"$1\"");
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    std::string big(300000, 'x'); // more than a pipe holds
    for (std::size_t i = 0; i < big.size(); i += 97)
        big[i] = static_cast<char>('a' + i % 26);

    EXPECT_FALSE(std::filesystem::exists(runs)); // nothing runs before the first write
    EXPECT_TRUE(prn_write(bytes.data(), bytes.size()));
    EXPECT_TRUE(prn_puts("\n\rline\f"));
    EXPECT_TRUE(prn_write(big.data(), big.size()));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(read_file(out), bytes + "\n\rline\f" + big);
    EXPECT_EQ(read_file(runs), "run\n");
    EXPECT_FALSE(prn_using_fallback());
    EXPECT_STREQ(prn_error(), "");
    EXPECT_FALSE(std::filesystem::exists(prn_fallback_file));

    EXPECT_TRUE(prn_puts("second job"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(read_file(out), "second job");
    EXPECT_EQ(read_file(runs), "run\nrun\n");
}

TEST_F(Printer, JobWithoutWritesStartsNoCommandAndLeavesNothingOpen) {
    use_command("cat > \"$1\"");
    int fds = open_fds();
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_FALSE(std::filesystem::exists(runs));
    EXPECT_TRUE(prn_puts("x"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(Printer, CommandArgumentsAreSplitOnBlanksWithoutAShell) {
    write_program(dir.file("prn"), "printf '%s|' \"$@\" > " + out + "; cat > /dev/null");
    qvprinter.set("  " + dir.file("prn") + "\t-d  'office'  $HOME;x ");
    EXPECT_TRUE(prn_puts("report"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(read_file(out), "-d|'office'|$HOME;x|");
}

TEST_F(Printer, WithoutQvprinterTheCommandIsLp) {
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    write_program(dir.file("bin/lp"), "cat > " + out);
    scoped_env path("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str());
    for (const char *setting : {static_cast<const char *>(nullptr), "", "   "}) {
        qvprinter.set(setting);
        EXPECT_TRUE(prn_puts("to lp"));
        EXPECT_EQ(prn_end_job(), PRN_OK);
        EXPECT_EQ(read_file(out), "to lp");
        EXPECT_FALSE(prn_using_fallback());
        std::filesystem::remove(out);
    }
}

TEST_F(Printer, PrintCommandOutputStaysOffTheScreenAndCtrlCMissesIt) {
    use_command("echo request id is 7; echo warning >&2; cut -d' ' -f5 /proc/$$/stat > \"$1\"; "
                "echo $$ >> \"$1\"; "
                "cat > /dev/null");
    std::string screen = dir.file("screen");
    int saved_out = dup(1), saved_err = dup(2);
    int fd = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    bool wrote = prn_puts("x");
    int result = prn_end_job();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(result, PRN_OK);
    EXPECT_EQ(read_file(screen), "");
    // The command leads a process group of its own.
    std::string ids = read_file(out);
    std::size_t nl = ids.find('\n');
    ASSERT_NE(nl, std::string::npos) << ids;
    EXPECT_EQ(ids.substr(nl + 1), ids.substr(0, nl + 1));
    EXPECT_NE(ids.substr(0, nl), std::to_string(getpgrp()));
}

TEST_F(Printer, AFailingCommandIsReported) {
    struct {
        const char *body;
        const char *error; // prn_error ends with it
    } cases[] = {
        {"cat > /dev/null; exit 1", "prn: exit status 1"},
        {"cat > /dev/null; echo 'lp: no default destination' >&2; exit 2",
         "lp: no default destination"},
        {"cat > /dev/null; kill -TERM $$", "prn: ended by signal 15"},
    };
    for (const auto &c : cases) {
        use_command(c.body);
        EXPECT_TRUE(prn_puts("report"));
        EXPECT_EQ(prn_end_job(), PRN_COMMAND_ERROR) << c.body;
        std::string error = prn_error();
        EXPECT_TRUE(error.ends_with(c.error)) << error;
        EXPECT_EQ(prn_end_job(), PRN_COMMAND_ERROR); // still the same result
    }
    // The next job starts clean.
    use_command("cat > \"$1\"");
    EXPECT_TRUE(prn_puts("ok"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_STREQ(prn_error(), "");
}

TEST_F(Printer, MissingCommandAppendsTheReportToQvPrn) {
    write_file(dir.file("plain"), "not a program");
    write_file(prn_fallback_file, "earlier\n");
    for (std::string command : {dir.file("no-such-printer"), dir.file("plain") + " -x"}) {
        qvprinter.set(command);
        EXPECT_TRUE(prn_puts("first\n"));
        EXPECT_TRUE(prn_puts("more\n"));
        EXPECT_EQ(prn_end_job(), PRN_OK);
        EXPECT_TRUE(prn_using_fallback());
        const std::string name =
            command.substr(dir.path.size() + 1, command.find(' ') - dir.path.size() - 1);
        EXPECT_EQ(std::string(prn_note()),
                  "Print command " + name + " not found: report in " + dir.file("qv.prn"));
        EXPECT_TRUE(prn_puts("second\n"));
        EXPECT_EQ(prn_end_job(), PRN_OK);
    }
    EXPECT_EQ(read_file(prn_fallback_file), "earlier\n"
                                            "first\nmore\nsecond\nfirst\nmore\nsecond\n");
}

// A print command that does not end soon is left running when the job ends, said as
// such, and reaped once it has ended, never left a zombie.
TEST_F(Printer, ACommandStillRunningIsLeftAndReapedLater) {
    const int wait_was = prn_wait_ms;
    prn_wait_ms = 100;
    const std::string done = dir.file("done");
    use_command("cat > \"$1\"\nsleep 1\n: > " + done);
    EXPECT_TRUE(prn_puts("report\n"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    prn_wait_ms = wait_was;
    EXPECT_TRUE(prn_left_running());
    EXPECT_STREQ(prn_note(), "Print command prn is still running: the report was handed to it");
    EXPECT_FALSE(std::filesystem::exists(done)) << "the job waited for the command";
    for (int i = 0; i < 100 && !std::filesystem::exists(done); ++i)
        usleep(50 * 1000);
    ASSERT_TRUE(std::filesystem::exists(done));
    usleep(200 * 1000); // the script's exit after its last command
    EXPECT_EQ(read_file(out), "report\n");
    prn_reap();
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "an ended print command was not reaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Printer, FileOutputThenBackToThePrinter) {
    use_command("cat > \"$1\"");
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    write_file(a, "old contents that are longer\n");
    int fds = open_fds();

    EXPECT_TRUE(prn_puts("printer 1\n"));
    int with_printer = open_fds();
    std::string why;
    ASSERT_TRUE(prn_to_file(a, &why)) << why;
    EXPECT_TRUE(prn_puts("file a\n"));
    ASSERT_TRUE(prn_to_file(b, &why)) << why;
    EXPECT_EQ(open_fds(), with_printer + 1); // a was closed at once
    EXPECT_EQ(read_file(a), "file a\n");     // emptied when chosen
    EXPECT_TRUE(prn_puts("file b\n"));
    prn_to_printer();
    EXPECT_EQ(open_fds(), with_printer); // b was closed at once
    EXPECT_EQ(read_file(b), "file b\n");
    EXPECT_TRUE(prn_puts("printer 2\n"));
    EXPECT_EQ(prn_end_job(), PRN_OK);

    // The printer job went on across the files, as one run of the command.
    EXPECT_EQ(read_file(out), "printer 1\nprinter 2\n");
    EXPECT_EQ(read_file(runs), "run\n");
    EXPECT_EQ(open_fds(), fds);

    // The end of the job closes a file in use and makes the printer the output again.
    ASSERT_TRUE(prn_to_file(a, &why)) << why;
    EXPECT_TRUE(prn_puts("only a\n"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_TRUE(prn_puts("printer 3\n"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(read_file(a), "only a\n");
    EXPECT_EQ(read_file(out), "printer 3\n");
}

TEST_F(Printer, AFileThatCannotBeOpenedLeavesTheOutputAsItWas) {
    use_command("cat > \"$1\"");
    std::string why;
    EXPECT_FALSE(prn_to_file(dir.file("no/such/dir/report"), &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(prn_to_file(dir.path, &why));
    EXPECT_EQ(why, "Is a directory");
    EXPECT_FALSE(prn_to_file("", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(prn_puts("still printed"));
    EXPECT_EQ(prn_end_job(), PRN_OK);
    EXPECT_EQ(read_file(out), "still printed");
}

TEST_F(Printer, EveryWriteFailureIsReported) {
    std::string big(1 << 20, 'x'); // far more than a pipe holds
    struct {
        const char *body; // the print command, or null for the file output
        const char *file; // the file output, when body is null
        int result;
        const char *error; // prn_error ends with it
    } cases[] = {
        {"exit 0", nullptr, PRN_WRITE_ERROR, "Broken pipe"}, // stops reading at once
        {"exit 1", nullptr, PRN_COMMAND_ERROR, "prn: exit status 1"},
        {nullptr, "/dev/full", PRN_WRITE_ERROR, "/dev/full: No space left on device"},
    };
    for (const auto &c : cases) {
        if (c.body) {
            use_command(c.body);
        } else {
            std::string why;
            ASSERT_TRUE(prn_to_file(c.file, &why)) << why;
        }
        EXPECT_FALSE(prn_write(big.data(), big.size()));
        EXPECT_FALSE(prn_puts("later")); // a failed output takes no more
        EXPECT_EQ(prn_end_job(), c.result) << (c.body ? c.body : c.file);
        std::string error = prn_error();
        EXPECT_TRUE(error.ends_with(c.error)) << error;
        EXPECT_LE(error.size(), prn_error_max);
    }

    // The command is missing and qv.prn cannot be written either.
    ASSERT_EQ(mkdir(prn_fallback_file, 0755), 0);
    qvprinter.set(dir.file("no-such-printer"));
    EXPECT_FALSE(prn_puts("lost?"));
    EXPECT_EQ(prn_end_job(), PRN_WRITE_ERROR);
    EXPECT_EQ(std::string(prn_error()), std::string(prn_fallback_file) + ": Is a directory");
}

} // namespace

// The configuration program: the empty calendar pair against the xBase fixtures and
// the independent checkers, an existing calendar left alone, the word checks, qvconfig
// run as a process (its home, options and exit statuses), and mkhelp turning help
// markup into the 4000-byte screen image.
#include "setup/setup.h"
#include "store/store.h"
#include "support/tempdir.h"
#include "support/today.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets today to 2026-12-22 for a test that checks the date bytes. It must be declared before the
// calendar is made, because the date is written then.
struct today_fixed : today_scope {
    today_fixed() : today_scope({2026, 12, 22}) {}
};

bool exists(const std::string &path) {
    // lstat does not follow links, so a dangling symbolic link counts as present. A test that
    // expects no file would notice one.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string &path) {
    // stat follows links here, so a link to a directory passes as a directory.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The .dbf fixture with its date bytes 1-3 replaced, for comparison with a file
// written on another day.
// The fixture's library leaves the language driver byte 0; the calendar marks its text
// as code page 437 (0x01) there.
std::string dbf_fixture_dated(const std::string &written) {
    // The date is taken from the file under test, so a comparison with the result says nothing
    // about the date itself; that is tested on its own. The size checks let a missing or short
    // file fail as a plain mismatch instead of an exception from replace.
    std::string want = read_file(fixture("empty.dbf"));
    if (want.size() > 3 && written.size() > 3)
        want.replace(1, 3, written.substr(1, 3));
    if (want.size() > DBF_LANGUAGE_DRIVER)
        want[DBF_LANGUAGE_DRIVER] = static_cast<char>(DBF_CP437);
    return want;
}

std::string qvconfig() {
    return std::string(QV_BUILD_DIR) + "/qvconfig";
}
std::string mkhelp() {
    return std::string(QV_BUILD_DIR) + "/mkhelp";
}

// Environment for a qvconfig run: home in QV, HOME beside it, a known editor.
std::string qv_env(const temp_dir &t, const std::string &home) {
    // EDITOR is removed so that the caller's own setting cannot decide the result, and HOME points
    // into the temporary directory. The trailing blank lets a command follow directly. The home is
    // not quoted here, so a caller whose home holds a blank must quote it.
    return "env -u EDITOR VISUAL=sh HOME=" + t.path + " QV=" + home + " ";
}

// The image is 25 rows of 80 cells, each a character byte and then an attribute byte. Row 24,
// column 79 is cell 1999, at offset 3998, the last pair of the 4000 bytes.
std::string cell(const std::string &img, int row, int col) {
    return img.substr(static_cast<std::size_t>((row * 80 + col) * 2), 2);
}

std::string cp437_cell(unsigned char ch, unsigned char attr) {
    return std::string{static_cast<char>(ch), static_cast<char>(attr)};
}

} // namespace

TEST(Setup, EmptyPairMatchesXbaseFixtures) {
    temp_dir t;
    today_fixed day;
    ASSERT_EQ(make_empty_calendar(t.path.c_str(), "qv"), SETUP_OK);

    std::string dbf = read_file(t.file("qv.cal"));
    // A 32-byte header, six field descriptors of 32 bytes and the one-byte terminator make 32 +
    // 192 + 1 = 225. No record follows.
    ASSERT_EQ(dbf.size(), 225u);
    // 2026-12-22: (2026 - 1900) % 256, month, day.
    EXPECT_EQ(dbf.substr(1, 3), std::string("\x7e\x0c\x16", 3));
    // The fixture's library stores year - 2000 there; every other byte is the same.
    EXPECT_EQ(dbf, dbf_fixture_dated(dbf));
    // The index carries no date, so it can be compared with the fixture as it stands.
    EXPECT_EQ(read_file(t.file("qv.loc")), read_file(fixture("empty.ndx")));
}

// Works on the header image in memory, so years far from today can be tried without making files.
// The year byte counts from 1900: 2000 gives 100, not 0, and 2156 gives 256, which wraps to 0.
TEST(Setup, HeaderDateYearByte) {
    struct {
        plat_date d;
        unsigned char year, month, day;
    } cases[] = {
        {{1989, 11, 5}, 89, 11, 5},
        {{2000, 1, 1}, 100, 1, 1},
        {{2026, 12, 31}, 126, 12, 31},
        {{2156, 2, 29}, 0, 2, 29}, // the year byte wraps at 256
    };
    for (const auto &c : cases) {
        std::uint8_t img[DBF_EMPTY_SIZE];
        dbf_empty_image(img, c.d);
        EXPECT_EQ(img[1], c.year) << c.d.year;
        EXPECT_EQ(img[2], c.month) << c.d.year;
        EXPECT_EQ(img[3], c.day) << c.d.year;
    }
}

TEST(Setup, EmptyPairPassesIndependentCheckers) {
    std::string tools = QV_SHARED_TOOLS;
    QV_NEED_TOOL(shared_tools_present(), "the checkers of " + tools);
    temp_dir t;
    // Another calendar name than in the tests around it, so the two file names have to follow the
    // argument.
    ASSERT_EQ(make_empty_calendar(t.path.c_str(), "WORK"), SETUP_OK);
    std::string out;
    // The checker's own complaints are joined to its output, so a failure shows them and not just
    // the status.
    EXPECT_EQ(
        run_command("python3 " + tools + "/dbfcheck.py --calendar " + t.file("WORK.cal") + " 2>&1",
                    &out),
        0)
        << out;
    EXPECT_EQ(
        run_command("python3 " + tools + "/ndxcheck.py --calendar " + t.file("WORK.loc") + " 2>&1",
                    &out),
        0)
        << out;
}

TEST(Setup, EmptyDatabaseReadByDbfread) {
    QV_NEED_TOOL(dbfread_present(), "python3-dbfread");
    temp_dir t;
    ASSERT_EQ(make_empty_calendar(t.path.c_str(), "qv"), SETUP_OK);
    std::string out;
    // The script prints name, type and length of each field without a gap, so DATE of type C and
    // length 8 reads DATEC8. The last number is the count of records. The lengths add up to 72,
    // and the deletion mark makes the 73-byte record.
    ASSERT_EQ(run_command("/usr/bin/python3 -c \"import dbfread; t = dbfread.DBF('" +
                              t.file("qv.cal") +
                              "'); print(' '.join(f.name + f.type + str(f.length) for f in "
                              "t.fields), len(list(t)))\" 2>&1",
                          &out),
              0)
        << out;
    EXPECT_EQ(out, "DATEC8 BEGINC4 ENDC4 TEXTC40 EXT_FILEC14 COLORC2 0\n");
}

TEST(Setup, ExistingCalendarIsNotTouched) {
    // Either file of the pair present: nothing is written, the other is not made.
    const char *present[][2] = {{"qv.cal", "qv.loc"}, {"qv.loc", "qv.cal"}};
    for (const auto &p : present) {
        temp_dir t;
        std::string have = t.file(p[0]);
        write_file(have, "my calendar");
        // The two entries are the access and the modification time. With a time far in the past,
        // even a rewrite with the same bytes would show. It is set after write_file, which would
        // otherwise replace it with the present time.
        struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, have.c_str(), old, 0), 0);

        EXPECT_EQ(make_empty_calendar(t.path.c_str(), "qv"), SETUP_EXISTS) << p[0];
        struct stat st {};
        ASSERT_EQ(::stat(have.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000) << p[0];
        EXPECT_EQ(read_file(have), "my calendar") << p[0];
        // The missing half must stay missing: an empty index beside an old calendar, or the
        // reverse, would be a pair that does not match.
        EXPECT_FALSE(exists(t.file(p[1]))) << p[1];
    }
}

TEST(Setup, CalendarNames) {
    // Eight characters are the limit, so 12345678 passes and 123456789 does not. The accented name
    // is only five bytes long and fails for its letter. Dots and slashes are refused, which keeps
    // the name from leading out of the directory.
    struct {
        const char *name;
        bool ok;
    } cases[] = {{"qv", true},         {"WORK", true},        {"a_b-9", true}, {"12345678", true},
                 {"123456789", false}, {"", false},           {"../x", false}, {"a.b", false},
                 {"my cal", false},    {"caf\xc3\xa9", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(setup_calendar_name_ok(c.name), c.ok) << c.name;
        if (!c.ok) {
            temp_dir t;
            // make_empty_calendar checks the name itself, so a caller that has not asked
            // setup_calendar_name_ok first is still refused, with a reason in setup_error.
            EXPECT_EQ(make_empty_calendar(t.path.c_str(), c.name), SETUP_FAIL) << c.name;
            EXPECT_STRNE(setup_error, "");
        }
    }
}

TEST(Setup, ConfigWordChecks) {
    // A directory must be an absolute path and a program a bare name, so no value here suits both.
    // Blanks, tabs and control characters are refused in either.
    struct {
        const char *value;
        bool dir_ok, prog_ok;
    } cases[] = {
        {"/usr/bin", true, false},    {"/", true, false},       {"vi", false, true},
        {"usr/bin", false, false},    {"", false, false},       {"/my dir", false, false},
        {"my\teditor", false, false}, {"/a\x01", false, false},
    };
    for (const auto &c : cases) {
        // Both checks return a null pointer when the word is accepted.
        EXPECT_EQ(setup_check_dir(c.value) == nullptr, c.dir_ok) << c.value;
        EXPECT_EQ(setup_check_prog(c.value) == nullptr, c.prog_ok) << c.value;
    }
    temp_dir t;
    // The configuration is read back as words split at white space, so "/home/my notes" would
    // count as two and push the editor out of its place. The bad word must be found before the
    // file is created.
    EXPECT_FALSE(write_config(t.path.c_str(), "/usr/bin", "/home/my notes", "vi"));
    EXPECT_NE(std::strstr(setup_error, "white space"), nullptr) << setup_error;
    EXPECT_FALSE(exists(t.file("qv.cfg")));
}

TEST(Setup, HelpInstallNeedsA4000ByteImage) {
    temp_dir t;
    write_file(t.file("short.hlp"), "not a screen");
    // 25 rows of 80 cells at two bytes each are 4000 bytes. The size is what tells a help image
    // from another file here, so the filler byte does not matter.
    write_file(t.file("good.hlp"), std::string(4000, '\x1f'));
    write_file(t.file("qv.hlp"), "older");
    // The wrong size has to be noticed before the target is opened for writing, or the older help
    // screen would be lost.
    EXPECT_EQ(install_help_from(t.file("short.hlp").c_str(), t.path.c_str()), SETUP_MISSING);
    EXPECT_EQ(read_file(t.file("qv.hlp")), "older");
    EXPECT_EQ(install_help_from(t.file("good.hlp").c_str(), t.path.c_str()), SETUP_OK);
    EXPECT_EQ(read_file(t.file("qv.hlp")), std::string(4000, '\x1f'));
}

TEST(Qvconfig, DefaultsMakeAWholeHome) {
    // These programs are built as targets of their own, so a missing one stops the test with a
    // hint instead of an obscure shell error.
    ASSERT_TRUE(exists(qvconfig())) << "build the qvconfig target first";
    ASSERT_TRUE(exists(std::string(QV_BUILD_DIR) + "/qv.hlp"))
        << "build the help_image target first";
    temp_dir t;
    std::string home = t.file("a/b/home"); // parents made too
    std::string out;
    ASSERT_EQ(run_command(qv_env(t, home) + qvconfig() + " --defaults 2>&1", &out), 0) << out;

    std::istringstream cfg(read_file(home + "/qv.cfg"));
    // The words are the editor's directory, the extension directory and the editor program, in
    // that order. The fourth slot is only there to show that nothing follows.
    std::string word[4];
    cfg >> word[0] >> word[1] >> word[2];
    EXPECT_FALSE(cfg >> word[3]) << "more than three words";
    EXPECT_EQ(word[1], home + "/ext");
    EXPECT_EQ(word[2], "sh");
    // Where sh lives differs between machines, so the test asks whether the directory and program
    // together name something that can be run, not for a fixed path.
    EXPECT_EQ(::access((word[0] + "/sh").c_str(), X_OK), 0) << word[0];
    EXPECT_TRUE(is_dir(home + "/ext"));

    std::string dbf = read_file(home + "/qv.cal");
    // This run uses the real date, so the date bytes are copied from the file before comparing.
    EXPECT_EQ(dbf, dbf_fixture_dated(dbf));
    EXPECT_EQ(read_file(home + "/qv.loc"), read_file(fixture("empty.ndx")));
    EXPECT_EQ(read_file(home + "/qv.hlp"), read_file(std::string(QV_BUILD_DIR) + "/qv.hlp"));
}

// Without QV the home is the XDG data folder, made with its parents, the one ra3 reads.
TEST(Qvconfig, WithoutQvTheHomeIsTheDataFolder) {
    ASSERT_TRUE(exists(qvconfig()));
    temp_dir t;
    // QV and XDG_DATA_HOME are removed because either could send the files somewhere else, even
    // into the real data folder of whoever runs the test. With HOME in the temporary directory the
    // default path stays there too.
    const std::string env = "env -u QV -u EDITOR -u XDG_DATA_HOME VISUAL=sh HOME=" + t.path + " ";
    std::string out;
    ASSERT_EQ(run_command(env + qvconfig() + " --defaults 2>&1", &out), 0) << out;
    EXPECT_TRUE(exists(t.file(".local/share/quorvel/qv.cfg")));
    EXPECT_TRUE(exists(t.file(".local/share/quorvel/qv.cal")));
    EXPECT_EQ(out.find("QV is not set"), std::string::npos) << out;
    // env carries out its -u options before its assignments, so the XDG_DATA_HOME added here holds
    // although the prefix removes the inherited one.
    ASSERT_EQ(run_command(env + "XDG_DATA_HOME=" + t.file("data") + " " + qvconfig() +
                              " --defaults --calendar WORK 2>&1",
                          &out),
              0)
        << out;
    EXPECT_TRUE(exists(t.file("data/quorvel/WORK.cal")));
    // The configuration keeps its own name when the calendar is called WORK.
    EXPECT_TRUE(exists(t.file("data/quorvel/qv.cfg")));
}

TEST(Qvconfig, HelpAndVersionMakeNothing) {
    ASSERT_TRUE(exists(qvconfig()));
    temp_dir t;
    // Asking for help or the version ends with 0, a wrong argument with 2. In the last case a
    // valid option comes first, so the whole command line must be read before anything is made.
    struct {
        const char *args;
        int status;
        const char *says;
    } cases[] = {
        {"--help", 0, "usage: qvconfig"},
        {"-h", 0, "usage: qvconfig"},
        {"--version", 0, "qvconfig (Quorvel Schedule Manager) " QV_VERSION},
        {"-x", 2, "usage: qvconfig"},
        {"--defaults extra", 2, "unknown argument"},
    };
    for (const auto &c : cases) {
        std::string out;
        int rc = run_command(qv_env(t, t.file("home")) + qvconfig() + " " + c.args + " 2>&1", &out);
        EXPECT_EQ(rc, c.status) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // Not even the home directory may appear.
        EXPECT_FALSE(exists(t.file("home"))) << c.args;
    }
}

// The language driver byte says code page 437, and the store keeps it when it writes.
TEST(Setup, StoreKeepsTheLanguageDriverByte) {
    temp_dir t;
    ASSERT_EQ(make_empty_calendar(t.path.c_str(), "qv"), SETUP_OK);
    EXPECT_EQ(static_cast<std::uint8_t>(read_file(t.file("qv.cal"))[DBF_LANGUAGE_DRIVER]),
              DBF_CP437);
    dbf_file *d = nullptr;
    ASSERT_EQ(dbf_open(t.file("qv.cal").c_str(), &d), DB_OK);
    // The data of one record without its deletion mark. It is filled with blanks first because
    // unused room in a character field is blank, not zero.
    std::uint8_t record[CAL_DATA_LEN];
    std::memset(record, ' ', sizeof record);
    // Date, begin and end take 8 + 4 + 4 bytes and the text 6, together 22, so the closing zero of
    // the literal is not copied. In code page 437 the bytes 82 and E1 are é and ß.
    std::memcpy(record,
                "19891225"
                "0900"
                "1000"
                "Caf\x82 \xE1",
                22);
    ASSERT_EQ(dbf_append(d, 1, record, sizeof record), DB_OK);
    // Closed before the file is read again, so that what is compared is what the store has
    // finished writing.
    ASSERT_EQ(dbf_close(d), DB_OK);
    const std::string dbf = read_file(t.file("qv.cal"));
    EXPECT_EQ(static_cast<std::uint8_t>(dbf[DBF_LANGUAGE_DRIVER]), DBF_CP437);
    // The text must come back byte for byte, with no conversion to UTF-8.
    EXPECT_NE(dbf.find("Caf\x82 \xE1"), std::string::npos);
}

TEST(Qvconfig, RerunKeepsACalendarWithRecords) {
    ASSERT_TRUE(exists(qvconfig()));
    temp_dir t;
    copy_file(fixture("small.dbf"), t.file("qv.cal"));
    copy_file(fixture("small.ndx"), t.file("qv.loc"));
    std::string out;
    // The home is the directory that already holds the pair. Finding a calendar there is no error:
    // the run ends with 0, says so, and still writes the configuration.
    ASSERT_EQ(run_command(qv_env(t, t.path) + qvconfig() + " --defaults 2>&1", &out), 0) << out;
    EXPECT_EQ(read_file(t.file("qv.cal")), read_file(fixture("small.dbf")));
    EXPECT_EQ(read_file(t.file("qv.loc")), read_file(fixture("small.ndx")));
    EXPECT_NE(out.find("already exists"), std::string::npos) << out;
    EXPECT_TRUE(exists(t.file("qv.cfg")));
}

TEST(Qvconfig, RefusesWhatItCannotWrite) {
    ASSERT_TRUE(exists(qvconfig()));
    temp_dir t;
    // NINECHARS is one character over the limit of eight, and a/b holds a slash. The fourth case
    // ends where the option's value should be.
    struct {
        std::string home, args, message;
    } cases[] = {
        {t.file("h1"), "--defaults --calendar NINECHARS", "bad calendar name"},
        {t.file("h2"), "--defaults --calendar a/b", "bad calendar name"},
        {t.file("h3"), "--bogus", "unknown argument"},
        {t.file("h4"), "--defaults --calendar", "--calendar needs a NAME"},
        // The default extension directory <home>/ext would hold a blank.
        {t.file("my home"), "--defaults", "white space"},
    };
    for (const auto &c : cases) {
        std::string out;
        // The home is put in single quotes because one of them holds a blank; without them the
        // shell would split it and the program would not see the path being tested.
        EXPECT_NE(
            run_command(qv_env(t, "'" + c.home + "'") + qvconfig() + " " + c.args + " 2>&1", &out),
            0)
            << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Neither file may exist after a refusal, so the checks have to come before the first
        // write. A half-made home could be mistaken for a configured one.
        EXPECT_FALSE(exists(c.home + "/qv.cfg")) << c.args;
        EXPECT_FALSE(exists(c.home + "/qv.cal")) << c.args;
    }
}

TEST(Qvconfig, AsksAgainAfterAnUnfitAnswer) {
    ASSERT_TRUE(exists(qvconfig()));
    temp_dir t;
    std::string home = t.file("home");
    std::string out;
    // Editor directory: one refused (blank), then the default; extension directory
    // given; editor program: one refused (a path), then a name.
    std::string answers = "/my editors\\n\\n" + home + "/notes/\\n/usr/bin/vi\\nnano\\n";
    // The answers are printf's format string, which turns each \n into the Enter key; a percent
    // sign in them would be read as a conversion. An empty answer takes the default. The
    // environment stands after the pipe, so it reaches qvconfig and not printf.
    ASSERT_EQ(
        run_command("printf '" + answers + "' | " + qv_env(t, home) + qvconfig() + " 2>&1", &out),
        0)
        << out;
    EXPECT_NE(out.find("\"/my editors\" contains white space"), std::string::npos) << out;
    EXPECT_NE(out.find("must be a file name"), std::string::npos) << out;
    std::istringstream cfg(read_file(home + "/qv.cfg"));
    // The first word is the default editor directory, which depends on the machine, so only the
    // other two are compared.
    std::string w[3];
    cfg >> w[0] >> w[1] >> w[2];
    EXPECT_EQ(w[1], home + "/notes"); // trailing slash dropped
    EXPECT_EQ(w[2], "nano");
    EXPECT_TRUE(is_dir(home + "/notes"));

    // Input that ends before the last answer configures nothing.
    std::string home2 = t.file("home2");
    // One Enter answers the first question and then the input ends. The status of a pipe is that
    // of its last command, so this is qvconfig's own failure.
    EXPECT_NE(run_command("printf '\\n' | " + qv_env(t, home2) + qvconfig() + " 2>&1", &out), 0);
    EXPECT_FALSE(exists(home2 + "/qv.cfg"));
}

TEST(Mkhelp, CellsFollowTheMarkup) {
    ASSERT_TRUE(exists(mkhelp())) << "build the mkhelp target first";
    temp_dir t;
    // A full row of 80 cells takes 240 bytes in the source, so a width counted in bytes would
    // refuse it.
    std::string wide;
    for (int i = 0; i < 80; ++i)
        wide += "\xe2\x95\x90"; // '═', 3 bytes in UTF-8, one cell
    // @attr sets the base attribute, {4E} changes it and {} goes back to the base. A doubled brace
    // gives one brace as text, and {} before # keeps that line from being taken as a comment.
    write_file(t.file("src.txt"), "# a comment makes no row\n"
                                  "@attr 1F\n"
                                  "{4E}AB{}C\n"
                                  "{{x}\n" +
                                      wide +
                                      "\n"
                                      "@attr 70\n"
                                      "{}#\xe2\x86\x91\n");
    std::string out;
    ASSERT_EQ(
        run_command(mkhelp() + " " + t.file("src.txt") + " " + t.file("qv.hlp") + " 2>&1", &out), 0)
        << out;
    std::string img = read_file(t.file("qv.hlp"));
    ASSERT_EQ(img.size(), 4000u);
    // Comment and @attr lines make no rows, so the AB line is row 0 and the arrow line row 3. In
    // row 0, A and B have 4E, C is back at 1F, and the rest of the row is filled with blanks in
    // 1F. The arrow becomes the single byte 18.
    struct {
        int row, col;
        unsigned char ch, attr;
    } cells[] = {
        {0, 0, 'A', 0x4E},   {0, 1, 'B', 0x4E}, {0, 2, 'C', 0x1F},  {0, 79, ' ', 0x1F},
        {1, 0, '{', 0x1F},   {1, 1, 'x', 0x1F}, {1, 2, '}', 0x1F},  {2, 0, 0xCD, 0x1F},
        {2, 79, 0xCD, 0x1F}, {3, 0, '#', 0x70}, {3, 1, 0x18, 0x70}, {3, 2, ' ', 0x70},
        {24, 79, ' ', 0x70}, // rows not given are blank in the last base attribute
    };
    for (const auto &c : cells)
        EXPECT_EQ(cell(img, c.row, c.col), cp437_cell(c.ch, c.attr)) << c.row << "," << c.col;
}

TEST(Mkhelp, RefusesBadSources) {
    ASSERT_TRUE(exists(mkhelp()));
    // One row more than the screen has.
    std::string rows26;
    for (int i = 0; i < 26; ++i)
        rows26 += "row\n";
    // Markup takes no cells: the second source has 80 letters and one more behind {}, so 81 cells
    // and not more. A brace left open is reported like an unknown attribute, and the euro sign is
    // refused instead of being replaced by another character.
    struct {
        std::string source, message;
    } cases[] = {
        {std::string(81, 'x') + "\n", "81 cells wide"},
        {"{1F}" + std::string(80, 'x') + "{}y\n", "81 cells wide"},
        {rows26, "more than 25 rows"},
        {"{ZZ}text\n", "unknown markup"},
        {"{1F text\n", "unknown markup"},
        {"@colour 1F\n", "unknown directive"},
        {"@attr 1\n", "@attr needs two hex digits"},
        {"a\tb\n", "tab character"},
        {"price \xe2\x82\xac\n", "code page 437 does not have"}, // the euro sign
    };
    for (const auto &c : cases) {
        temp_dir t;
        write_file(t.file("src.txt"), c.source);
        // An image from an earlier run is put in place first. A refused source must remove it, or
        // the old screen could pass for the result of the new source.
        write_file(t.file("qv.hlp"), "stale");
        std::string out;
        EXPECT_NE(run_command(mkhelp() + " " + t.file("src.txt") + " " + t.file("qv.hlp") + " 2>&1",
                              &out),
                  0)
            << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(exists(t.file("qv.hlp"))) << c.message;
    }
}

TEST(Mkhelp, ShippedHelpScreen) {
    ASSERT_TRUE(exists(mkhelp()));
    temp_dir t;
    std::string out;
    ASSERT_EQ(run_command(mkhelp() + " " + QV_SOURCE_DIR + "/help/qv_help.txt " + t.file("qv.hlp") +
                              " 2>&1",
                          &out),
              0)
        << out;
    std::string img = read_file(t.file("qv.hlp"));
    ASSERT_EQ(img.size(), 4000u);
    EXPECT_EQ(cell(img, 0, 0), cp437_cell(0xC9, 0x17)); // '╔' of the frame
    std::string bottom;
    // Row 24 starts at byte 3840. Characters are at even offsets and attributes at odd ones, so
    // the loop gathers the text and checks that the whole row has the attribute 70.
    for (int c = 0; c < 80; ++c) {
        bottom += img[static_cast<std::size_t>((24 * 80 + c) * 2)];
        EXPECT_EQ(static_cast<unsigned char>(img[static_cast<std::size_t>((24 * 80 + c) * 2 + 1)]),
                  0x70);
    }
    EXPECT_NE(bottom.find("Press any key to return"), std::string::npos) << bottom;
    // The frame is whole on every row, and the keys of SCHEDL, Esc and Ctrl-C are listed.
    std::string text;
    // Column 79 must hold the double upright BA or the junction B6, where a line inside meets the
    // frame. One cell too many or too few in a row would move that edge and show here.
    for (int r = 1; r < 23; ++r) {
        const unsigned char right = static_cast<unsigned char>(cell(img, r, 79)[0]);
        EXPECT_TRUE(right == 0xBA || right == 0xB6) << "row " << r;
        // Only the character bytes are gathered; with the attributes between them no phrase could
        // be found.
        for (int c = 0; c < 80; ++c)
            text += img[static_cast<std::size_t>((r * 80 + c) * 2)];
        // The line break keeps a phrase from matching across the end of one row and the start of
        // the next.
        text += '\n';
    }
    for (const char *shown : {"SCHEDL ", "30 minutes", "5 minutes", "7:30pm", "Esc", "Ctrl-C"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
}

// EXTEND on a recording key script with a stand-in editor (a script that appends a line
// to the file it is given, or records its arguments): the first and second time, the
// name's trimming, refused and empty names, an editor that cannot start or fails, stored
// names the rule refuses, "--" for the editors that take it, the root directory and a
// link as the file, and a rewrite that fails.
#include "events/extend.h"

#include <filesystem>

#include "harness.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "support/sandbox.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// The name dialog's inside starts at screen row 11, column 21.
constexpr int NAME_ROW = 12;

int handed_over = 0;
int taken_back = 0;

class Extend : public EventTest {
  protected:
    temp_dir work;
    std::string ext; // the extension directory, missing until EXTEND makes it

    void SetUp() override {
        EventTest::SetUp();
        ext = work.file("home/ext");
        write_editor("ed.sh", "printf 'args %s\\n' \"$#\" >>\"" + work.file("args") +
                                  "\"\nprintf 'edited\\n' >>\"$1\"\n");
        write_editor("fail.sh", "exit 3\n");
        set_editor("ed.sh");
        std::snprintf(ext_dir, sizeof ext_dir, "%s", ext.c_str());
        handed_over = taken_back = 0;
        // The terminal is handed over around the editor; the screen seen then is lost.
        plat_run_before = [] {
            ++handed_over;
            scr_clear(0x07);
        };
        plat_run_after = [] { ++taken_back; };
    }
    void TearDown() override {
        plat_run_before = nullptr;
        plat_run_after = nullptr;
        editor_dir[0] = ext_dir[0] = editor_prog[0] = '\0';
        EventTest::TearDown();
    }

    void write_editor(const char *name, const std::string &body) {
        write_file(work.file(name), "#!/bin/sh\n" + body);
        fs::permissions(work.file(name), fs::perms::owner_all);
    }
    // An editor that records its arguments, one a line, in work/args.
    void write_recording_editor(const char *name) {
        write_editor(name,
                     "for a; do printf '%s\\n' \"$a\"; done >>\"" + work.file("args") + "\"\n");
    }
    void set_editor(const char *prog) {
        std::snprintf(editor_dir, sizeof editor_dir, "%s", work.path.c_str());
        std::snprintf(editor_prog, sizeof editor_prog, "%s", prog);
    }
    std::string ext_file(const std::string &name) const { return read_file(ext + "/" + name); }
};

TEST_F(Extend, FirstTimeAsksThenSecondTimeGoesStraightToTheEditor) {
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    show();
    run(cmd_extend, "E 'notes.txt' E");
    EXPECT_NE(row_at(1, NAME_ROW).find("║   Extension File Name :"), std::string::npos)
        << row_at(1, NAME_ROW);
    EXPECT_EQ(handed_over, 1);
    EXPECT_EQ(taken_back, 1);
    expect_screen(before); // put back as it was, the menu line whole
    EXPECT_EQ(script->bells, 0);
    EXPECT_EQ(ext_file("notes.txt"), "edited\n");
    EXPECT_EQ(read_file(work.file("args")), "args 1\n");
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist", "notes.txt"));
    std::vector<std::string> rows = listed();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("  *  "), std::string::npos) << rows[0];

    run(cmd_extend, "E"); // no question this time
    EXPECT_EQ(ext_file("notes.txt"), "edited\nedited\n");
    EXPECT_EQ(handed_over, 2);
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist", "notes.txt"));
    EXPECT_EQ(record_count(), 1);
}

TEST_F(Extend, NameIsTrimmedToItsFirstWord) {
    struct {
        const char *typed;
        const char *name;
    } cases[] = {
        {"  notes.txt\\", "notes.txt"}, {"memo/", "memo"}, {"a b", "a"}, {"  x.txt", "x.txt"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        fresh_calendar();
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
        show();
        run(cmd_extend, std::string("E '") + c.typed + "' E");
        EXPECT_EQ(script->bells, 0);
        EXPECT_EQ(ext_file(c.name), "edited\n");
        cal.reopen();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist", c.name));
    }
}

// A name that could leave the directory, or holds a control character, rings the bell
// and is asked for again with the typed text still in the field.
TEST_F(Extend, RefusedNamesAreAskedAgain) {
    struct {
        const char *name;
        const char *shown; // in the field when it is asked again
    } cases[] = {
        {"../x", "../x"},       {"a/b", "a/b"}, {".", "."},   {"..", ".."},
        {"/etc/x/", "/etc/x/"}, {"-x", "-x"},   {"+x", "+x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_calendar();
        fs::remove(ext + "/ok.txt");
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
        show();
        const std::string typed = std::string("'") + c.name + "'";
        std::string field_again, said;
        run(cmd_extend, "E " + typed + " E 'ok.txt' E", [&](std::size_t i) {
            if (i == std::strlen(c.name) + 2) {
                field_again = screen_row(NAME_ROW);
                said = screen_row(24);
            }
        });
        EXPECT_EQ(script->bells, 1);
        EXPECT_EQ(said, "A name may not hold /, begin with - or +, or be . or .. (Esc leaves)");
        EXPECT_EQ(screen_row(24), "") << "the refusal stayed after the dialog";
        EXPECT_NE(field_again.find(std::string("Extension File Name :  ") + c.shown),
                  std::string::npos)
            << field_again;
        EXPECT_EQ(handed_over, 1);
        handed_over = 0;
        EXPECT_EQ(ext_file("ok.txt"), "edited\n");
        EXPECT_FALSE(fs::exists(work.file("home/x")));
        cal.reopen();
        std::string stored = cal_record(1).substr(56, 14);
        EXPECT_EQ(stored.substr(0, 6), "ok.txt") << stored;
    }
}

// Esc leaves the name dialog without a name, whatever was typed, after a refusal too.
TEST_F(Extend, EscLeavesTheNameDialogWithoutChange) {
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    show();
    for (const char *script : {"E 'notes.txt' X", "E 'a/b' E X"}) {
        SCOPED_TRACE(script);
        run(cmd_extend, script);
        EXPECT_EQ(handed_over, 0);
        expect_screen(before);
        cal.reopen();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist"));
    }
}

TEST_F(Extend, EmptyNameRunsNoEditorAndChangesNothing) {
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    show();
    faulty_fs_scope counting;
    run(cmd_extend, "E E");
    EXPECT_EQ(handed_over, 0);
    EXPECT_FALSE(fs::exists(work.file("args")));
    EXPECT_EQ(faulty_counts().write, 0);
    expect_screen(before);
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist"));
}

// The editor's failure is said on row 24 once the screen is back; the name is stored.
TEST_F(Extend, EditorThatFailsIsReported) {
    struct {
        const char *prog;
        std::string message;
    } cases[] = {
        {"missing.sh", "The editor could not be started: " + work.file("missing.sh")},
        {"fail.sh", "The editor ended with status 3: " + work.file("fail.sh")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        fresh_calendar();
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
        show();
        set_editor(c.prog);
        run(cmd_extend, "E 'notes.txt' E");
        EXPECT_EQ(script->bells, 1);
        EXPECT_EQ(screen_row(24), c.message.substr(0, 80));
        expect_screen(before, 0, 23);
        cal.reopen();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist", "notes.txt"));
    }
}

// A name another program stored that would leave the directory, or that the editor
// could read as an option or a command, is refused as a typed one is: no editor runs.
TEST_F(Extend, StoredNameThatTheRuleRefusesIsNotOpened) {
    write_recording_editor("vi");
    set_editor("vi");
    for (const char *stored : {"../evil", "+!id>PWNED", "-x", "+10"}) {
        SCOPED_TRACE(stored);
        fresh_calendar();
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist", stored), 1);
        show();
        run(cmd_extend, "E");
        EXPECT_EQ(handed_over, 0);
        EXPECT_FALSE(fs::exists(work.file("args")));
        EXPECT_EQ(script->bells, 1);
        EXPECT_EQ(screen_row(24), std::string("The extension file name cannot be used: ") + stored);
        EXPECT_FALSE(fs::exists(work.file("home/evil")));
        cal.reopen();
        EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist", stored));
    }
}

// An editor known to end its options at "--" gets it before the file; another gets
// the file alone. The file's path never begins with '-' or '+', even in the home
// directory (no extension directory configured).
TEST_F(Extend, EditorGetsTheEndOfItsOptionsBeforeTheFile) {
    const std::string home_dir = work.file("cwd");
    fs::create_directories(home_dir);
    scoped_cwd here(home_dir);
    struct {
        const char *prog;
        bool ext; // an extension directory is configured
        std::string args;
    } cases[] = {
        {"vi", true, "--\n" + ext + "/notes.txt\n"},
        {"nano", false, "--\n./notes.txt\n"},
        {"myedit", true, ext + "/notes.txt\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        fresh_calendar();
        fs::remove(work.file("args"));
        write_recording_editor(c.prog);
        set_editor(c.prog);
        std::snprintf(ext_dir, sizeof ext_dir, "%s", c.ext ? ext.c_str() : "");
        ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist", "notes.txt"), 1);
        show();
        run(cmd_extend, "E");
        EXPECT_EQ(script->bells, 0);
        EXPECT_EQ(read_file(work.file("args")), c.args);
    }
}

// The root directory cannot hold the extension files, whatever its name; a link in an
// extension file's place is not handed to the editor.
TEST_F(Extend, RootDirectoryAndLinkedFilesAreRefused) {
    std::snprintf(ext_dir, sizeof ext_dir, "/.");
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist", "notes.txt"), 1);
    show();
    run(cmd_extend, "E");
    EXPECT_EQ(handed_over, 0);
    EXPECT_EQ(script->bells, 1);
    EXPECT_EQ(screen_row(24),
              "The extension directory is the root directory: run qvconfig to choose another");

    std::snprintf(ext_dir, sizeof ext_dir, "%s", ext.c_str());
    fs::create_directories(ext);
    write_file(work.file("secret"), "not for the editor\n");
    fs::create_symlink(work.file("secret"), ext + "/notes.txt");
    run(cmd_extend, "E");
    EXPECT_EQ(handed_over, 0);
    EXPECT_EQ(script->bells, 1);
    EXPECT_EQ(screen_row(24), "The extension file is a link: notes.txt");
    EXPECT_EQ(read_file(work.file("secret")), "not for the editor\n");
}

TEST_F(Extend, ExtensionDirectoryThatCannotBeMade) {
    write_file(work.file("home"), "a file where the directory should be");
    ASSERT_EQ(cal_add_event("19891225", "0900", "1000", "Dentist"), 1);
    show();
    run(cmd_extend, "E 'notes.txt' E");
    EXPECT_EQ(handed_over, 0);
    EXPECT_EQ(script->bells, 1);
    EXPECT_EQ(screen_row(24), "The extension directory could not be made: Not a directory");
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist"));
}

TEST_F(Extend, RewriteThatFailsIsReported) {
    spaced_events();
    show();
    run_failing(cmd_extend, "E 'notes.txt' E", fail_next_read);
    EXPECT_EQ(handed_over, 1);
    EXPECT_EQ(script->bells, 1);
    expect_message("The event was not saved", "(error 703)");
    cal.reopen();
    EXPECT_EQ(cal_record(1), event_bytes("19891225", "0900", "1000", "Dentist"));
}

TEST(ExtName, TrimAndCheck) {
    struct {
        const char *in;
        const char *trimmed;
        bool ok;
    } cases[] = {
        {"NOTES.TXT     ", "NOTES.TXT", true},
        {"  a\\", "a", true},
        {"dir/", "dir", true},
        {"\\", "", false},
        {"a/b", "a/b", false},
        {"..", "..", false},
        {"...", "...", true},
        {"a\x7F", "a\x7F", false},
        {"", "", false},
        {"-x", "-x", false},
        {"+!id>PWNED", "+!id>PWNED", false},
        {"a-b+c", "a-b+c", true},
    };
    for (const auto &c : cases) {
        char name[32];
        std::snprintf(name, sizeof name, "%s", c.in);
        path_strip_backslash(name);
        EXPECT_STREQ(name, c.trimmed) << c.in;
        EXPECT_EQ(ext_name_ok(name), c.ok) << c.in;
    }
}

} // namespace

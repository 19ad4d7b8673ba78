// EXTEND (F7 of menu 2): the first time for an event, asks for the name of its
// extension file; then runs the editor (editor_dir/editor_prog) on that file of the
// extension directory, with the terminal handed over, puts the screen back and
// rewrites the record with the name. The editor is run with an argument vector,
// never through a shell, so the name cannot change what is run; the file's path never
// begins with '-' or '+', and editors known to take it get "--" before it, so that no
// name is read as an option or a command.
#include "events/extend.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "entries/entries.h"
#include "events/pick.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "screen/list.h"
#include "screen/menu.h"
#include "screen/message.h"
#include "ui/cp437.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace {

constexpr int NAME_WIDTH = 12; // a DOS name, 8 + 1 + 3
constexpr int FIELD_FILL = 0xFF;
constexpr int COL_FIELD = 26;
const char *const NAME_MASK = "AAAAAAAAAAAA";

// Asks for the name until it is usable or empty; false when the dialog cannot open.
bool ask_name(char *name, std::size_t n) {
    wn_window *dialog = wn_new(0, 10, 20, 40, 3, attr_dialog, attr_dialog);
    if (!dialog)
        return false;
    wn_sync(dialog, true);
    wn_fixcsr(dialog);
    wn_puts(dialog, 1, 1, "  Extension File Name :");
    char field[NAME_WIDTH + 1];
    std::memset(field, ' ', NAME_WIDTH);
    field[NAME_WIDTH] = '\0';
    for (;;) {
        int end = wn_field(dialog, 1, COL_FIELD, "", NAME_MASK, FIELD_FILL, attr_dialog, field, "");
        std::snprintf(name, n, "%s", field);
        path_strip_backslash(name);
        // Esc leaves without a name, as a closing terminal's answers do.
        if (end == 27 || plat_quit_flag) {
            name[0] = '\0';
            break;
        }
        if (!name[0] || ext_name_ok(name))
            break;
        // The typed text stays in the field to be mended.
        kit_bell();
        msg_show("A name may not hold /, begin with - or +, or be . or .. (Esc leaves)");
    }
    msg_clear();
    wn_close(dialog);
    return true;
}

// Editors whose argument parsing ends its options at "--".
constexpr const char *editors_with_end_of_options[] = {
    "vi",   "vim",  "vim.basic", "vim.tiny", "vim.nox", "vim.gtk3", "gvim",
    "view", "nvim", "ex",        "nano",     "rnano",   "emacs",    "ed",
    "red",  "mg",   "micro",     "mcedit",   "gedit",   "kate"};

// Rings the bell and shows text on row 24 with the argument cut to fit.
void say(const char *format, const char *arg) {
    char text[SCR_COLS + 1];
    std::snprintf(text, sizeof text, format, arg);
    kit_bell();
    msg_show(text);
}

// Runs the editor on the file; an empty message when it ran and ended with status 0.
void run_editor(const char *name, char *message, std::size_t n) {
    static char program[2 * CFG_PATH + 2];
    static char file[CFG_PATH + 64];
    if (editor_dir[0])
        std::snprintf(program, sizeof program, "%s/%s", editor_dir, editor_prog);
    else
        std::snprintf(program, sizeof program, "%s", editor_prog);
    // The name is typed in the screen's code page; the file system's names are UTF-8.
    char utf8[3 * (sizeof evt_ext[0]) + 1];
    cp437_to_utf8(reinterpret_cast<const std::uint8_t *>(name), std::strlen(name), utf8,
                  sizeof utf8);
    if (ext_dir[0])
        std::snprintf(file, sizeof file, "%s/%s", ext_dir, utf8);
    else
        std::snprintf(file, sizeof file, "./%s", utf8); // the home directory
    message[0] = '\0';
    if (plat_find_program(program).empty()) {
        std::snprintf(message, n, "The editor could not be started: %s", program);
        return;
    }
    struct stat st {};
    if (::lstat(file, &st) == 0 && S_ISLNK(st.st_mode)) {
        std::snprintf(message, n, "The extension file is a link: %s", utf8);
        return;
    }
    std::vector<std::string> argv{program};
    if (ext_editor_takes_end_of_options(editor_prog))
        argv.push_back("--");
    argv.push_back(file);
    wn_snapshot *screen = wn_snap(0, 0, 0, SCR_COLS, SCR_ROWS);
    int status = plat_run(argv);
    if (screen)
        wn_restore(screen);
    if (status < 0)
        std::snprintf(message, n, "The editor did not end normally: %s", program);
    else if (status > 0)
        std::snprintf(message, n, "The editor ended with status %d: %s", status, program);
}

} // namespace

bool ext_name_ok(const char *name) {
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || name[0] == '-' ||
        name[0] == '+')
        return false;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool ext_editor_takes_end_of_options(const char *prog) {
    for (const char *known : editors_with_end_of_options)
        if (std::strcmp(prog, known) == 0)
            return true;
    return false;
}

void cmd_extend() {
    char date[9];
    int i = pick_event(date, sizeof date);
    if (i < 0)
        return;
    char name[sizeof evt_ext[0]];
    if (is_blank(evt_ext[i])) {
        if (!ask_name(name, sizeof name)) {
            return;
        }
        // An empty name runs no editor and leaves the event without extension file.
        if (!name[0]) {
            return;
        }
        std::snprintf(evt_ext[i], sizeof evt_ext[i], "%s", name);
    } else {
        std::snprintf(name, sizeof name, "%s", evt_ext[i]);
        path_strip_backslash(name);
        if (!ext_name_ok(name)) {
            // A name stored by another program may point out of the directory.
            say("The extension file name cannot be used: %s", evt_ext[i]);
            return;
        }
    }
    if (ext_dir[0] && !plat_make_dirs(ext_dir)) {
        say("The extension directory could not be made: %s", std::strerror(errno));
        return;
    }
    if (ext_dir[0] && plat_is_root_dir(ext_dir)) {
        say("%s", "The extension directory is the root directory: run qvconfig to choose another");
        return;
    }

    char editor_message[SCR_COLS + 1];
    run_editor(name, editor_message, sizeof editor_message);
    bool written = pick_rewrite(i, date);
    if (!written)
        msg_store_failure("The event");
    event_commit("The event");
    // The screen is back; the store's failure, when there is one, is the one to read.
    if (editor_message[0] && !msg_standing())
        say("%s", editor_message);
}

const cmd_entry cmd_extend_entry = {.scan = SC_F7,
                                    .menu = 0,
                                    .name = "EXTEND",
                                    .exec = cmd_extend,
                                    .changes = true,
                                    .highlight = true};

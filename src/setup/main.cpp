// qvconfig: asks for the editor and extension directories and the editor program,
// makes the home directory, the extension directory and an empty calendar when there
// is none, installs the help screen, and writes qv.cfg last. The work is in setup.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/platform.h"
#include "setup/setup.h"

namespace {

// The command line is turned into options first, and main then takes one of three routes: check
// the pair, repair it, or configure. Configuring runs in two stages: get_answers settles all three
// values before configure makes anything, so an input that ends early leaves the disk as it was.
// Both the asked and the default route pass values through the same answer_check functions, which
// return nullptr for a fit value and otherwise the reason as text. The helpers print their own
// messages, so main only passes on the exit status.
constexpr int EXIT_USAGE = 2;

// The stream is a parameter because the function is also handed to plat_answer_help as a callback,
// while a bad argument prints the text on stderr. Keep the signature fit for both uses.
void usage(std::FILE *to) {
    std::fputs("usage: qvconfig [--defaults] [--calendar NAME]\n"
               "       qvconfig --check | --repair [--calendar NAME]\n"
               "       qvconfig --help | --version\n"
               "\n"
               "Configures the Quorvel Schedule Manager (ra3) in its home directory: the\n"
               "value of QV, or ${XDG_DATA_HOME:-$HOME/.local/share}/quorvel when QV is not\n"
               "set (made when missing).\n"
               "\n"
               "Asks for the editor directory, the extension-file directory and the editor\n"
               "program (Enter takes the default in brackets) and writes them to qv.cfg.\n"
               "Creates the extension directory, an empty calendar NAME.cal/NAME.loc when\n"
               "neither file exists (an existing calendar is never touched), and installs\n"
               "the help screen qv.hlp.\n"
               "\n"
               "  --defaults       take every default without asking\n"
               "  --check          report what is wrong with the calendar pair: counts,\n"
               "                   records cut short, keys without records, records\n"
               "                   without keys, key order (status 0 sound, 1 findings)\n"
               "  --repair         recover the calendar as ra3 does after a crash and\n"
               "                   rebuild its index (the old one kept as NAME.loc.bak);\n"
               "                   not while ra3 has it open\n"
               "  --calendar NAME  the calendar to create (1-8 letters, digits, _ or -;\n"
               "                   default qv)\n"
               "  -h, --help       show this text\n"
               "  --version        show the version\n"
               "\n"
               "Exit status: 0 when configured, 1 when something could not be made or\n"
               "written (or the answers ended), 2 for a bad argument. --check: 0 sound,\n"
               "1 findings, 2 not checked or in use; --repair: 0 done, 1 failed, 2 in use.\n",
               to);
}

// Reads one answer line, blanks trimmed at both ends. False at the end of input.
bool read_answer(char *out, std::size_t n) {
    for (;;) {
        // fgets stores at most n - 1 characters, the newline included, so a full answer can have n
        // - 2 characters when a newline follows it.
        if (!std::fgets(out, static_cast<int>(n), stdin))
            return false;
        std::size_t len = std::strlen(out);
        // No newline at the end means the line did not fit, unless the input ended there: a last
        // line without a newline is a valid answer. With n = 8, "abcdefghij" leaves "abcdefg" in
        // out.
        if (len > 0 && out[len - 1] != '\n' && !std::feof(stdin)) {
            int c;
            // The rest of the long line is thrown away up to its newline; otherwise its tail would
            // be read as the next answer.
            while ((c = std::getchar()) != EOF && c != '\n') {
            }
            std::fprintf(stderr, "qvconfig: that answer is too long; try again\n");
            std::fputs("> ", stdout);
            std::fflush(stdout);
            continue;
        }
        // Carriage returns go too, so answers piped in with CR LF line ends work. A line of blanks
        // only becomes empty, which ask takes as Enter.
        while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r' || out[len - 1] == ' ' ||
                           out[len - 1] == '\t'))
            out[--len] = '\0';
        // The ranges overlap, hence memmove, and the + 1 carries the terminator along. " /usr" has
        // len 5 and lead 1, so 5 bytes move: "/usr" and its zero.
        std::size_t lead = std::strspn(out, " \t");
        std::memmove(out, out + lead, len - lead + 1);
        return true;
    }
}

// What an answer must pass.
using answer_check = const char *(*)(const char *value);

// Asks until the answer (or the default, on Enter) passes check; false at end of input.
// A directory answer is made tidy first.
bool ask(const char *question, const char *def, answer_check check, char *out, std::size_t n) {
    for (;;) {
        std::printf("%s [%s]: ", question, def);
        std::fflush(stdout);
        if (!read_answer(out, n))
            return false;
        // The default goes into out before the check, so it is tested like a typed answer; an
        // unfit default is refused and the question is asked again.
        if (!out[0])
            std::snprintf(out, n, "%s", def);
        // The check function doubles as the mark of the kind of answer: whatever is not checked by
        // setup_check_prog is a directory. Tidying comes before the check so that the value tested
        // is the one the caller gets.
        if (check != setup_check_prog)
            setup_tidy_dir(out, n);
        const char *why = check(out);
        if (!why)
            return true;
        std::fprintf(stderr, "qvconfig: \"%s\" %s; try again\n", out, why);
    }
}

// Default answers are checked too: a home path with blanks makes an unfit default.
bool take_default(const char *what, const char *value, answer_check check) {
    // Nobody is there to answer again, so one unfit default ends the run. The reason is worded to
    // follow the quoted value in the message.
    const char *why = check(value);
    if (!why)
        return true;
    std::fprintf(stderr, "qvconfig: the default %s \"%s\" %s\n", what, value, why);
    return false;
}

// What the command line asks for.
struct options {
    bool defaults = false;
    bool check = false;
    bool repair = false;
    // Points at this literal or into argv, both of which last as long as the program, so nothing
    // is copied or freed.
    const char *name = "qv";
};

// Reads the arguments into o. -1 to go on, else the exit status (help, version or a
// refusal, said).
int parse_options(int argc, char **argv, options *o) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // Arguments are taken in order: a help or version request ends the run with 0 at once,
        // even if a bad argument follows, but a bad one before it wins.
        if (plat_answer_help(a, "qvconfig", usage))
            return 0;
        if (std::strcmp(a, "--defaults") == 0) {
            o->defaults = true;
        } else if (std::strcmp(a, "--check") == 0) {
            o->check = true;
        } else if (std::strcmp(a, "--repair") == 0) {
            o->repair = true;
        } else if (std::strcmp(a, "--calendar") == 0) {
            // The name is the next argument, whatever it looks like; only its absence is refused
            // here. The ++i below keeps the loop from reading it again as an option.
            if (i + 1 == argc) {
                std::fprintf(stderr, "qvconfig: --calendar needs a NAME\n");
                return EXIT_USAGE;
            }
            o->name = argv[++i];
        } else if (std::strncmp(a, "--calendar=", 11) == 0) {
            // 11 is the length of "--calendar=", so "--calendar=work" gives "work". Nothing after
            // the equals sign gives an empty name, left to the name check below.
            o->name = a + 11;
        } else {
            std::fprintf(stderr, "qvconfig: unknown argument \"%s\"\n\n", a);
            usage(stderr);
            return EXIT_USAGE;
        }
    }
    // Checked once after the loop, so when --calendar is given twice only the last name counts. It
    // must pass before the name is used in file paths.
    if (!setup_calendar_name_ok(o->name)) {
        std::fprintf(stderr, "qvconfig: bad calendar name \"%s\": %s\n", o->name, cal_name_rule);
        return EXIT_USAGE;
    }
    // Refuses each pairing of --check, --repair and --defaults. Without this, main would silently
    // follow --check and ignore the others.
    if ((o->check || o->repair) && (o->defaults || (o->check && o->repair))) {
        std::fprintf(stderr, "qvconfig: --check and --repair go alone (with --calendar)\n");
        return EXIT_USAGE;
    }
    return -1;
}

// The three answers of the configuration.
struct answers {
    char editor_dir[SETUP_PATH];
    char ext_dir[SETUP_PATH];
    char editor_prog[SETUP_PATH];
};

// Takes the defaults (--defaults) or asks for each answer; false when one is refused or
// the input ends (said).
bool get_answers(const char *home, bool defaults, answers *a) {
    static char def_editor_dir[SETUP_PATH], def_prog[SETUP_PATH], def_ext[SETUP_PATH];
    setup_default_editor(def_editor_dir, sizeof def_editor_dir, def_prog, sizeof def_prog);
    setup_default_ext_dir(home, def_ext, sizeof def_ext);
    if (defaults) {
        // The answers are filled only after all three defaults have passed, so a refusal leaves
        // them untouched.
        if (!take_default("editor directory", def_editor_dir, setup_check_dir) ||
            !take_default("extension directory", def_ext, setup_check_ext_dir) ||
            !take_default("editor program", def_prog, setup_check_prog))
            return false;
        std::snprintf(a->editor_dir, sizeof a->editor_dir, "%s", def_editor_dir);
        std::snprintf(a->ext_dir, sizeof a->ext_dir, "%s", def_ext);
        std::snprintf(a->editor_prog, sizeof a->editor_prog, "%s", def_prog);
        return true;
    }
    std::printf("Configuring Quorvel in %s\n", home);
    // A refused answer is asked for again inside ask, so false here means that the input ended.
    // Some answers may be filled by then and must not be used.
    if (!ask("Editor directory", def_editor_dir, setup_check_dir, a->editor_dir,
             sizeof a->editor_dir) ||
        !ask("Extension file directory", def_ext, setup_check_ext_dir, a->ext_dir,
             sizeof a->ext_dir) ||
        !ask("Editor program", def_prog, setup_check_prog, a->editor_prog, sizeof a->editor_prog)) {
        std::fprintf(stderr, "\nqvconfig: input ended; nothing was configured "
                             "(--defaults takes every default without asking)\n");
        return false;
    }
    return true;
}

// Makes the folders, the empty calendar (never over an existing one), the help screen and
// qv.cfg; each step said. The exit status.
int configure(const char *home, const char *name, const answers &a) {
    // Room for the longest case: two strings of SETUP_PATH - 1 characters, the slash and the
    // terminator make exactly SETUP_PATH * 2.
    static char editor_path[SETUP_PATH * 2];
    std::snprintf(editor_path, sizeof editor_path, "%s/%s", a.editor_dir, a.editor_prog);
    // Only a warning, so the editor can be installed after the configuration.
    if (::access(editor_path, X_OK) != 0)
        std::fprintf(stderr, "qvconfig: warning: %s is not an executable program\n", editor_path);

    // The home directory comes first, as the calendar, the help screen and qv.cfg all go into it.
    // The second call is skipped when the first fails, so setup_error tells of the one that
    // failed.
    if (!setup_mkdirs(home) || !setup_mkdirs(a.ext_dir)) {
        std::fprintf(stderr, "qvconfig: %s\n", setup_error);
        return EXIT_FAILURE;
    }

    switch (make_empty_calendar(home, name)) {
    case SETUP_OK:
        std::printf("Created the empty calendar %s/%s.cal and %s.loc\n", home, name, name);
        break;
    // An existing calendar counts as success, which lets qvconfig be run again to change the
    // answers.
    case SETUP_EXISTS:
        std::printf("The calendar %s/%s.cal (or its %s.loc) already exists; "
                    "both are left as they are\n",
                    home, name, name);
        break;
    default:
        std::fprintf(stderr, "qvconfig: %s\n", setup_error);
        return EXIT_FAILURE;
    }

    static char help_src[SETUP_PATH];
    switch (install_help(home, help_src, sizeof help_src)) {
    case SETUP_OK:
        std::printf("Installed the help screen %s/qv.hlp\n", home);
        break;
    // A missing help source does not stop the configuration; any other failure does, and then
    // qv.cfg is not written.
    case SETUP_MISSING:
        std::fprintf(stderr, "qvconfig: warning: help screen not installed: %s\n", setup_error);
        break;
    default:
        std::fprintf(stderr, "qvconfig: %s\n", setup_error);
        return EXIT_FAILURE;
    }

    // Reached only when the steps above have succeeded or merely warned. A failure does not undo
    // them: the next run finds the calendar and leaves it alone.
    if (!write_config(home, a.editor_dir, a.ext_dir, a.editor_prog)) {
        std::fprintf(stderr, "qvconfig: %s\n", setup_error);
        return EXIT_FAILURE;
    }
    std::printf("Wrote %s/qv.cfg\n", home);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    options o;
    // Status 0 must end the run too (help or version), hence the test for >= 0 and not for a
    // nonzero value.
    if (int status = parse_options(argc, argv, &o); status >= 0)
        return status;
    static char home[SETUP_PATH];
    if (!setup_home_dir(home, sizeof home)) {
        std::fprintf(stderr, "qvconfig: neither QV nor HOME is set (or the path is too long); "
                             "set QV to the calendar's home directory\n");
        // For --check, status 1 means findings, so a home that cannot be found has to give 2, not
        // checked.
        return o.check || o.repair ? EXIT_USAGE : EXIT_FAILURE;
    }
    // Both modes leave before get_answers, so they ask nothing and never reach the steps that make
    // folders or write qv.cfg.
    if (o.check)
        return setup_check_pair(home, o.name);
    if (o.repair)
        return setup_repair_pair(home, o.name);
    static answers a;
    if (!get_answers(home, o.defaults, &a))
        return EXIT_FAILURE;
    return configure(home, o.name, a);
}

// The configuration values read from qv.cfg and the word trimming they go through.
#include "app/config.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the command line, the QV environment variable and a calendar name into the paths and
// settings the program runs with. Results go into fixed global buffers, and a function that
// rejects a value leaves its explanation in cfg_message and returns CFG_BAD. cfg_load and
// cfg_set_calendar both clear that message on entry, so it must be read before the other is
// called.
char home_dir[CFG_PATH];
// Room for the longest name, a four-character extension such as ".cal" and the terminator:
// CAL_NAME_MAX + 4 + 1.
char data_file_name[CAL_NAME_MAX + 5];
char index_file_name[CAL_NAME_MAX + 5];
char lock_file_name[CAL_NAME_MAX + 5];
char uid_file_name[CAL_NAME_MAX + 5];

void cfg_parse(const char *text) {
    settings_parse(text);
}

char cfg_message[256];
// "/qv.cfg" adds seven characters to home_dir, so the longest accepted home still fits with its
// terminator.
char cfg_file_name[CFG_PATH + 8];

int cfg_set_calendar(const char *name) {
    cfg_message[0] = '\0';
    if (!name) {
        std::strcpy(data_file_name, "qv.cal");
        std::strcpy(index_file_name, "qv.loc");
        std::strcpy(lock_file_name, "qv.lck");
        std::strcpy(uid_file_name, "qv.uid");
        return CFG_OK;
    }
    // Checked before any buffer is written, so a rejected name leaves the previous four file names
    // in place.
    if (!cal_name_ok(name)) {
        std::snprintf(cfg_message, sizeof cfg_message, "ra3: bad calendar name \"%.40s\": %s", name,
                      cal_name_rule);
        return CFG_BAD;
    }
    std::snprintf(data_file_name, sizeof data_file_name, "%s.cal", name);
    std::snprintf(index_file_name, sizeof index_file_name, "%s.loc", name);
    std::snprintf(lock_file_name, sizeof lock_file_name, "%s.lck", name);
    std::snprintf(uid_file_name, sizeof uid_file_name, "%s.uid", name);
    return CFG_OK;
}

int cfg_load() {
    cfg_message[0] = '\0';
    home_dir[0] = '\0';
    const char *qv = std::getenv("QV");
    // A QV that is set but empty counts as unset and falls through to the default home.
    if (qv && *qv) {
        if (std::strlen(qv) >= sizeof home_dir) {
            std::snprintf(cfg_message, sizeof cfg_message,
                          "ra3: the value of QV is longer than a path may be");
            return CFG_BAD;
        }
        std::strcpy(home_dir, qv);
    } else if (!cal_default_home(home_dir, sizeof home_dir)) {
        // An empty home_dir is what selects the plain relative "qv.cfg" below, so anything the
        // failed call left there is wiped.
        home_dir[0] = '\0';
    }
    if (home_dir[0])
        std::snprintf(cfg_file_name, sizeof cfg_file_name, "%s/qv.cfg", home_dir);
    else
        std::strcpy(cfg_file_name, "qv.cfg");
    return settings_load(cfg_file_name) ? CFG_OK : CFG_MISSING;
}

namespace {

void usage(std::FILE *to) {
    std::fputs("usage: ra3 [NAME]\n"
               "       ra3 --help | --version\n"
               "\n"
               "The Quorvel Schedule Manager: a full-screen calendar of events, day tags and\n"
               "tasks. NAME (1 to 8 letters, digits, _ or -) picks the calendar NAME.cal and\n"
               "NAME.loc in the home directory; without it the calendar is qv.cal/qv.loc.\n"
               "\n"
               "The home directory is $QV, or ${XDG_DATA_HOME:-$HOME/.local/share}/quorvel\n"
               "when QV is not set. qvconfig makes it, with qv.cfg and an empty calendar, and\n"
               "ra3 runs qvconfig when qv.cfg is missing; qvconfig --calendar NAME makes\n"
               "another calendar.\n"
               "\n"
               "  -h, --help     show this text\n"
               "  --version      show the version\n"
               "\n"
               "Exit status: 0 after F10, Ctrl-C or Ctrl-\\; 1 when qv.cfg was missing (qvconfig\n"
               "ran) or the calendar files could not be written completely; 2 for a bad\n"
               "argument, a bad QV or a terminal that cannot be used; 3 for an abnormal end.\n",
               to);
}

} // namespace

// Returns -1 to carry on, otherwise the exit status to end with. *name points into argv and is not
// validated here; cfg_set_calendar does that.
int cfg_command_line(int argc, char **argv, const char **name) {
    *name = nullptr;
    // Help gets its own pass so that it wins wherever it stands: "ra3 -x --help" is answered here
    // before -x can be refused.
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (plat_answer_help(a, "ra3", usage))
            return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (a[0] == '-') {
            std::fprintf(stderr, "ra3: unknown option \"%s\"\n\n", a);
            usage(stderr);
            return CFG_EXIT_USAGE;
        }
        if (*name == nullptr)
            *name = a;
    }
    return -1;
}

// Start-up and shutdown of the calendar around the command loop.
#include "app/startup.h"

#include "app/config.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "store/store.h"
#include "ui/kit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Writes a message on screen row 24, which belongs to no window of the month screen.
void bottom_message(const char *text) {
    for (int c = 0; c < SCR_COLS && text[c]; ++c)
        scr_put_cell(
            0, static_cast<std::uint16_t>(attr_normal << 8 | static_cast<unsigned char>(text[c])),
            24, c);
}

std::string find_qvconfig(const char *self_dir) {
    if (self_dir && *self_dir) {
        std::string next_to = std::string(self_dir) + "/qvconfig";
        std::string found = plat_find_program(next_to);
        if (!found.empty())
            return found;
    }
    return plat_find_program("qvconfig");
}

} // namespace

int startup_config(int argc, char **argv, const char *self_dir) {
    if (cfg_set_calendar(argc > 1 ? argv[1] : nullptr) != CFG_OK) {
        std::fprintf(stderr, "%s\n", cfg_message);
        return 2;
    }
    int rc = cfg_load();
    if (rc == CFG_BAD) {
        std::fprintf(stderr, "%s\n", cfg_message);
        return 2;
    }
    if (rc == CFG_OK)
        return -1;

    std::string prog = find_qvconfig(self_dir);
    if (prog.empty()) {
        std::fprintf(stderr,
                     "ra3: %s is missing and the configuration program qvconfig "
                     "was not found\n",
                     cfg_file_name);
        return 1;
    }
    // The configuration program makes the directory the calendar looks in.
    if (home_dir[0] == '\0')
        setenv("QV", plat_getcwd().c_str(), 1);
    std::vector<std::string> args{prog};
    if (argc > 1) {
        // A named calendar is made under its own name.
        args.push_back("--calendar");
        args.push_back(argv[1]);
    }
    int status = plat_run(args);
    if (home_dir[0] == '\0')
        unsetenv("QV");
    if (status != 0) {
        std::fprintf(stderr, "ra3: the configuration program failed (status %d)\n", status);
        return 1;
    }
    std::fputs("Quorvel is now configured...type RA3 to execute", stderr);
    return 1;
}

void calendar_files_open() {
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    if (dbf_open(data_file_name, &d) != DB_OK) {
        d = nullptr;
        bottom_message("Could not open data file");
    }
    if (ndx_open(index_file_name, &x) != DB_OK) {
        x = nullptr;
        bottom_message("Could not open locator file");
    }
    // Writing records without their index (or keys without records) would break the
    // calendar, so it is used only when both halves are open.
    if (!d || !x) {
        if (d)
            dbf_close(d);
        if (x)
            ndx_close(x);
        d = nullptr;
        x = nullptr;
    }
    cal_dbf = d;
    cal_ndx = x;
}

bool calendar_files_close() {
    bool ok = true;
    if (cal_ndx && ndx_close(cal_ndx) != DB_OK)
        ok = false;
    if (cal_dbf && dbf_close(cal_dbf) != DB_OK)
        ok = false;
    cal_ndx = nullptr;
    cal_dbf = nullptr;
    return ok;
}

// Start-up and shutdown of the calendar around the command loop.
#include "app/startup.h"

#include "app/config.h"
#include "entries/entries.h"
#include "entries/identity.h"
#include "platform/platform.h"
#include "screen/message.h"
#include "store/store.h"
#include "ui/kit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

char files_problem[SCR_COLS + 1];

// Writes a message on screen row 24, which belongs to no window of the month screen; it
// stands until the next key, and the writing commands show it again.
void bottom_message(const char *text) {
    std::snprintf(files_problem, sizeof files_problem, "%s", text);
    msg_show(files_problem, attr_normal);
}

// Neither file of the calendar pair is there: a calendar that was never made.
bool calendar_missing() {
    return ::access(data_file_name, F_OK) != 0 && errno == ENOENT &&
           ::access(index_file_name, F_OK) != 0 && errno == ENOENT;
}

// A lock that could not be made (a read-only home directory): the calendar opens
// without the journal, and row 24 says so.
bool lock_missing = false;

// Row 24 after a recovery: what was done, most important first.
void recovery_message(const db_recovery &r) {
    if (r.set_aside) {
        char text[SCR_COLS + 1];
        std::snprintf(text, sizeof text,
                      "Lock file not this calendar's (error %u): kept as %s.stale",
                      static_cast<unsigned>(r.set_aside), lock_file_name);
        msg_show(text, attr_normal);
        return;
    }
    char line[256] = "Calendar recovered:";
    char part[96];
    const char *sep = " ";
    auto add = [&](const char *text) {
        std::strncat(line, sep, sizeof line - std::strlen(line) - 1);
        std::strncat(line, text, sizeof line - std::strlen(line) - 1);
        sep = "; ";
    };
    auto records = [&](std::int64_t n, const char *what) {
        std::snprintf(part, sizeof part, "%lld %s%s", static_cast<long long>(n),
                      n == 1 ? "record " : "records ", what);
        add(part);
    };
    if (r.undone)
        add("unfinished change undone");
    if (r.dropped > 0)
        records(r.dropped, "not saved dropped");
    if (r.restored > 0)
        records(r.restored, "found uncounted and kept");
    if (r.missing > 0)
        records(r.missing, "counted but missing");
    if (r.rebuilt) {
        std::snprintf(part, sizeof part, "index rebuilt (old one in %s.bak)", index_file_name);
        add(part);
    }
    if (!r.undone && r.dropped == 0 && r.restored == 0 && r.missing == 0 && !r.rebuilt)
        add("every saved change is there");
    msg_show(line, attr_normal);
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

int calendar_lock() {
    std::int32_t holder = 0;
    lock_missing = false;
    if (db_lock(lock_file_name, &holder) == DB_OK)
        return -1;
    if (db_error == 3421) {
        std::fprintf(stderr,
                     "ra3: the calendar %s is in use by process %ld; only one ra3 may use a "
                     "calendar at a time\n",
                     data_file_name, static_cast<long>(holder));
        return 2;
    }
    lock_missing = true;
    return -1;
}

void calendar_files_open() {
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    files_problem[0] = '\0';
    cal_dbf = nullptr;
    cal_ndx = nullptr;
    if (calendar_missing()) {
        char name[CAL_NAME_MAX + 1];
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::strlen(data_file_name)) - 4,
                      data_file_name);
        char text[SCR_COLS + 1];
        if (std::strcmp(name, "qv") == 0)
            std::snprintf(text, sizeof text, "Calendar qv does not exist: create it with qvconfig");
        else
            std::snprintf(text, sizeof text,
                          "Calendar %s does not exist: create it with qvconfig --calendar %s", name,
                          name);
        bottom_message(text);
        return;
    }
    // A pair of another layout is never read: its records would not fit the calendar's.
    char why[128];
    if (db_check_layout(data_file_name, index_file_name, &cal_layout, why, sizeof why) ==
        DB_BADFILE) {
        char line[SCR_COLS + 1];
        std::snprintf(line, sizeof line, "Not a calendar (error %u): %.48s",
                      static_cast<unsigned>(db_error), why);
        bottom_message(line);
        return;
    }
    db_recovery rec{};
    if (!lock_missing &&
        db_recover(data_file_name, index_file_name, &cal_layout, false, &rec) != DB_OK) {
        // The files stay closed and the recovery stays owed to the next start.
        char line[SCR_COLS + 1];
        std::snprintf(line, sizeof line, "Calendar needs repair (error %u): run qvconfig --repair",
                      static_cast<unsigned>(db_error));
        bottom_message(line);
        return;
    }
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
    if (d && !lock_missing)
        db_attach(d, x);
    // The records' identities; without the lock the table is not made (nor kept safe).
    if (d && uid_open(uid_file_name, !lock_missing) == DB_OK && !lock_missing)
        db_attach_table(cal_uid, uid_file_name);
    if (lock_missing)
        msg_show("No lock file could be made: changes are not safe from a crash", attr_normal);
    else if (rec.unclean || rec.restored > 0 || rec.rebuilt || rec.set_aside)
        recovery_message(rec);
}

const char *calendar_files_problem() {
    if (files_problem[0] == '\0' && !ent_files_open())
        return "The calendar files are not open";
    return files_problem;
}

bool calendar_files_close() {
    bool ok = true;
    if (cal_dbf && cal_ndx && db_close_pair(cal_dbf, cal_ndx) != DB_OK)
        ok = false;
    uid_close();
    cal_ndx = nullptr;
    cal_dbf = nullptr;
    db_unlock();
    return ok;
}

// Start-up and shutdown of the calendar around the command loop.
#include "app/startup.h"

#include "app/config.h"
#include "entries/entries.h"
#include "entries/identity.h"
#include "platform/fileops.h"
#include "platform/platform.h"
#include "screen/message.h"
#include "store/store.h"
#include "ui/kit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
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

// Why the lock that guards every change could not be made (a read-only home
// directory, a directory in its place, a full disk), or "": without it the calendar
// is opened for reading only.
char lock_problem[SCR_COLS + 1];

// Why a file of the pair cannot be written, or "" when both can (a missing one is
// left to its open, which says so).
void pair_unwritable(char *why, std::size_t n) {
    why[0] = '\0';
    for (const char *name : {data_file_name, index_file_name}) {
        if (::access(name, W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            std::snprintf(why, n, "Read-only: %s cannot be written (%s)", name,
                          std::strerror(errno));
            return;
        }
    }
}

// The read-only table is in force from the open to the close of a read-only calendar.
const file_ops *ops_before_read_only = nullptr;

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
    std::fputs("Quorvel is now configured...type RA3 to execute\n", stderr);
    return 1;
}

int calendar_lock() {
    std::int32_t holder = 0;
    lock_problem[0] = '\0';
    int rc = db_lock(lock_file_name, &holder);
    int err = rc == DB_WRITEFAIL ? db_os_error : errno; // 3420 leaves the open's errno
    if (rc == DB_OK)
        return -1;
    if (db_error == DB_E_HELD) {
        std::fprintf(stderr,
                     "ra3: the calendar %s is in use by process %ld; only one ra3 may use a "
                     "calendar at a time\n",
                     data_file_name, static_cast<long>(holder));
        return 2;
    }
    char why[26]; // what fits the row beside the longest lock file name
    if (err == ELOOP)
        std::snprintf(why, sizeof why, "a link stands there");
    else if (err != 0)
        std::snprintf(why, sizeof why, "%s", std::strerror(err));
    else
        std::snprintf(why, sizeof why, "error %u", static_cast<unsigned>(db_error));
    struct stat st {};
    std::snprintf(lock_problem, sizeof lock_problem,
                  "Read-only: the lock file %s cannot be %s (%s)", lock_file_name,
                  ::lstat(lock_file_name, &st) == 0 ? "used" : "made", why);
    return -1;
}

void calendar_files_open() {
    dbf_file *d = nullptr;
    ndx_file *x = nullptr;
    files_problem[0] = '\0';
    ent_dbf = nullptr;
    ent_ndx = nullptr;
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
    // No change without the journal: a calendar that has no lock, or cannot be written,
    // is shown for reading only. A lock left by a crash keeps its recovery owed.
    char read_only_why[SCR_COLS + 1];
    std::snprintf(read_only_why, sizeof read_only_why, "%s", lock_problem);
    if (!read_only_why[0] && !db_lock_unclean()) {
        pair_unwritable(read_only_why, sizeof read_only_why);
        if (read_only_why[0])
            db_unlock(); // nothing will be written: another ra3 may read it too
    }
    ent_read_only = read_only_why[0] != '\0';
    if (ent_read_only) {
        ops_before_read_only = fs_ops;
        fs_ops = &read_only_file_ops;
    }
    db_recovery rec{};
    if (!ent_read_only &&
        db_recover(data_file_name, index_file_name, &cal_layout, false, &rec) != DB_OK) {
        // The files stay closed and the recovery stays owed to the next start.
        ent_open_failed(data_file_name, db_error, 0);
        ent_read_problem(files_problem, sizeof files_problem);
        return;
    }
    ent_open_failed(nullptr, 0, 0);
    // A file the system would not open keeps its errno (the store's codes 202, 1402).
    if (dbf_open(data_file_name, &d) != DB_OK) {
        d = nullptr;
        ent_open_failed(data_file_name, db_error, db_error == DB_E_OPEN_DBF ? errno : 0);
    }
    if (ndx_open(index_file_name, &x) != DB_OK) {
        x = nullptr;
        if (d)
            ent_open_failed(index_file_name, db_error, db_error == DB_E_OPEN_NDX ? errno : 0);
    }
    if (!d || !x)
        ent_read_problem(files_problem, sizeof files_problem);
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
    ent_dbf = d;
    ent_ndx = x;
    if (d && !ent_read_only && db_attach(d, x) != DB_OK) {
        // Changes would go unguarded by the journal: the calendar stays readable only.
        char line[SCR_COLS + 1];
        std::snprintf(line, sizeof line, "Read-only: the journal cannot be used (error %u)",
                      static_cast<unsigned>(db_error));
        std::snprintf(read_only_why, sizeof read_only_why, "%s", line);
        ent_read_only = true;
    }
    // The records' identities; read-only, the table is neither made nor written.
    if (d && uid_open(uid_file_name, !ent_read_only) == DB_OK && !ent_read_only &&
        db_attach_table(uid_dbf, uid_file_name) != DB_OK) {
        char line[SCR_COLS + 1];
        std::snprintf(line, sizeof line,
                      "Read-only: the identity table cannot be journaled (error %u)",
                      static_cast<unsigned>(db_error));
        std::snprintf(read_only_why, sizeof read_only_why, "%s", line);
        ent_read_only = true;
    }
    if (ent_read_only && d)
        bottom_message(read_only_why);
    else if (rec.unclean || rec.restored > 0 || rec.rebuilt || rec.set_aside)
        recovery_message(rec);
}

const char *calendar_files_problem() {
    if (files_problem[0] == '\0' && !ent_files_open())
        return "The calendar files are not open";
    return files_problem;
}

void calendar_park() {
    if (ent_files_writable())
        db_park(); // refused while something is pending: the lock then stays
}

bool calendar_changed_elsewhere() {
    return db_parked() && db_parked_changed();
}

int calendar_unpark(int wait_ms, bool say) {
    if (!db_parked())
        return 0;
    bool moved = false;
    constexpr int QUIET_MS = 300; // a wait a user does not notice
    int rc = db_unpark(say && wait_ms > QUIET_MS ? QUIET_MS : wait_ms, &moved);
    if (rc != DB_OK && !moved && say && wait_ms > QUIET_MS) {
        // Another program is saving a change (a large import takes seconds): said, so
        // that the screen does not look hung.
        char text[SCR_COLS + 1];
        std::snprintf(text, sizeof text, "Waiting for process %ld to save its change...",
                      static_cast<long>(db_write_holder()));
        bottom_message(text);
        kit_present();
        rc = db_unpark(wait_ms - QUIET_MS, &moved);
        if (rc == DB_OK || moved)
            msg_clear();
    }
    if (rc != DB_OK && !moved) {
        if (!say)
            return -1;
        char text[SCR_COLS + 1];
        std::snprintf(text, sizeof text,
                      "The calendar is being changed by process %ld: try again in a moment",
                      static_cast<long>(db_write_holder()));
        kit_bell();
        bottom_message(text);
        return -1;
    }
    if (!moved)
        return 0;
    bool lost = rc != DB_OK; // the lock file was removed or replaced meanwhile
    // Another process committed: this one's buffers and state are the files' as they
    // were, so the files are opened anew (recovered first when that process left the
    // journal owed). Nothing of this process is pending: it parked committed.
    if (ent_dbf && ent_ndx)
        db_drop_pair(ent_dbf, ent_ndx);
    uid_close();
    ent_dbf = nullptr;
    ent_ndx = nullptr;
    if (lost) {
        // The lock file was replaced: the new one is claimed like at a start.
        db_unlock();
        std::int32_t holder = 0;
        if (db_lock(lock_file_name, &holder) != DB_OK) {
            ent_foreign_change();
            bottom_message("The calendar's lock file was replaced: restart ra3");
            return 1;
        }
    }
    calendar_files_open();
    ent_foreign_change();
    return 1;
}

bool calendar_files_close() {
    bool ok = true;
    if (ent_dbf && ent_ndx && db_close_pair(ent_dbf, ent_ndx) != DB_OK)
        ok = false;
    uid_close();
    ent_ndx = nullptr;
    ent_dbf = nullptr;
    db_unlock();
    if (ops_before_read_only) {
        fs_ops = ops_before_read_only;
        ops_before_read_only = nullptr;
    }
    ent_read_only = false;
    return ok;
}

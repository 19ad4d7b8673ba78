// qvconfig --check and --repair: what is wrong with a calendar pair, and the recovery
// on request. Both take the calendar's lock, so neither runs while ra3 has it open.
#include "setup/setup.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "store/store.h"

namespace {

// Works on one calendar's data file, index and lock file, whose paths are built together from the
// home directory and the name. Checking and repairing both begin with claim and, once it succeeds,
// hold the lock through all the store, identity and sync work, releasing it on every way out. The
// store calls leave their error code in the shared db_error, which is copied where later calls
// could overwrite it. Checking adds up findings and turns them into the exit status; repairing
// recovers the pair first and the tables beside it only after that has worked.
struct pair_names {
    char cal[SETUP_PATH + 16];
    char loc[SETUP_PATH + 16];
    char lck[SETUP_PATH + 16];
};

bool names_for(const char *home, const char *name, pair_names *n) {
    // snprintf returns the length the whole path needs, so a result below the buffer size means
    // nothing was cut off. A cut path could name another file, so it is refused. The 16 spare
    // bytes hold a slash, an 8-character name, a 4-character suffix and the terminator, 14 in all.
    return std::snprintf(n->cal, sizeof n->cal, "%s/%s.cal", home, name) <
               static_cast<int>(sizeof n->cal) &&
           std::snprintf(n->loc, sizeof n->loc, "%s/%s.loc", home, name) <
               static_cast<int>(sizeof n->loc) &&
           std::snprintf(n->lck, sizeof n->lck, "%s/%s.lck", home, name) <
               static_cast<int>(sizeof n->lck);
}

// The pair's names, and the calendar claimed; false (said on stderr) when it cannot be had.
bool claim(const char *home, const char *name, pair_names *names) {
    if (!names_for(home, name, names)) {
        std::fprintf(stderr, "qvconfig: the home directory path is too long\n");
        return false;
    }
    const pair_names &n = *names;
    // No lock file is made beside a calendar that is not there.
    if (::access(n.cal, F_OK) != 0 && ::access(n.loc, F_OK) != 0) {
        // One of the two files is enough to go on: a calendar without its index can still be
        // claimed and have the index built.
        std::fprintf(stderr, "qvconfig: there is no calendar %s (nor %s.loc)\n", n.cal, name);
        return false;
    }
    std::int32_t holder = 0;
    // From here the caller owns the lock and must call db_unlock on each of its paths; on false
    // there is nothing to release.
    if (db_lock(n.lck, &holder) == DB_OK)
        return true;
    // Only in this case is the holder's process number printed; other errors mean that the lock
    // could not be made at all.
    if (db_error == DB_E_HELD)
        std::fprintf(stderr,
                     "qvconfig: the calendar %s is in use by process %ld; try again when it "
                     "has ended\n",
                     name, static_cast<long>(holder));
    else
        std::fprintf(stderr, "qvconfig: the lock file %s cannot be made (error %u)\n", n.lck,
                     static_cast<unsigned>(db_error));
    return false;
}

// One finding line when count is not 0; counts the findings.
void finding(int *found, std::int64_t count, const char *text) {
    // Callers pass every count without testing it. The total grows by one per kind of finding, not
    // by count: 3 wrong keys and 20 torn bytes make 2 problems.
    if (count == 0)
        return;
    std::printf("  %lld %s\n", static_cast<long long>(count), text);
    ++*found;
}

} // namespace

int setup_check_pair(const char *home, const char *name) {
    pair_names n;
    if (!claim(home, name, &n))
        return 2;
    bool unclean = db_lock_unclean();
    char why[128];
    int layout = db_check_layout(n.cal, n.loc, &cal_layout, why, sizeof why);
    // Saved at once, because db_check below may set db_error anew before the layout message is
    // printed.
    std::uint16_t layout_code = db_error;
    db_check_report r;
    // With a foreign layout db_check is skipped and r stays unfilled, so the branch below must
    // return before r is read. Any other layout failure is left for db_check to report.
    int rc = layout == DB_BADFILE ? DB_OK : db_check(n.cal, n.loc, &r);
    if (layout == DB_BADFILE) {
        db_unlock();
        // Nothing else is read: the records are not the calendar's.
        std::printf("Calendar %s with %s.loc: not the calendar's layout: %s (error %u)\n"
                    "ra3 refuses it and qvconfig --repair cannot mend it.\n",
                    n.cal, name, why, static_cast<unsigned>(layout_code));
        return 1;
    }
    // Status 2 keeps a pair that could not be checked apart from one with findings, which gives 1.
    if (rc != DB_OK) {
        db_unlock();
        std::fprintf(stderr, "qvconfig: %s with %s.loc cannot be checked (error %u)\n", n.cal, name,
                     static_cast<unsigned>(db_error));
        return 2;
    }
    std::printf("Calendar %s with %s.loc: %lld records, %lld keys\n", n.cal, name,
                static_cast<long long>(r.records), static_cast<long long>(r.keys));
    int found = 0;
    if (unclean) {
        std::printf("  the last session did not close: ra3 or qvconfig --repair recovers it\n");
        ++found;
    }
    // Printed without finding because both numbers matter: a header of 12 over a file of 10
    // records is one problem, not two.
    if (r.header_count != r.records) {
        std::printf("  the header counts %lld records, the file holds %lld\n",
                    static_cast<long long>(r.header_count), static_cast<long long>(r.records));
        ++found;
    }
    finding(&found, r.torn_bytes, "bytes of a record cut short at the end of the file");
    finding(&found, r.trailing_bytes, "bytes after the last record that are no record (not shown)");
    finding(&found, r.keys_without_record, "keys naming a record the file lacks");
    finding(&found, r.keys_wrong, "keys that differ from their record's date and time");
    finding(&found, r.records_twice, "records with more than one key");
    finding(&found, r.records_without_key, "records without a key (not shown by ra3)");
    // This is an error code, not a count. The keys read before the walk stopped show how far the
    // index is usable.
    if (r.walk_error != 0) {
        std::printf("  the index cannot be read in order past key %lld (error %u)\n",
                    static_cast<long long>(r.keys), static_cast<unsigned>(r.walk_error));
        ++found;
    }
    // Both read files beside the calendar, so they run before the lock is released, and their
    // results join the same total.
    found += setup_check_identity(n.cal);
    found += setup_check_sync(n.cal);
    db_unlock();
    // A note only: it does not add to found, so on its own it leaves the status at 0.
    if (!r.keys_checked)
        std::printf("  (the index's key expression names no fields of the database: keys "
                    "not compared)\n");
    if (found == 0) {
        std::printf("The calendar is sound.\n");
        return 0;
    }
    // The suggested command names the calendar unless it is qv, which parse_options takes by
    // default. One finding in "work" ends in "qvconfig --repair --calendar work".
    bool named = std::strcmp(name, "qv") != 0;
    std::printf("%d problem%s found: qvconfig --repair%s%s mends them\n", found,
                found == 1 ? "" : "s", named ? " --calendar " : "", named ? name : "");
    return 1;
}

int setup_repair_pair(const char *home, const char *name) {
    pair_names n;
    if (!claim(home, name, &n))
        return 2;
    // Must be asked before db_recover, which builds the index; afterwards a missing one could not
    // be told from a replaced one.
    bool had_index = ::access(n.loc, F_OK) == 0;
    db_recovery rec;
    int rc = db_recover(n.cal, n.loc, &cal_layout, true, &rec);
    // Kept for the messages below, since the identity, sync and unlock calls may change db_error.
    std::uint16_t code = db_error;
    // The identity repair reads the records' deletion marks, so it waits for a recovered database.
    // The sync repair is tried even when this one fails, and either failure makes the status 1.
    int identity = rc == DB_OK ? setup_repair_identity(n.cal) : 0;
    if (rc == DB_OK && setup_repair_sync(n.cal) != 0)
        identity = 1;
    db_unlock();
    if (rc == DB_BADFILE) {
        char why[128];
        // db_recover gives only a code, so the layout is checked again for the reason in words;
        // the number printed is still the saved one.
        db_check_layout(n.cal, n.loc, &cal_layout, why, sizeof why);
        std::fprintf(stderr,
                     "qvconfig: %s is not the calendar's layout: %s (error %u); nothing was "
                     "changed\n",
                     n.cal, why, static_cast<unsigned>(code));
        return 1;
    }
    if (rc != DB_OK) {
        std::fprintf(stderr,
                     "qvconfig: the repair of %s failed (error %u); nothing more "
                     "was changed\n",
                     n.cal, static_cast<unsigned>(code));
        return 1;
    }
    // Holds an error code, with 0 for a journal that was not set aside. It returns before the
    // lines below, which would report a recovery.
    if (rec.set_aside) {
        std::printf("The lock file's journal is not this calendar's (error %u): it is kept as "
                    "%s.stale and the calendar was not changed.\n",
                    static_cast<unsigned>(rec.set_aside), n.lck);
        return 1;
    }
    if (rec.unclean)
        std::printf("The last session had not closed the calendar%s.\n",
                    rec.undone ? "; its unfinished change was undone" : "");
    // These counts are independent, so several lines may appear in one run. A count of 1 gives "1
    // record was never saved: taken out."
    if (rec.dropped)
        std::printf("%lld %s never saved: taken out.\n", static_cast<long long>(rec.dropped),
                    rec.dropped == 1 ? "record was" : "records were");
    if (rec.restored)
        std::printf("%lld %s behind the header's count: counted again.\n",
                    static_cast<long long>(rec.restored),
                    rec.restored == 1 ? "record was" : "records were");
    if (rec.missing)
        std::printf("%lld %s counted but not in the file: the count now says so.\n",
                    static_cast<long long>(rec.missing),
                    rec.missing == 1 ? "record was" : "records were");
    if (had_index)
        std::printf("The index %s was rebuilt from the records; the old one is %s.bak.\n", n.loc,
                    n.loc);
    else
        std::printf("The index %s was missing: it was built from the records.\n", n.loc);
    // The pair itself is mended by now, but a failed identity or sync repair still makes the exit
    // status 1.
    return identity;
}

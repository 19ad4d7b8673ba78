// The check and repair of the sync state NAME.syn beside a calendar (qv sync's record of
// what was last sent and taken per item), and of a state a sync left to be settled.
#include "setup/setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/calendar_files.h"
#include "platform/fileops.h"
#include "store/store.h"

namespace {

// A field of a row, trailing blanks cut.
std::string field(const std::uint8_t *data, int at, int width) {
    // The width bounds the copy, since a field fills its place in the row with blanks and has no
    // terminator to stop at.
    std::string v(reinterpret_cast<const char *>(data) + at, static_cast<std::size_t>(width));
    // A field of nothing but blanks comes out as "", which the tests for a blank UID in read_state
    // rely on.
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

// Offsets into the row data, which starts after the deletion mark: SEEN is the last field, so it
// begins its own width before the end, and FILE follows UID directly.
constexpr int SEEN_AT = CAL_SYNC_ROW - cal_sync_fields[4].width;
constexpr int FILE_AT = cal_sync_fields[0].width;

// What a sync state file holds: readable, its generation and item rows. *why says what
// makes it unusable ("" when it is sound).
struct sync_state {
    bool usable = false;
    std::uint32_t generation = 0;
    long items = 0;
    char why[160] = {};
};

// Each failure leaves its text in why, and usable is derived from that at the end; a new check
// here needs only to fill why.
sync_state read_state(const std::string &path) {
    sync_state st;
    dbf_file *d = nullptr;
    // Tested before the open, which could otherwise read a file elsewhere through the link.
    if (fs_ops->is_link(path.c_str()) == 1) {
        std::snprintf(st.why, sizeof st.why, "is a symbolic link");
        return st;
    }
    if (dbf_open(path.c_str(), &d) != DB_OK) {
        std::snprintf(st.why, sizeof st.why, "cannot be opened (error %u)",
                      static_cast<unsigned>(db_error));
        return st;
    }
    std::int32_t count = 0;
    dbf_count(d, &count);
    std::uint8_t data[CAL_SYNC_ROW + 1];
    // One more than the row for the deletion mark. This comes before any row is read because the
    // buffer and the field offsets hold for this length only.
    if (d->record_length != CAL_SYNC_ROW + 1) {
        std::snprintf(st.why, sizeof st.why,
                      "does not have the fields UID, FILE, FHASH, LHASH, SEEN");
    } else {
        for (std::int32_t r = 1; r <= count; ++r) {
            std::uint8_t deleted = 0;
            if (dbf_read(d, r, data, sizeof data, &deleted) != DB_OK) {
                std::snprintf(st.why, sizeof st.why, "row %ld cannot be read (error %u)",
                              static_cast<long>(r), static_cast<unsigned>(db_error));
                break;
            }
            if (r == 1) {
                // Row 1 stands for the folder, not an item: its UID is blank and FILE holds the
                // fixed mark.
                if (!field(data, 0, CAL_UID_LEN).empty() ||
                    field(data, FILE_AT, cal_sync_fields[1].width) != CAL_SYNC_DIR_ROW) {
                    std::snprintf(st.why, sizeof st.why,
                                  "does not begin with the row of its folder");
                    break;
                }
                // The folder row keeps the generation in SEEN; the continue keeps that row out of
                // the item count.
                st.generation = cal_sync_generation(
                    field(data, SEEN_AT, cal_sync_fields[4].width).c_str(), CAL_SYNC_GEN);
                continue;
            }
            if (!deleted && !field(data, 0, CAL_UID_LEN).empty())
                ++st.items;
        }
        // With no rows the loop never runs, so without this test an empty table would pass as
        // usable.
        if (count == 0)
            std::snprintf(st.why, sizeof st.why, "has no row of its folder");
    }
    dbf_close(d);
    st.usable = st.why[0] == '\0';
    return st;
}

} // namespace

int setup_check_sync(const char *cal) {
    std::string syn = setup_file_beside(cal, ".syn"), pending = syn + ".new";
    int found = 0;
    // The generation the calendar committed.
    std::uint32_t at = cal_sync_generation(setup_calendar_row_inst(cal).c_str(), CAL_SYNC_GEN_MARK);
    // access follows links and so fails on a dangling one; is_link catches that case.
    if (::access(pending.c_str(), F_OK) == 0 || fs_ops->is_link(pending.c_str()) == 1) {
        sync_state p = read_state(pending);
        // Generation 0 never matches. With the calendar at 7, a pending state of 7 is taken and
        // one of 6 removed; with both at 0 it is removed. Either way this is a note, not a
        // finding.
        std::printf("  (%s: the state of a sync that ended early; the next qv sync %s)\n",
                    pending.c_str(),
                    p.usable && p.generation != 0 && p.generation == at
                        ? "takes it, the calendar having saved it"
                        : "removes it, the calendar never having saved it");
    }
    // A calendar without a sync state is no finding.
    if (::access(syn.c_str(), F_OK) != 0 && fs_ops->is_link(syn.c_str()) != 1)
        return found;
    sync_state st = read_state(syn);
    if (!st.usable) {
        std::printf("  the sync state %s %s\n", syn.c_str(), st.why);
        return found + 1;
    }
    // Differing generations, say 5 here and 6 in the calendar, give a note only and leave the
    // count as it was.
    if (st.generation != at)
        std::printf("  (the sync state %s is of sync %lu, the calendar of sync %lu: the next qv "
                    "sync matches the two sides by content)\n",
                    syn.c_str(), static_cast<unsigned long>(st.generation),
                    static_cast<unsigned long>(at));
    return found;
}

// Acts only on a state read_state finds unusable; one whose generation merely differs from the
// calendar's stays in place, as does NAME.syn.new.
int setup_repair_sync(const char *cal) {
    std::string syn = setup_file_beside(cal, ".syn");
    if (::access(syn.c_str(), F_OK) != 0 && fs_ops->is_link(syn.c_str()) != 1)
        return 0;
    sync_state st = read_state(syn);
    if (st.usable)
        return 0;
    // Kept for a look; the next sync pairs the folder again, items matched by UID.
    std::string aside = syn + ".bad";
    // The order matters: a link at the .bad name stops the rename, and the directory is synced
    // only once the rename is done. If that sync fails the result is 1 although the file has
    // already moved.
    if (fs_ops->is_link(aside.c_str()) == 1 || fs_ops->rename(syn.c_str(), aside.c_str()) != 0 ||
        fs_ops->sync_dir(syn.c_str()) != 0) {
        std::fprintf(stderr, "qvconfig: the sync state %s %s and cannot be kept aside: %s\n",
                     syn.c_str(), st.why, std::strerror(errno));
        return 1;
    }
    std::printf("The sync state %s %s: it is kept as %s, and the next qv sync pairs the folder "
                "again, matching items by UID.\n",
                syn.c_str(), st.why, aside.c_str());
    return 0;
}

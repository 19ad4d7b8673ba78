// qvconfig --check and --repair on damaged copies of the small fixture pair: what the
// check says and its status, the repair that mends every one of them (the old index kept
// as qv.loc.bak), and both refused while another program holds the calendar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "store/store.h"
#include "support/tempdir.h"

namespace {

// The lock file a clean session leaves: a whole header that owes nothing.
bool lock_clean(const std::string &path) {
    // The status is tested first, so the fields of look are read only after the peek has returned
    // DB_OK.
    db_lock_look look;
    return db_peek_lock(path.c_str(), &look) == DB_OK && look.valid && !look.hot && !look.owed;
}

// Gives the exit status as decimal text, which is why the tests compare with "0", "1" or "2".
// Standard error is joined to the output so that both kinds of message land in out. The home goes
// into the command unquoted, so it must hold no blanks.
std::string qvconfig(const std::string &home, const std::string &args, std::string *out) {
    std::string cmd =
        "env QV=" + home + " " + std::string(QV_BUILD_DIR) + "/qvconfig " + args + " 2>&1";
    return std::to_string(run_command(cmd, out));
}

// Stores v low byte first, as both file formats do: 32 at offset 4 becomes the bytes 20 00 00 00
// in hex. The string is overwritten in place and not grown, so at + 3 must lie inside it.
void set_u32(std::string &s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Reads back what set_u32 stores, starting from the high byte. The cast to unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the bits already gathered.
std::uint32_t u32(const std::string &s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(PairCheck, FindsEachFaultAndRepairMendsIt) {
    const std::string cal = read_file(fixture("small.dbf")), loc = read_file(fixture("small.ndx"));
    // A record cut short where the end-of-file mark stood, and bytes behind that mark.
    std::string count32 = cal, count28 = cal, torn = cal.substr(0, cal.size() - 1) + " 2020",
                trailing = cal + std::string(40, 'x');
    // Offset 4 of a .dbf header is the record count. The file holds 30 records, so 32 claims two
    // too many, and 28 hides the last two while their keys stay in the index.
    set_u32(count32, 4, 32);
    set_u32(count28, 4, 28);
    // Pages are 512 bytes, so leaf 2 starts at 1024 with its key count. Lowering the count leaves
    // the key bytes in place but out of use, and five records end up without a key.
    std::string lost = loc; // leaf 2 forgets its last five keys
    set_u32(lost, 1024, u32(loc, 1024) - 5);
    std::string swapped = loc; // the first two keys of leaf 1 change places
    // An entry takes 20 bytes: page number, record number and a 12-byte key. Behind the 4-byte
    // count of page 1 the entries start at 516 and 536; the 40 bytes are written back second entry
    // first, so the file size stays the same.
    swapped.replace(512 + 4, 40, loc.substr(512 + 24, 20) + loc.substr(512 + 4, 20));
    // The numbers in says follow from the damage above: torn loses its one-byte mark and gains a
    // blank and "2020", hence 5 bytes, while trailing keeps the mark and gains 40.
    struct pair_case {
        const char *what;
        std::string cal, loc;
        bool unclean;
        int status;
        const char *says;
    } cases[] = {
        {"sound", cal, loc, false, 0, "The calendar is sound."},
        {"count above the records", count32, loc, false, 1,
         "the header counts 32 records, the file holds 30"},
        {"records behind the count", count28, loc, false, 1,
         "2 keys naming a record the file lacks"},
        {"a record cut short", torn, loc, false, 1, "5 bytes of a record cut short"},
        {"bytes after the last record", trailing, loc, false, 1,
         "40 bytes after the last record that are no record"},
        {"keys lost", cal, lost, false, 1, "5 records without a key"},
        {"keys out of order", cal, swapped, false, 1,
         "the index cannot be read in order past key 1 (error 2711)"},
        {"a session that did not close", cal, loc, true, 1, "the last session did not close"},
    };
    // The outside checker is a second opinion. Where the script is absent that step is left out
    // and the rest of the test still runs.
    const bool tools = std::filesystem::exists(std::string(QV_SHARED_TOOLS) + "/ndxcheck.py");
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each case keeps the lock file and the backup of one from showing up in
        // the next.
        temp_dir home;
        write_file(home.file("qv.cal"), c.cal);
        write_file(home.file("qv.loc"), c.loc);
        // This text is no lock header and no process holds the file, so it stands for a session
        // that ended without cleaning up.
        if (c.unclean)
            write_file(home.file("qv.lck"), "left behind");
        std::string out;
        EXPECT_EQ(qvconfig(home.path, "--check", &out), std::to_string(c.status)) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(read_file(home.file("qv.cal")), c.cal) << "the check changes nothing";
        EXPECT_EQ(read_file(home.file("qv.loc")), c.loc);

        // The sound pair goes through the repair too, and its index is also kept as a backup.
        EXPECT_EQ(qvconfig(home.path, "--repair", &out), "0") << out;
        EXPECT_EQ(read_file(home.file("qv.loc.bak")), c.loc) << "the old index is kept";
        // Holds even for the case that began with a broken lock file, so the repair has to leave a
        // proper header in its place.
        EXPECT_TRUE(lock_clean(home.file("qv.lck")));
        EXPECT_EQ(qvconfig(home.path, "--check", &out), "0") << out;
        if (tools) {
            EXPECT_EQ(run_command("python3 " + std::string(QV_SHARED_TOOLS) +
                                  "/ndxcheck.py --calendar --dbf " + home.file("qv.cal") + " " +
                                  home.file("qv.loc") + " >/dev/null 2>&1"),
                      0);
        }
    }
}

TEST(PairCheck, RefusedWhileTheCalendarIsInUse) {
    temp_dir home;
    write_file(home.file("qv.cal"), read_file(fixture("small.dbf")));
    write_file(home.file("qv.loc"), read_file(fixture("small.ndx")));
    // The 8-byte mark replaces 8 zero bytes, so the header keeps its 64 bytes.
    std::string head(64, '\0');
    head.replace(0, 8, "QVLOCK1\n");
    // The low byte is enough because the bytes after it are zero. The message must repeat this
    // number from the file, not the number of the test process that really holds the lock.
    head[8] = 57; // process 57
    write_file(home.file("qv.lck"), head);
    int fd = ::open(home.file("qv.lck").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor and lasts until it is closed, so fd stays open
    // across all three runs. LOCK_NB makes the test fail at once instead of waiting.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    std::string out;
    EXPECT_EQ(qvconfig(home.path, "--check", &out), "2") << out;
    EXPECT_NE(out.find("the calendar qv is in use by process 57"), std::string::npos) << out;
    EXPECT_EQ(qvconfig(home.path, "--repair", &out), "2") << out;
    // The refusal has to come before the old index is set aside.
    EXPECT_FALSE(std::filesystem::exists(home.file("qv.loc.bak")));
    EXPECT_EQ(qvconfig(home.path, "--check --repair", &out), "2") << out;
    ::close(fd);
}

// A calendar that was never made is said as such, and no lock file is left beside it.
TEST(PairCheck, MissingCalendarIsSaidAndLeavesNoLockFile) {
    temp_dir home;
    std::string out;
    for (const char *what : {"--check", "--repair"}) {
        // Status 2 means the work could not be done, as with a calendar in use; 1 is for a fault
        // that was found.
        EXPECT_EQ(qvconfig(home.path, what, &out), "2") << what << ": " << out;
        EXPECT_NE(out.find("there is no calendar"), std::string::npos) << what << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(home.file("qv.lck"))) << what;
    }
}

// An index that is missing, empty or zeroed is rebuilt from the records and the
// calendar's key; an old one is kept as qv.loc.bak.
TEST(PairCheck, RepairRebuildsAMissingEmptyOrZeroedIndex) {
    const std::string cal = read_file(fixture("small.dbf"));
    // The flag present tells a missing index from an empty one, since loc is the empty string for
    // both.
    struct index_case {
        const char *what;
        bool present;
        std::string loc;
    } cases[] = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"zeroed", true, std::string(1024, '\0')},
    };
    for (const index_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir home;
        write_file(home.file("qv.cal"), cal);
        if (c.present)
            write_file(home.file("qv.loc"), c.loc);
        std::string out;
        EXPECT_EQ(qvconfig(home.path, "--repair", &out), "0") << out;
        EXPECT_EQ(read_file(home.file("qv.cal")), cal) << "the records are kept";
        // A backup appears just where there was an index to keep, even one of no bytes.
        EXPECT_EQ(std::filesystem::exists(home.file("qv.loc.bak")), c.present);
        if (c.present) {
            EXPECT_EQ(read_file(home.file("qv.loc.bak")), c.loc);
        }
        EXPECT_EQ(qvconfig(home.path, "--check", &out), "0") << out;
        // The counts show that the new index really holds the keys.
        EXPECT_NE(out.find("30 records, 30 keys"), std::string::npos) << out;
    }
}

// A pair of another layout is reported by --check and left alone by --repair.
TEST(PairCheck, ForeignLayoutIsReportedAndLeftAlone) {
    std::string wide = read_file(fixture("small.dbf")), long_key = read_file(fixture("small.ndx"));
    // Field descriptors of 32 bytes follow a 32-byte header, and byte 16 of each is the field
    // length. The fourth starts at 32 + 96 = 128, so its length is at 144.
    wide[32 + 3 * 32 + 16] = static_cast<char>(240); // TEXT, the fourth field
    // The record length at bytes 10 and 11 must grow with the field: 73 + 240 - 40 = 273, stored
    // as 17 and 1. The header then agrees with itself and differs only from the calendar's layout.
    wide[10] = static_cast<char>(273 & 0xFF);
    wide[11] = static_cast<char>(273 >> 8);
    // Byte 12 of the index header is the low byte of the key length, 12 in the fixture.
    long_key[12] = 100;
    struct layout_case {
        const char *what;
        std::string cal, loc;
        const char *says;
    } cases[] = {
        {"a wider TEXT field", wide, read_file(fixture("small.ndx")),
         "not the calendar's layout: TEXT 240 wide, not 40; records 273 bytes, not 73 (error "
         "3451)"},
        {"key length 100", read_file(fixture("small.dbf")), long_key,
         "not the calendar's layout: index key 100 bytes, not 12 (error 3453)"},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir home;
        write_file(home.file("qv.cal"), c.cal);
        write_file(home.file("qv.loc"), c.loc);
        std::string out;
        EXPECT_EQ(qvconfig(home.path, "--check", &out), "1") << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // The repair ends with 1 here, so a script can tell a pair left alone from one that was
        // mended.
        EXPECT_EQ(qvconfig(home.path, "--repair", &out), "1") << out;
        EXPECT_NE(out.find("nothing was changed"), std::string::npos) << out;
        EXPECT_EQ(read_file(home.file("qv.cal")), c.cal);
        EXPECT_EQ(read_file(home.file("qv.loc")), c.loc);
        EXPECT_FALSE(std::filesystem::exists(home.file("qv.loc.bak")));
        // Turning the pair down still has to leave the lock file as a clean session would.
        EXPECT_TRUE(lock_clean(home.file("qv.lck")));
    }
}

} // namespace

// Index file reading: opening and its refusals, finding, stepping, the current key,
// the handle test and the slot table, and every failure of holding, flushing and closing,
// on the fixture pairs, on damaged images and through the failing file table.
#include "store/store.h"
#include "support/faulty_fs.h"
#include "support/keys_csv.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Keys go to the index functions as unsigned bytes. The pointer looks into the string itself, so
// the string must outlive the call; a temporary lives to the end of the full expression, which is
// enough for the calls here.
const std::uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

// Key buffers carry no terminating zero, so the length must be given; 12 is the key length of the
// fixtures read here.
std::string key_text(const std::uint8_t *k, int n = 12) {
    return std::string(reinterpret_cast<const char *>(k), static_cast<std::size_t>(n));
}

struct csv_key {
    std::string key;
    std::int32_t recno;
};

// Key and record number of every line of a fixture's .keys.csv, in file order.
std::vector<csv_key> csv_keys(const std::string &name) {
    std::vector<csv_key> out;
    for (const keys_row &r : keys_csv_read(fixture(name + ".keys.csv")))
        out.push_back({r.key, r.recno});
    return out;
}

// Each test works on a private file in its own temporary directory, through h. The key and recno
// members take the output of the calls, so after next_key() a test can still check recno.
class Ndx : public ::testing::Test {
  protected:
    temp_dir dir;
    // Built from dir, so dir must stay declared before it: members are initialised in the order of
    // their declaration.
    std::string path = dir.file("t.ndx");
    ndx_file *h = nullptr;
    std::uint8_t key[NDX_MAX_KEY] = {};
    std::int32_t recno = 0;

    // Runs even when an ASSERT ended the test early, so handles left open do not fill slots for
    // the next test. The faults go first, so that the closes are not made to fail by them.
    void TearDown() override {
        faulty_fs_remove();
        ndx_close_all();
    }
    // Opens a copy, so a test that adds keys leaves the fixture as it was. A failed ASSERT in here
    // returns from this helper and not from the test that called it.
    void open_fixture(const std::string &name) {
        copy_file(fixture(name + ".ndx"), path);
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    }
    void open_image(const std::string &image) {
        write_file(path, image);
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. When the step
    // fails the text is whatever the buffer holds, so the caller's comparison is a second failure
    // and not the first.
    std::string next_key() {
        EXPECT_EQ(ndx_next(h, key, sizeof key, &recno), DB_OK);
        return key_text(key);
    }
};

// Stores the low byte first, as the file does: 268 is 0x010C and becomes 0C 01.
void set16(std::string &s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
// Low byte first over four bytes: 26 becomes 1A 00 00 00.
void set32(std::string &s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Each case spoils one property of a sound header and expects its code: 1405 for the key type,
// 1406 for sizes and root. The offsets edited are root 0, key length 12, keys per block 14, key
// type 16 and item size 18.
TEST_F(Ndx, RefusesHeadersItCannotHold) {
    struct header_case {
        const char *what;
        void (*edit)(std::string &image);
        int result;
        std::uint16_t code;
    } cases[] = {
        {"key type 2", [](std::string &s) { set16(s, 16, 2); }, DB_KEYTYPE, 1405},
        {"key type 0x41", [](std::string &s) { set16(s, 16, 0x41); }, DB_KEYTYPE, 1405},
        {"key length 0", [](std::string &s) { set16(s, 12, 0); }, DB_FAIL, 1406},
        {"key length 103", [](std::string &s) { set16(s, 12, 103); }, DB_FAIL, 1406},
        {"key length 268", [](std::string &s) { set16(s, 12, 268); }, DB_FAIL, 1406},
        {"item size 121", [](std::string &s) { set16(s, 18, 121); }, DB_FAIL, 1406},
        {"item size below 8 + key length", [](std::string &s) { set16(s, 18, 19); }, DB_FAIL, 1406},
        {"keys per block 0", [](std::string &s) { set16(s, 14, 0); }, DB_FAIL, 1406},
        {"keys per block 3", [](std::string &s) { set16(s, 14, 3); }, DB_FAIL, 1406},
        {"items overflow the block", [](std::string &s) { set16(s, 14, 26); }, DB_FAIL, 1406},
        {"root 0", [](std::string &s) { set32(s, 0, 0); }, DB_FAIL, 1406},
        {"root past the block count", [](std::string &s) { set32(s, 0, 2); }, DB_FAIL, 1406},
        {"numeric key shorter than a double",
         [](std::string &s) {
             // Both fields change: with type 1 alone the length would still be 12, which has room
             // for the 8 bytes of a double. At length 4 the item size of 20 is still at least 8 +
             // 4, so the item size is not what gets the header refused.
             set16(s, 16, 1);
             set16(s, 12, 4);
         },
         DB_FAIL, 1406},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, so that edits do not add up and the code can be put down to one
        // change.
        std::string image = read_file(fixture("empty.ndx"));
        c.edit(image);
        write_file(path, image);
        faulty_fs_scope faults;
        // Cleared because a successful call leaves the old code standing; a stale 1406 from the
        // case before would otherwise pass.
        db_error = 0;
        EXPECT_EQ(ndx_open(path.c_str(), &h), c.result);
        EXPECT_EQ(db_error, c.code);
        // A refused header is found after the file was opened, so the refusal has to close it
        // again as well as give back its slot.
        EXPECT_EQ(faulty_counts().open, faulty_counts().close) << "file left open";
        for (const ndx_file &x : ndx_table)
            EXPECT_EQ(x.in_use, 0);
    }
    // The same file with its sizes intact opens.
    write_file(path, read_file(fixture("empty.ndx")));
    // Shows that the refusals above come from the edits. The sizes fit together: an item is 8 + 12
    // = 20 bytes, and 25 items take 500 of a block's 512 bytes where 26 would take 520. Block 0 is
    // the header and block 1 the root, so the next free block is 2; a root equal to that number is
    // refused above.
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    EXPECT_EQ(h->key_length, 12);
    EXPECT_EQ(h->keys_per_block, 25);
    EXPECT_EQ(h->item_size, 20);
    EXPECT_EQ(h->root, 1u);
    EXPECT_EQ(h->next_free, 2u);
}

// Walks through the steps of an open in order (file, header buffer, header read), failing one at a
// time. Whatever was obtained before the failing step must be given back.
TEST_F(Ndx, OpenFailuresFreeEverything) {
    copy_file(fixture("small.ndx"), path);
    struct open_case {
        const char *what;
        void (*fault)();
        bool missing;
        std::uint16_t code;
    } cases[] = {
        {"missing file", [] {}, true, 1402},
        {"open fails", [] { faulty_fail_open(1); }, false, 1402},
        {"no header buffer", [] { faulty_fail_alloc(1); }, false, 1403},
        {"short header", [] { faulty_short_read(1, 511); }, false, 1404},
        {"header read fails", [] { faulty_fail_read(1); }, false, 1404},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.what);
        faulty_fs_scope faults;
        c.fault();
        std::string name = c.missing ? dir.file("none.ndx") : path;
        EXPECT_EQ(ndx_open(name.c_str(), &h), DB_FAIL);
        EXPECT_EQ(db_error, c.code);
        // With 1402 no file was opened, so there is nothing to close; the later failures must
        // close exactly once.
        int opened = c.code == 1402 ? 0 : 1;
        EXPECT_EQ(faulty_counts().close, opened);
        for (const ndx_file &x : ndx_table)
            EXPECT_EQ(x.in_use, 0);
    }
    faulty_fs_scope faults;
    copy_file(fixture("small.ndx"), dir.file("short.ndx"));
    // The same refusal without an injected fault: a file of 300 bytes really ends inside the
    // 512-byte header.
    write_file(dir.file("short.ndx"), read_file(path).substr(0, 300));
    EXPECT_EQ(ndx_open(dir.file("short.ndx").c_str(), &h), DB_FAIL);
    EXPECT_EQ(db_error, 1404);
}

// Opening one path several times gives separate handles, each with its own slot and position, so
// the table can be filled from a single file.
TEST_F(Ndx, EleventhOpenFailsAndLeavesTheTenAlone) {
    copy_file(fixture("small.ndx"), path);
    ndx_file *ten[DB_MAX_FILES];
    for (ndx_file *&x : ten)
        ASSERT_EQ(ndx_open(path.c_str(), &x), DB_OK);
    // Starts as null so that the check below can tell that a failed open does not store a handle.
    ndx_file *eleventh = nullptr;
    EXPECT_EQ(ndx_open(path.c_str(), &eleventh), DB_FAIL);
    EXPECT_EQ(db_error, 1401);
    EXPECT_EQ(eleventh, nullptr);
    // Every handle gives the first key, though the others have already stepped: positions are not
    // shared, and the refused open disturbed none of them.
    for (ndx_file *x : ten) {
        ASSERT_EQ(ndx_next(x, key, sizeof key, &recno), DB_OK);
        EXPECT_EQ(key_text(key), "198911060605");
        EXPECT_EQ(ndx_close(x), DB_OK);
    }
}

TEST_F(Ndx, HandleTestRefusesClosedAndForeignHandles) {
    open_fixture("small");
    ndx_file *closed = h;
    ASSERT_EQ(ndx_close(closed), DB_OK);
    // Marked in use, so a test of the flag alone would accept it; it has to be refused because it
    // is not a slot of the table. The closed handle is the opposite case, a former handle whose
    // slot is free.
    ndx_file foreign{};
    foreign.in_use = 1;
    for (ndx_file *bad : {closed, &foreign, static_cast<ndx_file *>(nullptr)}) {
        std::int32_t r = 0;
        // Wraps every operation in one signature, so that each bad handle meets all of them. The
        // other arguments are valid, which leaves the handle as the sole reason to fail.
        int (*const ops[])(ndx_file *) = {
            [](ndx_file *x) {
                std::int32_t n;
                return ndx_find(x, bytes("198911060605"), 12, &n);
            },
            [](ndx_file *x) {
                std::uint8_t k[NDX_MAX_KEY];
                std::int32_t n;
                return ndx_next(x, k, sizeof k, &n);
            },
            [](ndx_file *x) {
                std::uint8_t k[NDX_MAX_KEY];
                std::int32_t n;
                return ndx_current(x, k, sizeof k, &n);
            },
            [](ndx_file *x) { return ndx_rewind(x); },
            [](ndx_file *x) { return ndx_add(x, bytes("198911060605"), 12, 40); },
            [](ndx_file *x) { return ndx_close(x); },
        };
        for (auto op : ops) {
            db_error = 0;
            EXPECT_EQ(op(bad), DB_FAIL);
            EXPECT_EQ(db_error, 1590);
        }
        (void)r;
    }
}

TEST_F(Ndx, EmptyIndex) {
    open_fixture("empty");
    // Asked before any find or step, so there is no current key yet. That is a different answer
    // from an empty index, which find and next report with codes of their own.
    EXPECT_EQ(ndx_current(h, key, sizeof key, &recno), DB_NOCUR);
    EXPECT_EQ(db_error, 1901);
    EXPECT_EQ(ndx_find(h, bytes("198911060605"), 12, &recno), DB_EMPTY);
    EXPECT_EQ(db_error, 2601);
    ASSERT_EQ(ndx_rewind(h), DB_OK);
    // Repeated because a failed step must not move the position: the second answer has to equal
    // the first.
    for (int i = 0; i < 2; ++i) {
        db_error = 0;
        EXPECT_EQ(ndx_next(h, key, sizeof key, &recno), DB_EMPTY);
        EXPECT_EQ(db_error, 2020);
    }
}

// DB_NEAR leaves the index on the first key above the one searched for and gives that key's
// record. Among equal keys the first is found. In the blank-padded case a blank sorts below the
// digits, so the search lands on the first key of that day.
TEST_F(Ndx, FindsOnTwoLevelTree) {
    open_fixture("small");
    struct find_case {
        const char *search;
        int result;
        std::int32_t recno;
        const char *found;
        std::uint16_t code;
    } cases[] = {
        {"198911060605", DB_OK, 12, "198911060605", 0},      // first key
        {"000000000000", DB_NEAR, 12, "198911060605", 2602}, // below every key
        {"198911172130", DB_OK, 27, "198911172130", 0},      // first of two equal keys
        {"198912280800", DB_OK, 25, "198912280800", 0},      // last key of the first leaf
        {"198912290000", DB_NEAR, 5, "198912311705", 2602},  // between the leaves
        {"19900114    ", DB_NEAR, 8, "199001141245", 2602},  // blank-padded prefix
        {"199001141245", DB_OK, 8, "199001141245", 0},       // first of three equal keys
        {"199002281600", DB_OK, 6, "199002281600", 0},       // last key
        {"199002281601", DB_EOF, 0, nullptr, 2603},          // above every key
    };
    for (const find_case &c : cases) {
        SCOPED_TRACE(c.search);
        db_error = 0;
        recno = 0;
        EXPECT_EQ(ndx_find(h, bytes(c.search), std::strlen(c.search), &recno), c.result);
        EXPECT_EQ(db_error, c.code);
        // After a hit, exact or near, the current key must agree with what find returned. After
        // DB_EOF the position is behind the last key, so both the current key and a further step
        // report the end, each with its own code.
        if (c.found) {
            EXPECT_EQ(recno, c.recno);
            std::int32_t r = 0;
            ASSERT_EQ(ndx_current(h, key, sizeof key, &r), DB_OK);
            EXPECT_EQ(key_text(key), c.found);
            EXPECT_EQ(r, c.recno);
        } else {
            EXPECT_EQ(ndx_current(h, key, sizeof key, &recno), DB_EOF);
            EXPECT_EQ(db_error, 1902);
            EXPECT_EQ(ndx_next(h, key, sizeof key, &recno), DB_EOF);
            EXPECT_EQ(db_error, 2010);
        }
    }
}

// The first step follows the open directly, without a rewind: a fresh handle stands before the
// first key.
TEST_F(Ndx, StepsAcrossLeavesAndPastTheEnd) {
    open_fixture("small");
    std::vector<csv_key> want = csv_keys("small");
    for (const csv_key &k : want) {
        ASSERT_EQ(next_key(), k.key);
        EXPECT_EQ(recno, k.recno);
    }
    for (int i = 0; i < 2; ++i) {
        db_error = 0;
        EXPECT_EQ(ndx_next(h, key, sizeof key, &recno), DB_EOF);
        EXPECT_EQ(db_error, 2010);
    }
    EXPECT_EQ(ndx_current(h, key, sizeof key, &recno), DB_EOF);
    EXPECT_EQ(db_error, 1902);
    // A rewind leaves the end state but selects no key; there is none current until the next step,
    // which gives the first.
    ASSERT_EQ(ndx_rewind(h), DB_OK);
    EXPECT_EQ(ndx_current(h, key, sizeof key, &recno), DB_NOCUR);
    EXPECT_EQ(db_error, 1901);
    EXPECT_EQ(next_key(), "198911060605");
    // From the last key of the first leaf into the second.
    ASSERT_EQ(ndx_find(h, bytes("198912280800"), 12, &recno), DB_OK);
    EXPECT_EQ(next_key(), "198912311705");
    EXPECT_EQ(recno, 5);
    // From a near find on.
    ASSERT_EQ(ndx_find(h, bytes("19900114    "), 12, &recno), DB_NEAR);
    EXPECT_EQ(next_key(), "199001141245");
    EXPECT_EQ(recno, 10);
}

TEST_F(Ndx, FindsEveryKeyOfThreeLevelFixtures) {
    for (const char *name : {"random5k", "sorted3k"}) {
        SCOPED_TRACE(name);
        open_fixture(name);
        // emplace keeps the entry already there, so for equal keys the map holds the record that
        // comes first in the list, the one find must return.
        std::map<std::string, std::int32_t> first;
        for (const csv_key &k : csv_keys(name))
            first.emplace(k.key, k.recno);
        for (const auto &[k, r] : first) {
            ASSERT_EQ(ndx_find(h, bytes(k), k.size(), &recno), DB_OK) << k;
            ASSERT_EQ(recno, r) << k;
            std::string below = k;
            // Lowering the last character gives a search value with no room for another key
            // between it and k, so the nearest key above must be k itself. A final '0' becomes
            // '/', which still sorts just below it.
            below[11] = static_cast<char>(below[11] - 1);
            // When the lowered value is itself a key, find would rightly answer DB_OK, so the near
            // check is left out.
            if (first.count(below) == 0) {
                ASSERT_EQ(ndx_find(h, bytes(below), below.size(), &recno), DB_NEAR) << below;
                ASSERT_EQ(recno, r) << below;
            }
        }
        EXPECT_EQ(ndx_close(h), DB_OK);
    }
}

TEST_F(Ndx, ReadOnlyUseWritesNothing) {
    copy_file(fixture("random5k.ndx"), path);
    std::string before = read_file(path);
    // Set up before the open, so the counts cover the whole session, including what the close
    // might write.
    faulty_fs_scope faults;
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    EXPECT_EQ(ndx_find(h, bytes("199001141245"), 12, &recno), DB_NEAR);
    // With at most 25 keys to a leaf, 300 steps have to pass through at least twelve leaves, so
    // blocks are replaced many times without one being written.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(ndx_next(h, key, sizeof key, &recno), DB_OK);
    EXPECT_EQ(ndx_current(h, key, sizeof key, &recno), DB_OK);
    EXPECT_EQ(ndx_rewind(h), DB_OK);
    EXPECT_EQ(ndx_next(h, key, sizeof key, &recno), DB_OK);
    EXPECT_EQ(ndx_find(h, bytes("999999999999"), 12, &recno), DB_EOF);
    EXPECT_EQ(ndx_close(h), DB_OK);
    EXPECT_EQ(faulty_counts().write, 0);
    EXPECT_EQ(read_file(path), before);
}

// Each fault hits the loading of a block; the path is then dropped, the index rewound,
// and it works again once the fault is gone.
TEST_F(Ndx, HoldingBlockFailures) {
    struct load_case {
        const char *what;
        // Faults are numbered by call since the scope began, so each one is set relative to the
        // counts at that moment.
        void (*fault)(const faulty_fs_counts &c);
        std::uint16_t code;
    } cases[] = {
        {"root buffer", [](const faulty_fs_counts &c) { faulty_fail_alloc(c.alloc + 1); }, 2703},
        {"leaf buffer", [](const faulty_fs_counts &c) { faulty_fail_alloc(c.alloc + 2); }, 2703},
        {"root seek", [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 1); }, 2704},
        {"leaf seek", [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 2); }, 2704},
        {"root short", [](const faulty_fs_counts &c) { faulty_short_read(c.read + 1, 511); }, 2705},
        {"leaf fails", [](const faulty_fs_counts &c) { faulty_fail_read(c.read + 2); }, 2705},
    };
    copy_file(fixture("small.ndx"), path);
    for (const load_case &c : cases) {
        SCOPED_TRACE(c.what);
        faulty_fs_scope faults;
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        // The second round can use the same offsets because the first failure dropped the path:
        // ndx_next has to load the root and the leaf anew.
        for (int op = 0; op < 2; ++op) {
            c.fault(faulty_counts());
            int r = op == 0 ? ndx_find(h, bytes("199001141245"), 12, &recno)
                            : ndx_next(h, key, sizeof key, &recno);
            EXPECT_EQ(r, DB_FAIL);
            EXPECT_EQ(db_error, c.code);
            EXPECT_TRUE(h->rewound);
            // No level is held any more; a half-loaded path would let a later step go on from a
            // wrong block.
            EXPECT_EQ(h->deepest, -1);
            EXPECT_EQ(ndx_current(h, key, sizeof key, &recno), DB_NOCUR);
        }
        EXPECT_EQ(next_key(), "198911060605");
        // The 1901 comes from the ndx_current call at the end of the loop; the step just made
        // succeeded and did not clear it.
        EXPECT_EQ(db_error, 1901) << "a success keeps the last failure's code";
        EXPECT_EQ(ndx_close(h), DB_OK);
    }
}

// Each image has a sound header, so the open succeeds and the damage is met while moving through
// the blocks. Find and walk have separate expectations, because a find for the lowest key may
// never touch the damaged branch.
TEST_F(Ndx, DamagedTreesFailWithoutOverrun) {
    ndx_layout l;
    // Builds a leaf whose record numbers count up from first_rec; the child pointer of a leaf item
    // is 0.
    auto leaf = [](std::initializer_list<const char *> keys, std::uint32_t first_rec) {
        ndx_block_def b;
        for (const char *k : keys)
            b.items.push_back({0, first_rec++, k});
        return b;
    };
    ndx_block_def full;
    for (int i = 1; i <= 25; ++i)
        full.items.push_back({0, static_cast<std::uint32_t>(i), ndx_num_key(i, 12)});
    std::string count26 = ndx_image(l, 1, {full});
    // Byte 512 is the start of block 1, where its key count stands. The block is otherwise a sound
    // full leaf, so 26 is wrong by one: the 26th item would run past the block's end.
    set32(count26, 512, 26);
    std::vector<ndx_block_def> chain;
    // Blocks 1 to 40 are branches whose two pointers both lead to the next block, and block 41 is
    // a leaf. Whatever the key, the descent goes through all 41 levels.
    for (std::uint32_t b = 1; b <= 40; ++b)
        chain.push_back({{{b + 1, 0, "500000000000"}, {b + 1, 0, ""}}});
    chain.push_back(leaf({"500000000000"}, 1));
    std::string count300 = ndx_image(l, 1, {leaf({"1"}, 1)});
    set32(count300, 512, 300);

    struct damage_case {
        const char *what;
        std::string image;
        int find_result, next_result;
        std::uint16_t find_code, next_code;
    } cases[] = {
        {"child past the file", ndx_image(l, 1, {{{{2, 0, "3"}, {9, 0, ""}}}, leaf({"1", "3"}, 1)}),
         DB_OK, DB_FAIL, 0, 2708},
        {"child block 0", ndx_image(l, 1, {{{{2, 0, "3"}, {0, 0, "x"}}}, leaf({"1", "3"}, 1)}),
         DB_OK, DB_FAIL, 0, 2706},
        {"leaf count 26", count26, DB_FAIL, DB_FAIL, 2706, 2706},
        {"leaf count 300", count300, DB_FAIL, DB_FAIL, 2706, 2706},
        {"41 levels", ndx_image(l, 1, chain), DB_FAIL, DB_FAIL, 2707, 2707},
        {"empty leaf under a branch",
         ndx_image(l, 1, {{{{2, 0, "1"}, {3, 0, ""}}}, ndx_block_def{}, leaf({"5"}, 1)}), DB_FAIL,
         DB_FAIL, 2601, 2020},
    };
    // The full 12 bytes of the short key "1", filled with zero bytes, so that it matches the
    // stored key exactly.
    const std::string one = std::string("1") + std::string(11, '\0');
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.what);
        open_image(c.image);
        db_error = 0;
        EXPECT_EQ(ndx_find(h, bytes(one), one.size(), &recno), c.find_result);
        EXPECT_EQ(db_error, c.find_code);
        db_error = 0;
        int r = DB_OK;
        ndx_rewind(h);
        // The bound keeps a damaged tree from holding the test in an endless walk. For a child
        // past the file, the steps give "1" and "3" from block 2, and the third needs block 9 and
        // fails with 2708.
        for (int i = 0; i < 5 && r == DB_OK; ++i)
            r = ndx_next(h, key, sizeof key, &recno);
        EXPECT_EQ(r, c.next_result);
        EXPECT_EQ(db_error, c.next_code);
        EXPECT_EQ(ndx_close(h), DB_OK);
    }
}

// A branch key above the greatest key of its leaf (left so by other programs): a key
// between the two is found in the next leaf.
TEST_F(Ndx, FindLooksPastLeafUnderLooseBranchKey) {
    ndx_layout l;
    open_image(ndx_image(l, 1,
                         {{{{2, 0, "300000000000"}, {3, 0, ""}}},
                          {{{0, 1, "100000000000"}, {0, 2, "200000000000"}}},
                          {{{0, 3, "400000000000"}, {0, 4, "500000000000"}}}}));
    // 250000000000 is below the branch key 300000000000, so the descent enters block 2, whose
    // greatest key is 200000000000. The answer is the first key of block 3, record 3.
    EXPECT_EQ(ndx_find(h, bytes("250000000000"), 12, &recno), DB_NEAR);
    EXPECT_EQ(recno, 3);
    EXPECT_EQ(db_error, 2602);
    // Shows that the held path moved to block 3 along with the answer: the step continues there.
    EXPECT_EQ(next_key(), "500000000000");
    EXPECT_EQ(ndx_find(h, bytes("600000000000"), 12, &recno), DB_EOF);
    EXPECT_EQ(db_error, 2603);
}

// A level holds one block at a time, so a changed block must be written before another takes its
// place. A failure of that write surfaces in the find that needed the room.
TEST_F(Ndx, WriteBackFailuresWhenALevelTakesAnotherBlock) {
    struct wb_case {
        const char *what;
        void (*fault)(const faulty_fs_counts &c);
        int result;
        std::uint16_t code;
    } cases[] = {
        {"seek", [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 1); }, DB_FAIL, 2701},
        {"write", [](const faulty_fs_counts &c) { faulty_fail_write(c.write + 1); }, DB_WRITEFAIL,
         2702},
        {"short write", [](const faulty_fs_counts &c) { faulty_short_write(c.write + 1, 100); },
         DB_WRITEFAIL, 2702},
    };
    for (const wb_case &c : cases) {
        SCOPED_TRACE(c.what);
        copy_file(fixture("small.ndx"), path);
        faulty_fs_scope faults;
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        // Sorts directly behind the first key of the index, so it changes the first leaf, while
        // the find below needs the second. The root is already held, so the next seek or write is
        // the one that puts the changed leaf back.
        ASSERT_EQ(ndx_add(h, bytes("198911060606"), 12, 31), DB_OK); // first leaf, now dirty
        c.fault(faulty_counts());
        EXPECT_EQ(ndx_find(h, bytes("199001141245"), 12, &recno), c.result); // second leaf
        EXPECT_EQ(db_error, c.code);
        EXPECT_EQ(h->deepest, -1);
        EXPECT_EQ(ndx_close(h), DB_OK);
    }
}

// A close may have the header, changed blocks and the file itself to deal with. Each case fails
// one of these, and the number of writes shows where the close stopped.
TEST_F(Ndx, FlushAndCloseFailures) {
    struct close_case {
        const char *what;
        bool grow_root; // 26 keys into the empty index: header root and count change
        void (*fault)(const faulty_fs_counts &c);
        int result;
        std::uint16_t code;
        int writes; // write calls made by the close
    } cases[] = {
        {"flush seek", false, [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 1); },
         DB_FAIL, 2801, 0},
        {"flush write stops the flush", false,
         [](const faulty_fs_counts &c) { faulty_fail_write(c.write + 1); }, DB_WRITEFAIL, 2802, 1},
        {"flush then close fails", false,
         [](const faulty_fs_counts &c) {
             faulty_fail_write(c.write + 1);
             // Both the flush and the close fail here; the expected 2802 is the flush's code, so
             // the earlier failure is the one reported.
             faulty_fail_close(c.close + 1);
         },
         DB_WRITEFAIL, 2802, 1},
        {"header seek", true, [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 1); },
         DB_WRITEFAIL, 1503, 0},
        {"header short", true,
         [](const faulty_fs_counts &c) { faulty_short_write(c.write + 1, 7); }, DB_WRITEFAIL, 1503,
         1},
        {"close", false, [](const faulty_fs_counts &c) { faulty_fail_close(c.close + 1); }, DB_FAIL,
         1504, 2},
    };
    for (const close_case &c : cases) {
        SCOPED_TRACE(c.what);
        copy_file(fixture(c.grow_root ? "empty.ndx" : "small.ndx"), path);
        faulty_fs_scope faults;
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        if (c.grow_root) {
            // A block holds 25 keys, so the 26th splits the root leaf and a new root is made above
            // the two halves.
            for (int i = 1; i <= 26; ++i)
                ASSERT_EQ(ndx_add(h, bytes(ndx_num_key(i, 12)), ndx_num_key(i, 12).size(), i),
                          DB_OK);
        } else {
            // The greatest key: the second leaf and the root's last pointer both change.
            ASSERT_EQ(ndx_add(h, bytes("199912310000"), 12, 31), DB_OK);
        }
        // The adds may have written blocks already, so the close is measured by the difference.
        int writes = faulty_counts().write;
        c.fault(faulty_counts());
        // A failed close still ends the handle: the loop below finds every slot free, so the
        // caller must not use or close h again.
        EXPECT_EQ(ndx_close(h), c.result);
        EXPECT_EQ(db_error, c.code);
        EXPECT_EQ(faulty_counts().write - writes, c.writes);
        for (const ndx_file &x : ndx_table)
            EXPECT_EQ(x.in_use, 0);
    }
}

} // namespace

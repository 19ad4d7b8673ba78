// Key insertion: the empty root, equal keys, the same pair twice, the split points and
// what a split writes, the parent's item, trees of three levels, and every failure of
// an add, with the file left readable after each.
#include "store/store.h"
#include "support/faulty_fs.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pointer is good only while s lives. A temporary such as key12(1) lasts to the end of the
// full expression, which covers an ndx call made in it.
const std::uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

using pair_list = std::vector<std::pair<std::string, std::int32_t>>;

class NdxAdd : public ::testing::Test {
  protected:
    temp_dir dir;
    // Built from dir, so it must stay declared after it: members are initialized in declaration
    // order.
    std::string path = dir.file("t.ndx");
    ndx_file *h = nullptr;
    ndx_layout cal; // the calendar's 12-byte keys, 25 per block

    // Logging and faults go first, so that a handle left open by a failed ASSERT is closed without
    // them.
    void TearDown() override {
        ndx_write_log_remove();
        faulty_fs_remove();
        ndx_close_all();
    }
    // Starts from a fresh copy of the fixture each time. Tests that call it in a loop close h
    // first, since h is overwritten here.
    void open_empty() {
        copy_file(fixture("empty.ndx"), path);
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    }
    // Closing writes out what the handle still holds, so whatever is read afterwards comes from
    // the file.
    void reopen() {
        ASSERT_EQ(ndx_close(h), DB_OK);
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    }
    // A failed ASSERT in a helper ends the helper and not the test, so the key is printed to show
    // which add went wrong.
    void add(const std::string &k, std::int32_t r) {
        ASSERT_EQ(ndx_add(h, bytes(k), k.size(), r), DB_OK) << k;
    }
    // Every key and record number from the start, in index order.
    pair_list scan() {
        pair_list out;
        std::uint8_t k[NDX_MAX_KEY];
        std::int32_t r;
        EXPECT_EQ(ndx_rewind(h), DB_OK);
        int res;
        while ((res = ndx_next(h, k, sizeof k, &r)) == DB_OK)
            out.emplace_back(std::string(reinterpret_cast<char *>(k), h->key_length), r);
        // The loop ends on any result but DB_OK, so this tells a proper end from a read error. An
        // index without keys reports DB_EMPTY instead of DB_EOF, although the rewind before it
        // succeeds.
        EXPECT_EQ(res, out.empty() ? DB_EMPTY : DB_EOF);
        return out;
    }
};

std::string key12(long n) {
    return ndx_num_key(n, 12);
}

// The independent checker, where the shared tools are present: 0 for a clean file.
int ndxcheck(const std::string &file) {
    // Without the tool the result is 0 as well, so a 0 does not prove that the check ran. Setting
    // QV_REQUIRE_TOOLS turns a missing tool into a test failure.
    std::string tool = std::string(QV_SHARED_TOOLS) + "/ndxcheck.py";
    if (!std::filesystem::exists(tool)) {
        if (std::getenv("QV_REQUIRE_TOOLS"))
            ADD_FAILURE() << tool << " is required but missing";
        return 0;
    }
    std::string out;
    int st = run_command("python3 '" + tool + "' '" + file + "' 2>&1", &out);
    // The failure is recorded here together with the tool's output, which is why callers can
    // ignore the result.
    EXPECT_EQ(st, 0) << out;
    return st;
}

TEST_F(NdxAdd, FirstKeyGoesIntoTheEmptyRoot) {
    open_empty();
    add("198911060605", 7);
    ASSERT_EQ(ndx_close(h), DB_OK);
    std::string f = read_file(path);
    // Two blocks of 512 bytes: the header as block 0 and the root as block 1.
    ASSERT_EQ(f.size(), 1024u);
    EXPECT_EQ(ndx_u32(f, 0), 1u); // header untouched: root 1, two blocks
    EXPECT_EQ(ndx_u32(f, 4), 2u);
    ndx_block_view root = ndx_block_at(f, 1, cal);
    EXPECT_EQ(root.count, 1u);
    ASSERT_EQ(root.items.size(), 1u);
    EXPECT_EQ(root.items[0].child, 0u);
    EXPECT_EQ(root.items[0].recno, 7u);
    EXPECT_EQ(root.items[0].key, "198911060605");
    // Block 1 starts at 512 with a 4-byte count and one 20-byte item, so this is the child field
    // of the unused second item. It must be zero.
    EXPECT_EQ(ndx_u32(f, 512 + 4 + 20), 0u) << "field behind the last item";
}

TEST_F(NdxAdd, RecordNumberMustBePositive) {
    open_empty();
    // Zero is the nearest refused value, and INT32_MIN the far end of the range.
    for (std::int32_t r : {0, -1, INT32_MIN}) {
        EXPECT_EQ(ndx_add(h, bytes(key12(1)), key12(1).size(), r), DB_RANGE);
        EXPECT_EQ(db_error, 1601);
    }
    // The refused adds must leave no entry behind, so this scan takes the DB_EMPTY path.
    EXPECT_TRUE(scan().empty());
}

TEST_F(NdxAdd, EqualKeysComeBackInRecordNumberOrder) {
    open_empty();
    // 40 equal keys in scrambled record order: they fill more than one leaf.
    pair_list want;
    add(key12(1), 100);
    add(key12(3), 101);
    // 17 and 40 share no factor, so the numbers 1 to 40 each come up once: 1, 18, 35, 12 and so
    // on.
    for (int i = 0; i < 40; ++i)
        add(key12(2), (i * 17) % 40 + 1);
    want.emplace_back(key12(1), 100);
    for (int r = 1; r <= 40; ++r)
        want.emplace_back(key12(2), r);
    want.emplace_back(key12(3), 101);
    EXPECT_EQ(scan(), want);
    std::int32_t r = 0;
    // The equal keys are spread over several leaves, yet the find must stop at the lowest record
    // number and not at the first match it meets on the way.
    EXPECT_EQ(ndx_find(h, bytes(key12(2)), key12(2).size(), &r), DB_OK);
    EXPECT_EQ(r, 1);
    reopen();
    EXPECT_EQ(scan(), want);
    ASSERT_EQ(ndx_close(h), DB_OK);
    ndxcheck(path);
}

TEST_F(NdxAdd, SamePairTwiceChangesNothing) {
    copy_file(fixture("small.ndx"), path);
    std::string before = read_file(path);
    // Installed before the open, so the write count below covers the open, the adds and the close.
    faulty_fs_scope faults;
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    // The first two pairs share a key, so the engine must compare record numbers as well to
    // recognize them.
    for (auto [k, r] : pair_list{
             {"198911172130", 27}, {"198911172130", 28}, {"199002281600", 6}, {"198912280800", 25}})
        add(k, r);
    ASSERT_EQ(ndx_close(h), DB_OK);
    // Not even the header may be written when nothing has changed.
    EXPECT_EQ(faulty_counts().write, 0);
    EXPECT_EQ(read_file(path), before);
}

// 25 keys 2, 4, ... 50 in the root leaf; a 26th at place p (before the p-th key).
TEST_F(NdxAdd, SplitsFullRootLeafAtTheRightPlace) {
    // The 26 items divide 13 and 13 except at place 13, where the left keeps 12. Places 12 and 14
    // fix both edges of that exception.
    struct split_case {
        int place;
        std::uint32_t left, right;
    } cases[] = {{1, 13, 13},  {2, 13, 13},  {12, 13, 13}, {13, 12, 14},
                 {14, 13, 13}, {25, 13, 13}, {26, 13, 13}};
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.place);
        open_empty();
        pair_list want;
        for (int i = 1; i <= 25; ++i) {
            add(key12(2 * i), i);
            want.emplace_back(key12(2 * i), i);
        }
        // Installed after the 25 adds, so the log starts with the split itself.
        ndx_write_log_install();
        // Place 1 gives key 1, before 2; place 13 gives 25, between 24 and 26; place 26 gives 51,
        // behind 50.
        add(key12(2 * c.place - 1), 26);
        want.insert(want.begin() + (c.place - 1), {key12(2 * c.place - 1), 26});
        // Blocks 2 (new leaf) and 3 (new root) in one write at 1024; block 1 at 512.
        const std::vector<ndx_write_rec> &log = ndx_write_log();
        // The split is written during the add, new blocks first. Until block 1 is rewritten the
        // old leaf is still whole on disk and the header still names it as root, so a failure in
        // between loses no earlier key. The reference also sees the write the close adds later.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].offset, 1024);
        EXPECT_EQ(log[0].size, 1024);
        EXPECT_EQ(log[1].offset, 512);
        EXPECT_EQ(log[1].size, 512);
        ASSERT_EQ(ndx_close(h), DB_OK);
        ASSERT_EQ(log.size(), 3u) << "the close writes only the header";
        EXPECT_EQ(log[2].offset, 0);
        // Two 4-byte fields, the root and the next free block, here 3 and 4.
        EXPECT_EQ(log[2].size, 8);
        ndx_write_log_remove();

        std::string f = read_file(path);
        ASSERT_EQ(f.size(), 2048u);
        EXPECT_EQ(ndx_u32(f, 0), 3u);
        EXPECT_EQ(ndx_u32(f, 4), 4u);
        ndx_block_view l = ndx_block_at(f, 1, cal), r = ndx_block_at(f, 2, cal),
                       root = ndx_block_at(f, 3, cal);
        EXPECT_EQ(l.count, c.left);
        EXPECT_EQ(r.count, c.right);
        ASSERT_TRUE(root.branch);
        // A branch holds one item more than its count says: the last child is not counted.
        EXPECT_EQ(root.count, 1u);
        ASSERT_EQ(root.items.size(), 2u);
        EXPECT_EQ(root.items[0].child, 1u);
        // The parent's item repeats the last key and record number of the leaf it points to.
        EXPECT_EQ(root.items[0].key, l.items.back().key);
        EXPECT_EQ(root.items[0].recno, l.items.back().recno);
        EXPECT_EQ(root.items[1].child, 2u);
        EXPECT_EQ(root.items[1].key, r.items.back().key);
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        EXPECT_EQ(scan(), want);
        ASSERT_EQ(ndx_close(h), DB_OK);
        ndxcheck(path);
    }
}

TEST_F(NdxAdd, GreatestKeyChangesOnlyTheParentItem) {
    open_empty();
    // With 13 keys kept on each side, ascending adds split at the 26th, 39th and so on up to the
    // 390th key. That makes 30 leaves, more than one 25-item block can list, and leaves 23 keys in
    // the last one.
    for (int i = 1; i <= 400; ++i)
        add(key12(10 * i), i);
    // Flushes the blocks and the header, so the writes logged further down belong to the one add
    // that follows.
    reopen();
    std::string before = read_file(path);
    ASSERT_EQ(ndx_u32(before, 0), h->root);
    ndx_block_view root = ndx_block_at(before, h->root, cal);
    ASSERT_TRUE(root.branch);
    std::uint32_t parent = root.items.back().child;
    ndx_block_view pv = ndx_block_at(before, parent, cal);
    ASSERT_TRUE(pv.branch) << "three levels";
    std::uint32_t leaf = pv.items.back().child;
    ASSERT_LT(ndx_block_at(before, leaf, cal).count, 25u) << "the leaf has room";

    // The greatest key so far is 4000, so this one goes to the end of the last leaf, and that
    // leaf's item in the parent must change with it.
    add(key12(5000), 401);
    ndx_write_log_install();
    ASSERT_EQ(ndx_close(h), DB_OK);
    const std::vector<ndx_write_rec> &log = ndx_write_log();
    // The log was installed after the add, so these writes come from the close: an add without a
    // split stays in memory until then. The leaf goes out before its parent.
    ASSERT_EQ(log.size(), 2u) << "leaf and parent, no header";
    EXPECT_EQ(log[0].offset, static_cast<std::int64_t>(leaf) * 512);
    EXPECT_EQ(log[1].offset, static_cast<std::int64_t>(parent) * 512);
    ndx_write_log_remove();
    std::string after = read_file(path);
    std::size_t root_at = static_cast<std::size_t>(ndx_u32(before, 0)) * 512;
    EXPECT_EQ(after.substr(0, 512), before.substr(0, 512));
    // 5000 is now the greatest key below the root's last item too, but the update stops at the
    // leaf's parent.
    EXPECT_EQ(after.substr(root_at, 512), before.substr(root_at, 512))
        << "the root stays as it was";
    ndx_block_view pa = ndx_block_at(after, parent, cal);
    EXPECT_EQ(pa.items.back().key, key12(5000));
    EXPECT_EQ(pa.items.back().recno, 401u);
    EXPECT_EQ(pa.items.back().child, leaf);
    ndxcheck(path);
}

TEST_F(NdxAdd, BuildsThreeLevelsInAnyOrder) {
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        open_empty();
        pair_list want;
        for (int i = 0; i < 700; ++i) {
            // Ascending, descending, then scattered. 389 and 700 share no factor, so the third
            // order visits 0 to 699 once each: 0, 389, 78 and so on.
            long n = order == 0 ? i : order == 1 ? 700 - i : (i * 389) % 700;
            add(key12(n), i + 1);
            want.emplace_back(key12(n), i + 1);
        }
        // Sorting the pairs gives index order because the keys are digits of equal width.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(scan(), want);
        reopen();
        EXPECT_EQ(scan(), want);
        // Taken before the close, while the handle is still valid. The number includes the header
        // block, so it times 512 is the file size.
        std::uint32_t blocks = h->next_free;
        ASSERT_EQ(ndx_close(h), DB_OK);
        EXPECT_EQ(read_file(path).size(), blocks * 512u);
        ndxcheck(path);
    }
}

// Faults in a split: each add fails with its code, nothing is reported as done, and the
// file still holds every key added before, in order.
TEST_F(NdxAdd, SplitFailuresLeaveTheFileReadable) {
    struct split_fault {
        const char *what;
        bool root;   // split the root leaf, else a leaf under the root
        bool at_end; // the new key goes behind every key (into the new block)
        // Receives the counts at the moment of arming, so c.seek + 1 means the next seek from then
        // on, whatever the open and the find have used.
        void (*fault)(const faulty_fs_counts &c);
        int result;
        std::uint16_t code;
    } cases[] = {
        {"root: split buffer", true, false,
         [](const faulty_fs_counts &c) { faulty_fail_alloc(c.alloc + 1); }, DB_FAIL, 1602},
        {"root: new root level", true, false,
         [](const faulty_fs_counts &c) { faulty_fail_alloc(c.alloc + 2); }, DB_FAIL, 1609},
        {"root: seek for new blocks", true, false,
         [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 1); }, DB_FAIL, 1605},
        {"root: write new blocks", true, false,
         [](const faulty_fs_counts &c) { faulty_fail_write(c.write + 1); }, DB_WRITEFAIL, 1606},
        {"root: short new blocks", true, true,
         [](const faulty_fs_counts &c) { faulty_short_write(c.write + 1, 600); }, DB_WRITEFAIL,
         1606},
        {"root: seek old block", true, true,
         [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 2); }, DB_FAIL, 1607},
        {"root: write old block", true, false,
         [](const faulty_fs_counts &c) { faulty_fail_write(c.write + 2); }, DB_WRITEFAIL, 1608},
        {"leaf: split buffer", false, false,
         [](const faulty_fs_counts &c) { faulty_fail_alloc(c.alloc + 1); }, DB_FAIL, 1602},
        {"leaf: seek new block", false, false,
         [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 1); }, DB_FAIL, 1605},
        {"leaf: write new block", false, true,
         [](const faulty_fs_counts &c) { faulty_fail_write(c.write + 1); }, DB_WRITEFAIL, 1606},
        {"leaf: seek old block", false, true,
         [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 2); }, DB_FAIL, 1607},
        {"leaf: write old block", false, true,
         [](const faulty_fs_counts &c) { faulty_fail_write(c.write + 2); }, DB_WRITEFAIL, 1608},
    };
    for (const split_fault &c : cases) {
        SCOPED_TRACE(c.what);
        open_empty();
        pair_list want;
        // Keys 10, 20, ...: 25 in the root leaf, or a root split and a full first leaf.
        int count = c.root ? 25 : 38;
        for (int i = 1; i <= count; ++i) {
            // In the leaf case the first 26 keys, 10 to 260, split into 10 to 130 and 140 to 260.
            // The other twelve, 15 to 125, then fill the first leaf to 13 + 12 = 25.
            long n = c.root ? 10 * i : i <= 26 ? 10 * i : 10 * (i - 26) + 5;
            add(key12(n), i);
            want.emplace_back(key12(n), i);
        }
        // The leaf case adds its second run below keys already present, so want is not in order
        // yet.
        std::sort(want.begin(), want.end());
        ASSERT_EQ(ndx_close(h), DB_OK);
        faulty_fs_scope faults;
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        // 251 goes behind the last key of the root leaf. 129 falls between 125 and 130 at the end
        // of the full first leaf, so it ends up in the new block. Key 1 goes first and stays in
        // the old one.
        std::string k = c.at_end ? key12(c.root ? 251 : 129) : key12(1);
        std::int32_t r;
        ASSERT_NE(ndx_find(h, bytes(k), k.size(), &r),
                  DB_FAIL); // route in the path: no reads below
        // Must follow the find: the seeks and reads that load the route would otherwise use up the
        // numbers the fault is counted from.
        c.fault(faulty_counts());
        EXPECT_EQ(ndx_add(h, bytes(k), k.size(), 99), c.result);
        EXPECT_EQ(db_error, c.code);
        // The failed add must not leave the handle in a state that makes the close fail as well.
        EXPECT_EQ(ndx_close(h), DB_OK);
        faulty_fs_remove();
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        // The new key must be absent and every earlier one present, even where the new blocks had
        // already reached the disk: nothing the header leads to points at them yet.
        EXPECT_EQ(scan(), want);
        // The engine goes on: the same add now works.
        add(k, 99);
        ASSERT_EQ(ndx_close(h), DB_OK);
        ndxcheck(path);
    }
}

// A branch under the root splits; the greatest key below its new half is read from a
// block outside the path (kpb 4, 4-byte keys):
//   1: [2 "0016" | 3]   2: [4 "0004" | 5 "0008" | 6 "0012" | 7]   3: [8 "0018" | 9]
//   leaves 4..9: 0001-0004, 0005-0008, 0009-0012, 0013-0016, 0017-0018, 0019-0020
TEST_F(NdxAdd, BranchSplitReadsGreatestKeyOutsideThePath) {
    ndx_layout small{4, 4, 0, 12};
    // Each leaf item has child 0 and a record number equal to its key's number.
    auto leaf = [](int from, int to) {
        ndx_block_def b;
        for (int i = from; i <= to; ++i)
            b.items.push_back({0, static_cast<std::uint32_t>(i), ndx_num_key(i, 4)});
        return b;
    };
    // Blocks are numbered from 1 in list order, and the root is block 1. Adding "0000" splits leaf
    // 4, which gives the full block 2 a fifth item and splits it too. Its new half ends with leaf
    // 7, which is not on the route 1, 2, 4.
    std::string image =
        ndx_image(small, 1,
                  {{{{2, 0, "0016"}, {3, 0, ""}}},
                   {{{4, 0, "0004"}, {5, 0, "0008"}, {6, 0, "0012"}, {7, 0, "0016"}}},
                   {{{8, 0, "0018"}, {9, 0, ""}}},
                   leaf(1, 4),
                   leaf(5, 8),
                   leaf(9, 12),
                   leaf(13, 16),
                   leaf(17, 18),
                   leaf(19, 20)});
    struct read_fault {
        const char *what;
        void (*fault)(const faulty_fs_counts &c);
        int result;
        std::uint16_t code;
    } cases[] = {
        {"seek", [](const faulty_fs_counts &c) { faulty_fail_seek(c.seek + 2); }, DB_FAIL, 1631},
        {"read", [](const faulty_fs_counts &c) { faulty_fail_read(c.read + 1); }, DB_FAIL, 1632},
        {"short read", [](const faulty_fs_counts &c) { faulty_short_read(c.read + 1, 100); },
         DB_FAIL, 1632},
        {"no fault", [](const faulty_fs_counts &) {}, DB_OK, 0},
    };
    for (const read_fault &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, image);
        faulty_fs_scope faults;
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        std::int32_t r;
        // Loads the route, so the first read after it is the one for the block outside the path.
        ASSERT_EQ(ndx_find(h, bytes("0000"), 4, &r), DB_NEAR);
        c.fault(faulty_counts());
        // Clears the code left by an earlier case, since the run without a fault expects 0.
        db_error = 0;
        EXPECT_EQ(ndx_add(h, bytes("0000"), 4, 21), c.result);
        EXPECT_EQ(db_error, c.code);
        ASSERT_EQ(ndx_close(h), DB_OK);
        faulty_fs_remove();
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        pair_list got = scan();
        // The 20 keys of the image, plus the new one when the add succeeded.
        ASSERT_EQ(got.size(), c.result == DB_OK ? 21u : 20u);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        if (c.result == DB_OK) {
            EXPECT_EQ(got.front(), (std::pair<std::string, std::int32_t>{"0000", 21}));
            std::string f = read_file(path);
            ndx_block_view root = ndx_block_at(f, 1, small);
            // Block 2 became two branches, and block 3 is still the last child.
            ASSERT_EQ(root.items.size(), 3u);
            EXPECT_EQ(root.items[0].key, "0008");
            EXPECT_EQ(root.items[1].key, "0016") << "greatest key below the new branch";
            // The image gives the branch items record number 0, so 16 can only have been read from
            // leaf 7.
            EXPECT_EQ(root.items[1].recno, 16u);
        }
        ASSERT_EQ(ndx_close(h), DB_OK);
    }
}

// A route of 32 levels, every block on it full: the root cannot split once more.
TEST_F(NdxAdd, TreeOfThirtyTwoLevelsDoesNotGrow) {
    ndx_layout small{4, 4, 0, 12};
    std::vector<ndx_block_def> blocks;
    // One shared leaf that fills the first three items of each branch. The add never goes there,
    // because "0008" is greater than "0003" and follows the last child each time.
    const std::uint32_t dummy = 33;
    // Blocks 1 to 31 form a chain in which each one's last child is the next block. Four items
    // fill a block in this layout, so none can take another.
    for (std::uint32_t b = 1; b <= 31; ++b)
        blocks.push_back(
            {{{dummy, 0, "0001"}, {dummy, 0, "0002"}, {dummy, 0, "0003"}, {b + 1, 0, ""}}});
    blocks.push_back({{{0, 4, "0004"}, {0, 5, "0005"}, {0, 6, "0006"}, {0, 7, "0007"}}});
    blocks.push_back({{{0, 1, "0001"}}});
    write_file(path, ndx_image(small, 1, blocks));
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    // The full leaf, block 32, would have to split, and the split would run up through all 31
    // branches to the root, which would need a 33rd level.
    EXPECT_EQ(ndx_add(h, bytes("0008"), 4, 8), DB_FAIL);
    EXPECT_EQ(db_error, 1610);
    EXPECT_EQ(h->deepest, -1);
    // The refused add must leave the old root in place, and the close must still succeed.
    EXPECT_EQ(h->root, 1u);
    EXPECT_EQ(ndx_close(h), DB_OK);
}

} // namespace

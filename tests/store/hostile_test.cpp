// Crafted files that once hung or fooled the store: an index whose blocks are shared by
// several parents or lead back up the tree, child pointers outside the file, database
// headers that count records the file does not hold. Each ends at once with its own code.
#include "store/store.h"
#include "support/calfiles.h"
#include "support/dbf_bytes.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const ndx_layout calendar;

ndx_block_def leaf_of(int first, int n) {
    ndx_block_def b;
    for (int i = first; i < first + n; ++i)
        b.items.push_back({0, static_cast<std::uint32_t>(i), ndx_num_key(i, 12)});
    return b;
}

// A branch whose 25 items all lead to block child.
ndx_block_def all_to(std::uint32_t child, const std::string &key) {
    ndx_block_def b;
    for (int i = 0; i < 25; ++i)
        b.items.push_back({child, 1, i < 24 ? key : ""});
    return b;
}

// Eight levels of branches, each of whose 25 items leads to the one below, over one leaf:
// 5 KB that a walk once took 25^8 descents to read.
std::string shared_levels() {
    std::vector<ndx_block_def> blocks;
    for (std::uint32_t b = 1; b <= 8; ++b)
        blocks.push_back(all_to(b + 1, ndx_num_key(5, 12)));
    blocks.push_back(leaf_of(1, 5));
    return ndx_image(calendar, 1, blocks);
}

TEST(Hostile, CraftedIndexesEndWithTheirOwnCode) {
    struct index_case {
        const char *what;
        std::string image;
        int find_result;
        std::uint16_t find_code;
        int walk_result;
        std::uint16_t walk_code;
        int walk_keys; // keys given out before the walk stops
    } cases[] = {
        {"one leaf under every item of the root",
         ndx_image(calendar, 1, {all_to(2, ndx_num_key(5, 12)), leaf_of(1, 5)}), DB_OK, 0, DB_FAIL,
         2711, 5},
        {"eight levels sharing one block", shared_levels(), DB_OK, 0, DB_FAIL, 2711, 5},
        {"the root's last pointer leads back to the root",
         ndx_image(calendar, 1, {{{{2, 3, ndx_num_key(3, 12)}, {1, 0, ""}}}, leaf_of(1, 3)}), DB_OK,
         0, DB_FAIL, 2709, 3},
        {"two branches leading to each other",
         ndx_image(calendar, 1,
                   {{{{2, 1, ndx_num_key(5, 12)}, {2, 0, ""}}},
                    {{{1, 1, ndx_num_key(5, 12)}, {1, 0, ""}}}}),
         DB_FAIL, 2710, DB_FAIL, 2710, 0},
        {"a child past the block count",
         ndx_image(calendar, 1, {{{{2, 3, ndx_num_key(3, 12)}, {7, 0, ""}}}, leaf_of(1, 3)}), DB_OK,
         0, DB_FAIL, 2708, 3},
    };
    temp_dir dir;
    const std::string path = dir.file("h.ndx");
    const std::string one = ndx_num_key(1, 12);
    for (const index_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.image);
        ndx_file *h = nullptr;
        ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
        std::int32_t recno = 0;
        db_error = 0;
        EXPECT_EQ(
            ndx_find(h, reinterpret_cast<const std::uint8_t *>(one.data()), one.size(), &recno),
            c.find_result);
        EXPECT_EQ(db_error, c.find_code);
        std::uint8_t key[NDX_MAX_KEY];
        ndx_rewind(h);
        int r, keys = 0;
        while ((r = ndx_next(h, key, sizeof key, &recno)) == DB_OK && keys <= 1000)
            ++keys;
        EXPECT_EQ(r, c.walk_result);
        EXPECT_EQ(db_error, c.walk_code);
        EXPECT_EQ(keys, c.walk_keys);
        EXPECT_EQ(ndx_close(h), DB_OK);
    }
}

TEST(Hostile, IndexCountingBlocksItLacksIsRefused) {
    temp_dir dir;
    const std::string path = dir.file("h.ndx");
    std::string image = ndx_image(calendar, 1, {leaf_of(1, 3)}, 0x7FFFFFFF);
    write_file(path, image);
    ndx_file *h = nullptr;
    EXPECT_EQ(ndx_open(path.c_str(), &h), DB_FAIL);
    EXPECT_EQ(db_error, 1407);
    image = ndx_image(calendar, 1, {leaf_of(1, 3)}, 3); // the file holds two blocks
    write_file(path, image);
    EXPECT_EQ(ndx_open(path.c_str(), &h), DB_FAIL);
    EXPECT_EQ(db_error, 1407);
    write_file(path, image + std::string(512, '\0'));
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    EXPECT_EQ(ndx_close(h), DB_OK);
}

TEST(Hostile, DatabaseCountingRecordsItLacksIsRefused) {
    std::vector<std::string> recs;
    for (int i = 1; i <= 3; ++i)
        recs.push_back(dbf_live(i));
    std::string cut = cal_dbf_image(recs);
    cut.resize(cut.size() - 30);
    struct dbf_case {
        const char *what;
        std::string image;
        int result;
        std::uint16_t code;
    } cases[] = {
        {"the last record cut short", cut, DB_BADFILE, 206},
        {"two records more than present", cal_dbf_image(recs, 5), DB_BADFILE, 206},
        {"the largest count", cal_dbf_image(recs, 0x7FFFFFFF), DB_BADFILE, 206},
        {"a count past the record numbers", cal_dbf_image(recs, 0x80000000L), DB_BADFILE, 205},
        {"as many as present", cal_dbf_image(recs), DB_OK, 0},
    };
    temp_dir dir;
    const std::string path = dir.file("h.dbf");
    for (const dbf_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.image);
        dbf_file *h = nullptr;
        db_error = 0;
        EXPECT_EQ(dbf_open(path.c_str(), &h), c.result);
        EXPECT_EQ(db_error, c.code);
        if (h) {
            EXPECT_EQ(dbf_close(h), DB_OK);
        }
        EXPECT_EQ(read_file(path), c.image);
    }
}

} // namespace

// Crafted files that once hung or fooled the store: an index whose blocks are shared by
// several parents or lead back up the tree, child pointers outside the file, database
// headers that count records the file does not hold, pairs of another layout than the
// calendar's. Each ends at once with its own code.
#include "store/store.h"
#include "support/calfiles.h"
#include "support/dbf_bytes.h"
#include "support/ndx_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The layout these images are built with unless a test needs another: its keys are 12 bytes, the
// length the layout check below names as the right one.
const ndx_layout calendar;

// Items are child, record, key. Child 0 marks them as leaf items, and leaf_of(1, 5) gives records
// 1 to 5 under the number keys 1 to 5.
ndx_block_def leaf_of(int first, int n) {
    ndx_block_def b;
    for (int i = first; i < first + n; ++i)
        b.items.push_back({0, static_cast<std::uint32_t>(i), ndx_num_key(i, 12)});
    return b;
}

// A branch whose 25 items all lead to block child.
ndx_block_def all_to(std::uint32_t child, const std::string &key) {
    ndx_block_def b;
    // The first 24 items carry the key, the 25th only its pointer with an empty key, as the last
    // pointer of the other branches here does. A key above the given one has that pointer to
    // follow.
    for (int i = 0; i < 25; ++i)
        b.items.push_back({child, 1, i < 24 ? key : ""});
    return b;
}

// Eight levels of branches, each of whose 25 items leads to the one below, over one leaf:
// 5 KB that a walk once took 25^8 descents to read.
std::string shared_levels() {
    std::vector<ndx_block_def> blocks;
    // Blocks are numbered from 1 in the order they are pushed, so block b leads to b + 1 and block
    // 8 to block 9. The leaf must therefore be pushed last. With the header that makes ten blocks
    // of 512 bytes.
    for (std::uint32_t b = 1; b <= 8; ++b)
        blocks.push_back(all_to(b + 1, ndx_num_key(5, 12)));
    blocks.push_back(leaf_of(1, 5));
    return ndx_image(calendar, 1, blocks);
}

// A find goes down one path and a walk goes down them all, so an index can pass the first and fail
// the second. Key 1 lies at the left of four of the five images and is found there; only the two
// branches leading to each other leave the find no leaf to end in. The walk gives out the keys of
// the first leaf, then must stop at the bad pointer with the code of its kind: 2711 for a block
// met again, 2709 and 2710 for ways back up, 2708 for a child outside the file.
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
        // Cleared because the finds that succeed are expected to leave 0 here, not the code of the
        // case before.
        db_error = 0;
        EXPECT_EQ(
            ndx_find(h, reinterpret_cast<const std::uint8_t *>(one.data()), one.size(), &recno),
            c.find_result);
        EXPECT_EQ(db_error, c.find_code);
        std::uint8_t key[NDX_MAX_KEY];
        // The find has left the index standing on a key; the walk must begin at the first one for
        // its count of keys to hold.
        ndx_rewind(h);
        int r, keys = 0;
        // The bound ends the loop should the walk go round in circles: r is then still DB_OK and
        // the comparison below fails instead of the test hanging.
        while ((r = ndx_next(h, key, sizeof key, &recno)) == DB_OK && keys <= 1000)
            ++keys;
        EXPECT_EQ(r, c.walk_result);
        EXPECT_EQ(db_error, c.walk_code);
        EXPECT_EQ(keys, c.walk_keys);
        // A walk that failed must still leave a handle that closes normally.
        EXPECT_EQ(ndx_close(h), DB_OK);
    }
}

// The last argument of ndx_image sets the block count in the header apart from the blocks really
// written. The open must compare that count with the size of the file, before any block is asked
// for.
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
    // With 512 bytes more the same header is right: three blocks counted, three present. The added
    // block is blank and no item leads to it, and the open does not mind.
    write_file(path, image + std::string(512, '\0'));
    ASSERT_EQ(ndx_open(path.c_str(), &h), DB_OK);
    EXPECT_EQ(ndx_close(h), DB_OK);
}

TEST(Hostile, DatabaseCountingRecordsItLacksIsRefused) {
    std::vector<std::string> recs;
    for (int i = 1; i <= 3; ++i)
        recs.push_back(dbf_live(i));
    std::string cut = cal_dbf_image(recs);
    // Takes off the end-of-file mark and 29 bytes of record 3, which leaves 44 of its 73 bytes
    // while the header still counts three records.
    cut.resize(cut.size() - 30);
    // The count is held against two limits: 0x7FFFFFFF is still a record number but more than the
    // file holds, code 206, while 0x80000000 does not fit a signed 32-bit record number at all,
    // code 205.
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
        // A refused open gives no handle, so there is something to close only in the last case.
        if (h) {
            EXPECT_EQ(dbf_close(h), DB_OK);
        }
        // Neither a refused open nor an open and close without changes may write to the file, not
        // even to put its count right.
        EXPECT_EQ(read_file(path), c.image);
    }
}

// Bytes behind the last record that do not begin as a record does (behind the
// end-of-file mark, or without it) are no records: never counted, reported apart.
TEST(Hostile, BytesAfterTheLastRecordAreNoRecords) {
    const std::string garbage(2 * 73, 'x'); // the size of two records
    const std::string counted = cal_dbf_image({dbf_live(1), dbf_live(2), dbf_live(3)});
    // Without its last byte, the end-of-file mark, the image ends right behind record 3, where a
    // record 4 would begin.
    const std::string unmarked = counted.substr(0, counted.size() - 1);
    struct tail_case {
        const char *what;
        std::string cal;
        // What the check should report: trailing bytes do not begin as a record, torn bytes do but
        // stop short. The two garbage records give 2 * 73 = 146 trailing; the first 30 bytes of
        // record 4 give 30 torn.
        std::int64_t trailing, torn;
    } cases[] = {
        {"behind the end-of-file mark", counted + garbage, 146, 0},
        {"where the mark would be", unmarked + garbage, 146, 0},
        {"a record cut short instead", unmarked + dbf_live(4).substr(0, 30), 0, 30},
    };
    temp_dir dir;
    const std::string cal = dir.file("t.cal"), loc = dir.file("t.loc"), lck = dir.file("t.lck");
    for (const tail_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(cal, c.cal);
        write_file(loc, ndx_image(calendar, 1, {leaf_of(1, 3)}));
        std::int32_t holder = 0;
        db_recovery rec;
        // The recovery runs under the lock, as at a real start, and the lock is given back before
        // the check reads the pair.
        ASSERT_EQ(db_lock(lck.c_str(), &holder), DB_OK);
        ASSERT_EQ(db_recover(cal.c_str(), loc.c_str(), nullptr, false, &rec), DB_OK);
        db_unlock();
        EXPECT_EQ(rec.restored, 0);
        EXPECT_EQ(read_file(cal), c.cal) << "the start takes nothing as records";
        db_check_report r;
        ASSERT_EQ(db_check(cal.c_str(), loc.c_str(), &r), DB_OK);
        EXPECT_EQ(r.records, 3);
        EXPECT_EQ(r.trailing_bytes, c.trailing);
        EXPECT_EQ(r.torn_bytes, c.torn);
        // Leftover bytes of either kind are enough to keep the report from being clean, though the
        // three records are counted as they should be.
        EXPECT_FALSE(db_check_clean(&r));
    }
}

// ---- Pairs of another layout: refused by the layout check, and by every call that
// would copy through a buffer of the calendar's sizes ----

// A database header with these fields (name, type, width) and n records of blanks.
std::string dbf_with(const std::vector<pair_field> &fields, int n) {
    std::string b(32, '\0');
    b[0] = 0x03;
    // Starts at 1 for the deletion mark in front of the fields: the calendar's 72 data bytes make
    // a record of 73.
    int record = 1;
    for (const pair_field &f : fields)
        record += f.width;
    // The 1 is the closing 0x0D byte added after the field descriptors. Six fields give 32 + 192 +
    // 1 = 225.
    int header = 32 + 32 * static_cast<int>(fields.size()) + 1;
    // Only the low byte of the count is set, so n must stay below 256.
    b[4] = static_cast<char>(n);
    b[8] = static_cast<char>(header & 0xFF);
    b[9] = static_cast<char>(header >> 8);
    // Both lengths are stored low byte first: a record of 273 bytes becomes 17 and 1.
    b[10] = static_cast<char>(record & 0xFF);
    b[11] = static_cast<char>(record >> 8);
    for (const pair_field &f : fields) {
        std::string d(32, '\0');
        // Puts in exactly as many characters as it takes out, so the descriptor stays 32 bytes
        // long and the rest of the name field stays zero.
        d.replace(0, std::strlen(f.name), f.name);
        d[11] = f.type;
        d[16] = static_cast<char>(f.width);
        b += d;
    }
    b += '\x0D';
    for (int i = 0; i < n; ++i)
        b += std::string(static_cast<std::size_t>(record), ' ');
    return b + '\x1A';
}

std::vector<pair_field> calendar_fields() {
    return {cal_fields, cal_fields + CAL_FIELDS};
}

// An index image of one leaf holding one key per record, with this key expression.
std::string ndx_with(const ndx_layout &l, const std::string &expression, int n) {
    ndx_block_def leaf;
    for (int i = 1; i <= n; ++i)
        leaf.items.push_back({0, static_cast<std::uint32_t>(i), std::string(l.key_length, ' ')});
    std::string image = ndx_image(l, 1, {leaf});
    // The zero byte goes in with the expression, so nothing ndx_image wrote there can be read as
    // its tail. As many bytes go as come, and the blocks behind stay where they are.
    image.replace(24, expression.size() + 1, expression + '\0');
    return image;
}

TEST(Hostile, ForeignLayoutsAreRefusedWithTheirOwnCode) {
    std::vector<pair_field> wide = calendar_fields(), extra = calendar_fields(),
                            renamed = calendar_fields(), numeric = calendar_fields();
    // Field 3 is TEXT. Its 200 bytes more make the record 273 bytes, too long for the 72-byte
    // buffer; the renamed and retyped fields below keep their widths, so their records can still
    // be read.
    wide[3].width = 240;
    extra.push_back({"NOTE", 'C', 2});
    renamed[3].name = "TXT";
    numeric[1].type = 'N';
    const ndx_layout key12;
    ndx_layout key16, key100, numkey;
    key16.key_length = 16;
    key16.keys_per_block = 21;
    // An item is its key and two 4-byte numbers, child and record: 16 + 8 = 24 here and 100 + 8 =
    // 108 below. 21 items of 24 take 504 bytes, 4 of 108 take 432, both within a block of 512.
    key16.item_size = 24;
    key100.key_length = 100;
    key100.keys_per_block = 4;
    key100.item_size = 108;
    numkey.key_length = 12;
    // Only the type differs. The layout check must refuse it, yet a 12-byte key buffer still fits
    // and the key calls go through.
    numkey.key_type = 1;
    // The layout check and the buffer checks are separate: result, code and why belong to the
    // first, read_code and key_code to the calls made after it. In the longer key case expression
    // and length are both wrong, and the expression is the one reported.
    struct layout_case {
        const char *what;
        std::string cal, loc;
        int result;
        std::uint16_t code;
        const char *why;
        std::uint16_t read_code; // dbf_read into 72 bytes: 0 when it fits
        std::uint16_t key_code;  // ndx_find with a 12-byte key: 0 when it fits
    } cases[] = {
        {"the calendar's own", dbf_with(calendar_fields(), 3), ndx_with(key12, "DATE+BEGIN", 3),
         DB_OK, 0, "", 0, 0},
        {"a wider TEXT field", dbf_with(wide, 3), ndx_with(key12, "DATE+BEGIN", 3), DB_BADFILE,
         3451, "TEXT 240 wide, not 40; records 273 bytes, not 73", 404, 0},
        {"an extra field", dbf_with(extra, 3), ndx_with(key12, "DATE+BEGIN", 3), DB_BADFILE, 3450,
         "7 fields, not 6", 404, 0},
        {"a field of another name", dbf_with(renamed, 3), ndx_with(key12, "DATE+BEGIN", 3),
         DB_BADFILE, 3450, "field 4 is TXT, not TEXT", 0, 0},
        {"a field of another type", dbf_with(numeric, 3), ndx_with(key12, "DATE+BEGIN", 3),
         DB_BADFILE, 3450, "BEGIN of type N, not C", 0, 0},
        {"a longer key", dbf_with(calendar_fields(), 3), ndx_with(key16, "DATE+BEGIN+END", 3),
         DB_BADFILE, 3452, "index key DATE+BEGIN+END, not DATE+BEGIN", 0, 2604},
        {"key length 100", dbf_with(calendar_fields(), 3), ndx_with(key100, "DATE+BEGIN", 3),
         DB_BADFILE, 3453, "index key 100 bytes, not 12", 0, 2604},
        {"a numeric key", dbf_with(calendar_fields(), 3), ndx_with(numkey, "DATE+BEGIN", 3),
         DB_BADFILE, 3454, "index key numeric, not character", 0, 0},
        {"a zeroed index", dbf_with(calendar_fields(), 3), std::string(1024, '\0'), DB_FAIL, 3456,
         "index header empty", 0, 0},
    };
    temp_dir dir;
    const std::string cal = dir.file("f.cal"), loc = dir.file("f.loc");
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(cal, c.cal);
        write_file(loc, c.loc);
        char why[128];
        db_error = 0;
        EXPECT_EQ(db_check_layout(cal.c_str(), loc.c_str(), &cal_layout, why, sizeof why),
                  c.result);
        EXPECT_EQ(db_error, c.code);
        EXPECT_STREQ(why, c.why);

        // A caller that opened the pair anyway, with the calendar's buffers, gets refusals.
        dbf_file *d = nullptr;
        ndx_file *x = nullptr;
        // Opening accepts a foreign record layout; it is the calls taking a buffer that must
        // refuse it.
        ASSERT_EQ(dbf_open(cal.c_str(), &d), DB_OK);
        std::uint8_t data[CAL_DATA_LEN], key[CAL_KEY_LEN], del = 0;
        std::memset(data, ' ', sizeof data);
        std::memset(key, ' ', sizeof key);
        int want_read = c.read_code ? DB_FAIL : DB_OK;
        db_error = 0;
        EXPECT_EQ(dbf_read(d, 1, data, sizeof data, &del), want_read);
        EXPECT_EQ(db_error, c.read_code);
        EXPECT_EQ(dbf_write(d, 1, data, sizeof data), c.read_code ? DB_FAIL : DB_OK);
        // The pair holds three records, so 4 is the next number. Where the append is accepted, the
        // ndx_add below enters a key for this same record.
        EXPECT_EQ(dbf_append(d, 4, data, sizeof data), c.read_code ? DB_FAIL : DB_OK);
        EXPECT_EQ(dbf_close(d), DB_OK);
        // Compared only after refusals, because the accepted write and append have changed the
        // file.
        if (c.read_code != 0) {
            EXPECT_EQ(read_file(cal), c.cal) << "refused calls write nothing";
        }
        // Only the zeroed index has DB_FAIL as its result; it has no layout to open with, so the
        // index calls are left out.
        if (c.result == DB_FAIL)
            continue;
        ASSERT_EQ(ndx_open(loc.c_str(), &x), DB_OK);
        std::int32_t recno = 0;
        int want_key = c.key_code ? DB_FAIL : DB_OK;
        db_error = 0;
        // The key is all blanks, and so are the keys ndx_with writes, so the find succeeds
        // wherever the lengths agree.
        EXPECT_EQ(ndx_find(x, key, sizeof key, &recno), want_key);
        EXPECT_EQ(db_error, c.key_code);
        ndx_rewind(x);
        EXPECT_EQ(ndx_next(x, key, sizeof key, &recno), want_key);
        EXPECT_EQ(ndx_add(x, key, sizeof key, 4), want_key);
        EXPECT_EQ(ndx_close(x), DB_OK);
        if (c.key_code != 0) {
            EXPECT_EQ(read_file(loc), c.loc) << "refused calls write nothing";
        }
    }
}

} // namespace

// Index files for store tests: builds .ndx images block by block (so that tests can lay
// out any tree, damaged ones too), reads blocks back, and records where writes land.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ndx_item_def {
    std::uint32_t child;
    std::uint32_t recno;
    std::string key; // padded with zero bytes to the key length
};

// A tree block. A branch lists its last pointer as its last item; the file count is the
// number of items for a leaf, one less for a branch.
struct ndx_block_def {
    std::vector<ndx_item_def> items;
};

struct ndx_layout {
    unsigned key_length = 12;
    unsigned keys_per_block = 25;
    unsigned key_type = 0;
    unsigned item_size = 20;
};

// The 512-byte header: root, block count, sizes, key expression "KEY".
std::string ndx_header(const ndx_layout &l, std::uint32_t root, std::uint32_t blocks);
// A whole file: header and blocks 1..n; block count n + 1 unless given.
std::string ndx_image(const ndx_layout &l, std::uint32_t root,
                      const std::vector<ndx_block_def> &blocks, long count = -1);
// An empty index: root leaf 1 with no key, two blocks.
std::string ndx_empty(const ndx_layout &l);

struct ndx_block_view {
    std::uint32_t count; // as stored
    bool branch;
    std::vector<ndx_item_def> items; // a branch's last pointer included
};
ndx_block_view ndx_block_at(const std::string &file, std::uint32_t b, const ndx_layout &l);
std::uint32_t ndx_u32(const std::string &file, std::size_t at);

// A key of width characters: n in decimal, zero-filled on the left.
std::string ndx_num_key(long n, int width);

// Closes every index slot a test left open.
void ndx_close_all();

// Records the file offset and size of every write made through fs_ops (over the table
// in force when installed); removal puts that table back.
struct ndx_write_rec {
    std::int64_t offset;
    long size;
};
void ndx_write_log_install();
void ndx_write_log_remove();
const std::vector<ndx_write_rec> &ndx_write_log();

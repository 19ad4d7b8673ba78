// Internals shared by the index reader (ndx.cpp) and key insertion (ndx_add.cpp):
// item layout, the block path operations and the scratch items of insertion.
// Tree block: OFFSET 0 SIZE 4 count, then items of item_size bytes;
// item: 0/4 child block (0 in a leaf), 4/4 record number, 8/key_length key, zero pad.
#pragma once

#include "store/store.h"

// Relations of ndx_compare: the item's key against the search key.
constexpr int NDX_SMALLER = -1;
constexpr int NDX_EQUAL = 0;
constexpr int NDX_GREATER = 1;

// Where ndx_slot puts a new item.
constexpr int NDX_BEFORE = 0; // in front of the item at the place
constexpr int NDX_SAME = 1;   // key and record number are already there
constexpr int NDX_AFTER = 2;  // behind every compared item

// What ndx_insert_into reports to the level above.
constexpr int NDX_NOTHING = 0;
constexpr int NDX_CHANGED = 1;  // the block's greatest item changed: split_item
constexpr int NDX_PROMOTED = 2; // ... and a split made a new block: promote_item too

// Index handle test: DB_OK, or DB_FAIL with 1590.
int ndx_check(const ndx_file *h);

// Item i (from 1) of a block image; item count in memory (a branch counts its last pointer).
inline std::uint8_t *ndx_item(const ndx_file *h, std::uint8_t *blk, int i) {
    return blk + 4 + (i - 1) * h->item_size;
}
inline int ndx_items(const std::uint8_t *blk) {
    return static_cast<int>(get_u32(blk));
}
inline bool ndx_is_branch(const std::uint8_t *blk) {
    return get_u32(blk) != 0 && get_u32(blk + 4) != 0;
}

int ndx_compare(const ndx_file *h, const std::uint8_t *item_key, const std::uint8_t *key);

// Makes the current level hold block b (codes 27xx); a block that is not a usable tree
// block gives 2706, a level beyond the path 2707, a block past the block count 2708.
int ndx_load_block(ndx_file *h, std::uint32_t b);
// Writes one in-memory block image at b x 512 with its file count.
int ndx_write_image(ndx_file *h, std::uint8_t *img, std::uint32_t b, int seek_code, int write_code);
// Checks the item count of a block image just read (in-memory count already raised).
bool ndx_count_ok(const ndx_file *h, const std::uint8_t *img);
int ndx_flush(ndx_file *h);
void ndx_drop_path(ndx_file *h);
int ndx_first_below(ndx_file *h, std::uint32_t b, int top, int leaf, std::uint8_t *key,
                    std::int32_t *recno);

int ndx_insert_into(ndx_file *h, std::uint32_t b, const std::uint8_t *item, int *report);
int ndx_slot(ndx_file *h, const std::uint8_t *item, int *place, int *relation);
int ndx_subtree_last(ndx_file *h, const std::uint8_t *item, int level, std::uint8_t *out);

// Scratch of key insertion, shared by all indexes (one ndx_add at a time).
extern std::uint8_t split_item[NDX_MAX_ITEM];   // new content of the parent's item
extern std::uint8_t promote_item[NDX_MAX_ITEM]; // new parent item for a split's new block
extern bool split_right;                        // the new item went into the new block
extern std::uint8_t ndx_scratch[NDX_BLOCK];     // a block read outside the path

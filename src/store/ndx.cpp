// The index file: a B+ tree of 512-byte blocks in the dBASE III NDX layout. Each open
// index keeps one block per tree level (its path) in memory; this file opens and
// closes, finds, steps and reads keys, and holds dbf_read_next. Insertion is in
// ndx_add.cpp.
#include "platform/fileops.h"
#include "store/ndx_int.h"
#include "store/store_int.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Header block:
//   OFFSET  SIZE  CONTENT
//      0      4   root block number
//      4      4   number of blocks (the next block to append)
//      8      4   reserved (not touched)
//     12      2   key length
//     14      2   keys per block
//     16      2   key type: 0 character, 1 numeric
//     18      2   item size (8 + key length, padded)
//     20    492   flags and key expression (not touched)

namespace {

std::uint16_t get_u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

double get_double(const std::uint8_t *p) {
    std::uint64_t v =
        static_cast<std::uint64_t>(get_u32(p)) | static_cast<std::uint64_t>(get_u32(p + 4)) << 32;
    return std::bit_cast<double>(v);
}

// The header's sizes must fit the engine's buffers and make a usable tree: at least
// four items per block so that a split branch keeps a key on each side.
bool header_usable(unsigned key_length, unsigned kpb, unsigned item_size, bool numeric,
                   std::uint32_t root, std::uint32_t blocks) {
    if (key_length == 0 || key_length > NDX_MAX_KEY || (numeric && key_length < 8))
        return false;
    if (item_size > NDX_MAX_ITEM || item_size < 8 + key_length)
        return false;
    if (kpb < 4 || 4 + kpb * item_size > NDX_BLOCK)
        return false;
    return root >= 1 && root < blocks;
}

void out_item(const ndx_file *h, std::uint8_t *it, std::uint8_t *key, std::int32_t *recno) {
    if (key)
        std::memcpy(key, it + 8, h->key_length);
    if (recno)
        *recno = static_cast<std::int32_t>(get_u32(it + 4));
}

// Rank of a record number among equal keys: 0 counts as greater than every other.
std::int64_t recno_rank(std::int32_t r) {
    return r == 0 ? INT64_MAX : std::int64_t{r};
}

// Gives out a leaf item as the walk's next key. Keys come in strictly ascending order
// of key and record number; one that is not greater than the last means the walk came
// to a block a second time (a block under two parents, or a cycle): 2711.
int emit(ndx_file *h, std::uint8_t *it, std::uint8_t *key, std::int32_t *recno) {
    std::int32_t r = static_cast<std::int32_t>(get_u32(it + 4));
    if (h->has_last) {
        int c = ndx_compare(h, it + 8, h->last_key);
        if (c == NDX_SMALLER || (c == NDX_EQUAL && recno_rank(r) <= recno_rank(h->last_recno)))
            return db_fail(2711, DB_FAIL);
    }
    std::memcpy(h->last_key, it + 8, h->key_length);
    h->last_recno = r;
    h->has_last = true;
    out_item(h, it, key, recno);
    return DB_OK;
}

// Starts a walk: no blocks read yet, no key given out. The file's map is held against
// the file's size first, so that blocks another program cut away are read through the
// table (and found missing) rather than as the zero bytes of the map's last page.
void walk_start(ndx_file *h) {
    h->walk_loads = 0;
    h->has_last = false;
    st_map_check(h->file);
}

// Holds block b at the current level for a walk. A walk reads each block at most once,
// so one that reads more blocks than the file holds is going round in circles (2710);
// a waiting quit request ends it at once (2712).
int walk_load(ndx_file *h, std::uint32_t b) {
    if (db_quit_requested())
        return db_fail(2712, DB_FAIL);
    const path_level &p = h->path[h->current < 0 || h->current >= NDX_MAX_LEVELS ? 0 : h->current];
    if (!(p.loaded && p.block == b) && ++h->walk_loads > h->next_free)
        return db_fail(2710, DB_FAIL);
    return ndx_load_block(h, b);
}

// Moves on from the located level to the next key in key order.
int ndx_step(ndx_file *h, std::uint8_t *key, std::int32_t *recno) {
    int lv = h->located;
    int leaf = h->located;
    for (;;) {
        path_level &p = h->path[lv];
        int n = p.loaded ? ndx_items(p.buffer) : 0;
        if (p.position <= n)
            ++p.position;
        if (p.position <= n) {
            std::uint8_t *it = ndx_item(h, p.buffer, p.position);
            if (ndx_is_branch(p.buffer)) {
                h->current = lv + 1;
                return ndx_first_below(h, get_u32(it), -1, leaf, key, recno);
            }
            int r = emit(h, it, key, recno);
            if (r != DB_OK)
                return r;
            h->located = lv;
            return DB_OK;
        }
        if (lv == 0) {
            h->current = 0;
            h->past_end = true;
            return db_fail(2010, DB_EOF);
        }
        --lv;
    }
}

// After a walk failed: the path is dropped, and changes it held are noted as failed.
int fail_walk(ndx_file *h, int r) {
    if (ndx_dirty(h))
        db_note_failure(h, r);
    ndx_drop_path(h);
    return r;
}

} // namespace

int ndx_check(const ndx_file *h) {
    for (const ndx_file &x : ndx_table)
        if (h == &x && x.in_use)
            return DB_OK;
    return db_fail(1590, DB_FAIL);
}

int ndx_compare(const ndx_file *h, const std::uint8_t *item_key, const std::uint8_t *key) {
    if (h->numeric) {
        double a = get_double(item_key), b = get_double(key);
        return a < b ? NDX_SMALLER : a > b ? NDX_GREATER : NDX_EQUAL;
    }
    int c = std::memcmp(item_key, key, h->key_length);
    return c < 0 ? NDX_SMALLER : c > 0 ? NDX_GREATER : NDX_EQUAL;
}

bool ndx_count_ok(const ndx_file *h, const std::uint8_t *img) {
    return get_u32(img) <= h->keys_per_block;
}

int ndx_write_image(ndx_file *h, std::uint8_t *img, std::uint32_t b, int seek_code,
                    int write_code) {
    bool branch = ndx_is_branch(img);
    if (branch)
        put_u32(img, get_u32(img) - 1);
    int r = jr_write(h->file, static_cast<std::int64_t>(b) * NDX_BLOCK, img, NDX_BLOCK, seek_code,
                     write_code);
    if (branch)
        put_u32(img, get_u32(img) + 1);
    return r;
}

int ndx_load_block(ndx_file *h, std::uint32_t b) {
    if (h->current < 0 || h->current >= NDX_MAX_LEVELS)
        return db_fail(2707, DB_FAIL);
    path_level &p = h->path[h->current];
    if (p.loaded && p.block == b)
        return DB_OK;
    if (p.loaded && p.dirty) {
        int r = ndx_write_image(h, p.buffer, p.block, 2701, 2702);
        if (r != DB_OK)
            return r;
        p.dirty = false;
    }
    if (!p.buffer) {
        p.buffer = static_cast<std::uint8_t *>(mem_alloc(NDX_BLOCK));
        if (!p.buffer)
            return db_fail(2703, DB_FAIL);
    }
    // From here the buffer no longer holds the old block.
    p.loaded = false;
    p.block = 0;
    if (h->current > h->deepest)
        h->deepest = h->current;
    if (b == 0)
        return db_fail(2706, DB_FAIL); // block 0 is the header, never a tree block
    if (b >= h->next_free)
        return db_fail(2708, DB_FAIL); // a child pointer outside the file
    if (fs_ops->seek(h->file, static_cast<std::int64_t>(b) * NDX_BLOCK) != 0)
        return db_fail(2704, DB_FAIL);
    if (jr_read(h->file, static_cast<std::int64_t>(b) * NDX_BLOCK, p.buffer, NDX_BLOCK) !=
        NDX_BLOCK)
        return db_fail(2705, DB_FAIL);
    if (ndx_is_branch(p.buffer))
        put_u32(p.buffer, get_u32(p.buffer) + 1);
    if (!ndx_count_ok(h, p.buffer))
        return db_fail(2706, DB_FAIL);
    p.block = b;
    p.position = 1;
    p.loaded = true;
    p.dirty = false;
    if (h->current == 0) {
        h->rewound = false;
        h->past_end = false;
    }
    return DB_OK;
}

int ndx_flush(ndx_file *h) {
    int result = DB_OK;
    for (int lv = h->deepest; lv >= 0; --lv) {
        path_level &p = h->path[lv];
        if (!p.loaded || !p.dirty)
            continue;
        if (result == DB_OK)
            result = ndx_write_image(h, p.buffer, p.block, 2801, 2802);
        p.dirty = false;
    }
    return result;
}

void ndx_drop_path(ndx_file *h) {
    for (path_level &p : h->path) {
        if (p.buffer)
            mem_free(p.buffer);
        p = path_level{};
    }
    h->deepest = -1;
    h->current = 0;
    h->located = 0;
    h->rewound = true;
    h->past_end = false;
    h->has_last = false;
}

// Descends from block b at the current level to the first key below it. An empty
// block is an empty index only where the descent began (top); deeper it is a fault.
// leaf: the level the walk's leaves lie on (-1 when not known yet); a leaf elsewhere,
// or a branch there, means a child pointer leads back up the tree (2709).
int ndx_first_below(ndx_file *h, std::uint32_t b, int top, int leaf, std::uint8_t *key,
                    std::int32_t *recno) {
    for (;;) {
        int r = walk_load(h, b);
        if (r != DB_OK)
            return r;
        path_level &p = h->path[h->current];
        if (ndx_items(p.buffer) == 0)
            return db_fail(2020, h->current == top ? DB_EMPTY : DB_FAIL);
        p.position = 1;
        std::uint8_t *it = ndx_item(h, p.buffer, 1);
        std::uint32_t child = get_u32(it);
        if (child == 0) {
            if (leaf >= 0 && h->current != leaf)
                return db_fail(2709, DB_FAIL);
            r = emit(h, it, key, recno);
            if (r != DB_OK)
                return r;
            h->rewound = false;
            h->past_end = false;
            h->located = h->current;
            return DB_OK;
        }
        if (leaf >= 0 && h->current >= leaf)
            return db_fail(2709, DB_FAIL);
        ++h->current;
        b = child;
    }
}

int ndx_open(const char *name, ndx_file **handle) {
    ndx_file *h = nullptr;
    for (ndx_file &x : ndx_table)
        if (!x.in_use) {
            h = &x;
            break;
        }
    if (!h)
        return db_fail(1401, DB_FAIL);
    *h = ndx_file{};
    h->in_use = 1;
    h->file = fs_ops->open_rw(name);
    if (h->file < 0) {
        h->in_use = 0;
        return db_fail(1402, DB_FAIL);
    }
    int result = DB_OK;
    std::uint16_t code = 0;
    auto *hdr = static_cast<std::uint8_t *>(mem_alloc(NDX_BLOCK));
    if (!hdr) {
        code = 1403;
        result = DB_FAIL;
    } else if (fs_ops->read(h->file, hdr, NDX_BLOCK) != NDX_BLOCK) {
        code = 1404;
        result = DB_FAIL;
    } else if (hdr[16] != 0 && hdr[16] != 1) {
        code = 1405;
        result = DB_KEYTYPE;
    } else {
        h->root = h->root_at_open = get_u32(hdr);
        h->next_free = h->blocks_at_open = get_u32(hdr + 4);
        h->numeric = hdr[16] == 1;
        unsigned key_length = get_u16(hdr + 12), kpb = get_u16(hdr + 14),
                 item_size = get_u16(hdr + 18);
        std::int64_t size = fs_ops->size(h->file);
        if (!header_usable(key_length, kpb, item_size, h->numeric, h->root, h->next_free)) {
            code = 1406;
            result = DB_FAIL;
        } else if (size < 0 || std::int64_t{h->next_free} * NDX_BLOCK > size + NDX_BLOCK - 1) {
            // A block count past the file's end would put new blocks far behind it.
            code = 1407;
            result = DB_FAIL;
        } else {
            h->key_length = static_cast<std::uint8_t>(key_length);
            h->keys_per_block = static_cast<std::uint8_t>(kpb);
            h->item_size = static_cast<std::uint8_t>(item_size);
        }
    }
    if (hdr)
        mem_free(hdr);
    if (result != DB_OK) {
        fs_ops->close(h->file);
        *h = ndx_file{};
        return db_fail(code, result);
    }
    h->deepest = -1;
    h->current = 0;
    h->located = 0;
    h->rewound = true;
    h->past_end = false;
    st_map_open(h->file);
    *handle = h;
    return DB_OK;
}

int ndx_write_header(ndx_file *h, int code) {
    std::uint8_t head[8];
    put_u32(head, h->root);
    put_u32(head + 4, h->next_free);
    int r = jr_write(h->file, 0, head, 8, code, code, DB_WRITEFAIL);
    if (r != DB_OK)
        return r;
    h->root_at_open = h->root;
    h->blocks_at_open = h->next_free;
    return DB_OK;
}

bool ndx_dirty(const ndx_file *h) {
    for (const path_level &p : h->path)
        if (p.loaded && p.dirty)
            return true;
    return false;
}

void ndx_discard(ndx_file *h) {
    ndx_drop_path(h);
    h->root = h->root_at_open;
    h->next_free = h->blocks_at_open;
    h->failed = 0;
}

int ndx_close(ndx_file *h) {
    if (ndx_check(h) != DB_OK)
        return DB_FAIL;
    int result = ndx_flush(h);
    if (result == DB_OK && (h->root != h->root_at_open || h->next_free != h->blocks_at_open))
        result = ndx_write_header(h, 1503);
    ndx_drop_path(h);
    st_map_close(h->file);
    if (fs_ops->close(h->file) != 0 && result == DB_OK)
        result = db_fail(1504, DB_FAIL);
    *h = ndx_file{};
    return result;
}

int ndx_find(ndx_file *h, const std::uint8_t *key, std::size_t size, std::int32_t *recno) {
    if (ndx_check(h) != DB_OK)
        return DB_FAIL;
    if (size < h->key_length)
        return db_fail(2604, DB_FAIL);
    h->rewound = false;
    h->past_end = false;
    h->current = 0;
    walk_start(h);
    std::uint32_t b = h->root;
    for (;;) {
        int r = walk_load(h, b);
        if (r != DB_OK)
            return fail_walk(h, r);
        path_level &p = h->path[h->current];
        int n = ndx_items(p.buffer);
        if (n == 0) {
            // A block without keys below the root is damage, not an empty index.
            if (h->current == 0)
                return db_fail(2601, DB_EMPTY);
            return fail_walk(h, db_fail(2601, DB_FAIL));
        }
        bool branch = ndx_is_branch(p.buffer);
        int keyed = branch ? n - 1 : n;
        int pos = 1;
        while (pos <= keyed && ndx_compare(h, ndx_item(h, p.buffer, pos) + 8, key) == NDX_SMALLER)
            ++pos;
        p.position = static_cast<std::uint8_t>(pos);
        if (branch) {
            b = get_u32(ndx_item(h, p.buffer, pos));
            ++h->current;
            continue;
        }
        h->located = h->current;
        std::uint8_t found[NDX_MAX_KEY];
        if (pos <= n) {
            emit(h, ndx_item(h, p.buffer, pos), found, recno);
        } else {
            // Every key of this leaf is smaller; a branch key above it may have been
            // greater than its leaf's keys, so the answer can lie in the next leaf.
            p.position = static_cast<std::uint8_t>(n);
            r = ndx_step(h, found, recno);
            if (r == DB_EOF)
                return db_fail(2603, DB_EOF);
            if (r != DB_OK)
                return fail_walk(h, r);
        }
        if (ndx_compare(h, found, key) == NDX_EQUAL)
            return DB_OK;
        return db_fail(2602, DB_NEAR);
    }
}

int ndx_next(ndx_file *h, std::uint8_t *key, std::size_t size, std::int32_t *recno) {
    if (ndx_check(h) != DB_OK)
        return DB_FAIL;
    if (key && size < h->key_length)
        return db_fail(2030, DB_FAIL);
    int r;
    if (h->rewound) {
        h->current = 0;
        walk_start(h);
        r = ndx_first_below(h, h->root, 0, -1, key, recno);
    } else if (h->past_end) {
        return db_fail(2010, DB_EOF);
    } else {
        r = ndx_step(h, key, recno);
    }
    if (r == DB_FAIL || r == DB_WRITEFAIL)
        fail_walk(h, r);
    return r;
}

int ndx_current(ndx_file *h, std::uint8_t *key, std::size_t size, std::int32_t *recno) {
    if (ndx_check(h) != DB_OK)
        return DB_FAIL;
    if (key && size < h->key_length)
        return db_fail(1903, DB_FAIL);
    if (h->rewound)
        return db_fail(1901, DB_NOCUR);
    if (h->past_end)
        return db_fail(1902, DB_EOF);
    path_level &p = h->path[h->located];
    if (!p.loaded || ndx_is_branch(p.buffer) || p.position < 1 || p.position > ndx_items(p.buffer))
        return db_fail(1901, DB_NOCUR);
    out_item(h, ndx_item(h, p.buffer, p.position), key, recno);
    return DB_OK;
}

int ndx_rewind(ndx_file *h) {
    if (ndx_check(h) != DB_OK)
        return DB_FAIL;
    walk_start(h);
    h->current = 0;
    h->rewound = true;
    h->past_end = false;
    return DB_OK;
}

namespace {
// Blocks one level of a prefetch asks for at most (a month holds ~60 leaves at 100,000
// events, ~500 at a million), and the gap in blocks one request may bridge (one 4 KB
// page holds 8).
constexpr int PREFETCH_BLOCKS = 1024;
constexpr std::uint32_t PREFETCH_BLOCK_GAP = 16;
std::uint32_t prefetch_level[2][PREFETCH_BLOCKS];

// Asks for blocks[0, n) (in key order, kept) in a few requests, bridging small gaps.
void ask_for_blocks(const ndx_file *h, const std::uint32_t *blocks, int n) {
    std::uint32_t sorted[PREFETCH_BLOCKS];
    std::copy(blocks, blocks + n, sorted);
    st_prefetch_units(h->file, sorted, n, NDX_BLOCK, PREFETCH_BLOCK_GAP);
}
} // namespace

// A cold walk over a month's keys waits for each leaf in turn, and leaves added in
// random order lie all over the file. Asking for one level's blocks together and then
// reading them for the next level's makes the walk wait once a level instead.
void ndx_prefetch(ndx_file *h, const std::uint8_t *key, std::size_t plen) {
    if (ndx_check(h) != DB_OK || plen > h->key_length || !fs_ops->prefetch)
        return;
    st_map_check(h->file);
    std::uint8_t blk[NDX_BLOCK];
    int cur = 0, n = 1;
    prefetch_level[cur][0] = h->root;
    for (int depth = 0; depth < NDX_MAX_LEVELS && n > 0; ++depth) {
        if (depth > 0)
            ask_for_blocks(h, prefetch_level[cur], n);
        int next = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t b = prefetch_level[cur][i];
            if (b == 0 || b >= h->next_free ||
                fs_ops->seek(h->file, std::int64_t{b} * NDX_BLOCK) != 0 ||
                jr_read(h->file, std::int64_t{b} * NDX_BLOCK, blk, NDX_BLOCK) != NDX_BLOCK)
                return;
            if (!ndx_is_branch(blk))
                return; // the leaves: asked for above
            int keyed = ndx_items(blk);
            if (keyed + 1 > static_cast<int>(h->keys_per_block))
                return;
            int pos = 1;
            while (pos <= keyed && ndx_compare(h, ndx_item(h, blk, pos) + 8, key) == NDX_SMALLER)
                ++pos;
            // Children from the first that may hold the range up to the first whose
            // greatest key lies past it; the last pointer's when the range runs on.
            for (; pos <= keyed + 1 && next < PREFETCH_BLOCKS; ++pos) {
                prefetch_level[1 - cur][next++] = get_u32(ndx_item(h, blk, pos));
                if (pos <= keyed && std::memcmp(ndx_item(h, blk, pos) + 8, key, plen) > 0)
                    break;
            }
            if (pos <= keyed)
                break; // the range ended inside this block
        }
        cur = 1 - cur;
        n = next;
    }
}

int dbf_read_next(dbf_file *d, ndx_file *x, std::uint8_t *data, std::size_t size,
                  std::uint8_t *deleted) {
    bool d_ok = false, x_ok = false;
    for (const dbf_file &f : dbf_table)
        d_ok = d_ok || (d == &f && f.state != 0);
    for (const ndx_file &f : ndx_table)
        x_ok = x_ok || (x == &f && f.in_use != 0);
    if (!d_ok)
        return db_fail(2301, DB_FAIL);
    if (!x_ok)
        return db_fail(2302, DB_FAIL);
    if (size < d->record_length - 1u)
        return db_fail(404, DB_FAIL); // before the index steps on
    std::int32_t recno = 0;
    int r = ndx_next(x, nullptr, 0, &recno);
    if (r != DB_OK)
        return r;
    r = dbf_read(d, recno, data, size, deleted);
    if (r == DB_OK)
        return DB_OK;
    if (r == DB_RANGE)
        return DB_BADREC;
    return r == DB_WRITEFAIL ? DB_WRITEFAIL : DB_FAIL;
}

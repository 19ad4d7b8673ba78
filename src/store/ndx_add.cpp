// Key insertion: places an item in its leaf in key order, splits full blocks, carries
// each changed block's greatest key up into its parent and grows a new root when the
// root splits. Works on the block path of ndx.cpp.
#include "platform/fileops.h"
#include "store/ndx_int.h"
#include "store/store_int.h"

#include <cstring>

std::uint8_t split_item[NDX_MAX_ITEM];
std::uint8_t promote_item[NDX_MAX_ITEM];
bool split_right = false;
std::uint8_t ndx_scratch[NDX_BLOCK];

namespace {

std::int32_t item_recno(const std::uint8_t *it) {
    return static_cast<std::int32_t>(get_u32(it + 4));
}

// Writes an item: child number, record number and key of src, zero bytes to the item size.
void copy_item(const ndx_file *h, std::uint8_t *dst, std::uint32_t child, const std::uint8_t *src) {
    std::uint8_t tmp[NDX_MAX_ITEM] = {};
    put_u32(tmp, child);
    std::memcpy(tmp + 4, src + 4, 4u + h->key_length);
    std::memcpy(dst, tmp, h->item_size);
}

// The 4-byte field behind item n (the child slot of a following item), if it fits.
void clear_field_after(const ndx_file *h, std::uint8_t *blk, int n) {
    std::size_t off = 4 + static_cast<std::size_t>(n) * h->item_size;
    if (off + 4 <= NDX_BLOCK)
        std::memset(blk + off, 0, 4);
}

// Puts item into blk (n items) at place q, moving items q..n and the field behind them
// one item to the right; the count becomes n + 1. Room for n + 1 items is assured.
void put_at(const ndx_file *h, std::uint8_t *blk, int n, int q, std::uint32_t child,
            const std::uint8_t *item) {
    std::size_t from = 4 + static_cast<std::size_t>(q - 1) * h->item_size;
    std::size_t len = static_cast<std::size_t>(n - q + 1) * h->item_size + 4;
    if (from + h->item_size + len > NDX_BLOCK)
        len = NDX_BLOCK - from - h->item_size;
    if (q <= n)
        std::memmove(blk + from + h->item_size, blk + from, len);
    else
        clear_field_after(h, blk, n + 1);
    copy_item(h, blk + from, child, item);
    put_u32(blk, static_cast<std::uint32_t>(n + 1));
}

// Relation of a stored item to the new pair (k, r); a branch item whose record number
// is 0 (written so by other libraries) stands for the greatest record number below it.
int item_relation(ndx_file *h, std::uint8_t *it, const std::uint8_t *item, bool branch, int level,
                  int *result) {
    int c = ndx_compare(h, it + 8, item + 8);
    if (c != NDX_EQUAL)
        return c;
    std::int32_t r = item_recno(item), s = item_recno(it);
    if (s == 0 && branch) {
        std::uint8_t last[NDX_MAX_ITEM];
        *result = ndx_subtree_last(h, it, level, last);
        if (*result != DB_OK)
            return NDX_GREATER;
        s = item_recno(last);
    }
    if (s == 0 || s > r)
        return NDX_GREATER;
    return s == r ? NDX_EQUAL : NDX_SMALLER;
}

} // namespace

int ndx_slot(ndx_file *h, const std::uint8_t *item, int *place, int *relation) {
    path_level &p = h->path[h->current];
    int n = ndx_items(p.buffer);
    bool branch = ndx_is_branch(p.buffer);
    int keyed = branch ? n - 1 : n;
    int result = DB_OK;
    int q = 1;
    *relation = NDX_AFTER;
    for (; q <= keyed; ++q) {
        int c = item_relation(h, ndx_item(h, p.buffer, q), item, branch, h->current, &result);
        if (result != DB_OK)
            return result;
        if (c == NDX_SMALLER)
            continue;
        *relation = c == NDX_EQUAL ? NDX_SAME : NDX_BEFORE;
        break;
    }
    *place = q;
    p.position = static_cast<std::uint8_t>(q);
    return DB_OK;
}

int ndx_subtree_last(ndx_file *h, const std::uint8_t *item, int level, std::uint8_t *out) {
    std::uint32_t child = get_u32(item);
    for (int lv = level + 1;; ++lv) {
        if (lv >= NDX_MAX_LEVELS)
            return db_fail(2707, DB_FAIL);
        std::uint8_t *img;
        const path_level &p = h->path[lv];
        if (p.loaded && p.block == child) {
            img = p.buffer;
        } else {
            if (child == 0)
                return db_fail(2706, DB_FAIL);
            if (child >= h->next_free)
                return db_fail(2708, DB_FAIL);
            if (fs_ops->seek(h->file, static_cast<std::int64_t>(child) * NDX_BLOCK) != 0)
                return db_fail(1631, DB_FAIL);
            if (jr_read(h->file, static_cast<std::int64_t>(child) * NDX_BLOCK, ndx_scratch,
                        NDX_BLOCK) != NDX_BLOCK)
                return db_fail(1632, DB_FAIL);
            if (ndx_is_branch(ndx_scratch))
                put_u32(ndx_scratch, get_u32(ndx_scratch) + 1);
            img = ndx_scratch;
        }
        int n = ndx_items(img);
        if (n == 0 || !ndx_count_ok(h, img))
            return db_fail(2706, DB_FAIL);
        std::uint8_t *last = ndx_item(h, img, n);
        child = get_u32(last);
        if (child == 0) {
            std::memcpy(out, last, h->item_size);
            return DB_OK;
        }
    }
}

// Splits the full block b (n items) at the current level, placing item at q.
static int split_block(ndx_file *h, std::uint32_t b, int n, int q, std::uint32_t child,
                       const std::uint8_t *item, int *report) {
    int lv = h->current;
    path_level &p = h->path[lv];
    bool root = lv == 0 && b == h->root;
    if (root && h->deepest + 1 >= NDX_MAX_LEVELS)
        return db_fail(1610, DB_FAIL); // the path cannot take another level
    // Everything the split needs is obtained before anything is written, so that a
    // failure here leaves the file as it was.
    auto *buf = static_cast<std::uint8_t *>(mem_alloc(root ? 2 * NDX_BLOCK : NDX_BLOCK));
    if (!buf)
        return db_fail(1602, DB_FAIL);
    std::uint8_t *root_buf = nullptr;
    if (root) {
        root_buf = static_cast<std::uint8_t *>(mem_alloc(NDX_BLOCK));
        if (!root_buf) {
            mem_free(buf);
            return db_fail(1609, DB_FAIL);
        }
    }
    std::memset(buf, 0, root ? 2 * NDX_BLOCK : NDX_BLOCK);
    int half = n / 2;
    if (n % 2 == 1 && q > half + 1)
        half = half + 1;
    std::uint32_t nb = h->next_free;
    std::uint8_t *blk = p.buffer;
    std::size_t is = h->item_size;

    // Items half+1..n go to the new block; the old block keeps 1..half, clean behind.
    std::size_t keep = 4 + half * is;
    std::size_t moved = static_cast<std::size_t>(n - half) * is;
    std::memcpy(buf + 4, blk + keep, moved);
    put_u32(buf, static_cast<std::uint32_t>(n - half));
    put_u32(blk, static_cast<std::uint32_t>(half));
    std::memset(blk + keep, 0, NDX_BLOCK - keep);
    split_right = q > half;
    if (split_right)
        put_at(h, buf, n - half, q - half, child, item);
    else
        put_at(h, blk, half, q, child, item);
    std::uint8_t *last_l = ndx_item(h, blk, ndx_items(blk));
    std::uint8_t *last_r = ndx_item(h, buf, ndx_items(buf));

    int r = DB_OK;
    std::uint8_t *rt = buf + NDX_BLOCK;
    if (root) {
        // The new root: one key for the old block, the new block as its last pointer.
        copy_item(h, ndx_item(h, rt, 1), b, last_l);
        copy_item(h, ndx_item(h, rt, 2), nb, last_r);
        put_u32(rt, 2);
    } else {
        copy_item(h, split_item, b, last_l);
        if (get_u32(last_r) == 0) {
            copy_item(h, promote_item, nb, last_r);
        } else {
            std::uint8_t leaf[NDX_MAX_ITEM];
            r = ndx_subtree_last(h, last_r, lv, leaf);
            if (r == DB_OK)
                copy_item(h, promote_item, nb, leaf);
        }
    }
    if (r == DB_OK) {
        // The new block (and the new root right behind it) in one write.
        bool br = ndx_is_branch(buf);
        std::int64_t at = static_cast<std::int64_t>(nb) * NDX_BLOCK;
        if (br)
            put_u32(buf, get_u32(buf) - 1);
        if (root)
            put_u32(rt, 1);
        std::size_t size = root ? 2 * NDX_BLOCK : NDX_BLOCK;
        r = jr_write(h->file, at, buf, size, 1605, 1606);
        if (br)
            put_u32(buf, get_u32(buf) + 1);
        if (root)
            put_u32(rt, 2);
        if (r == DB_OK)
            h->next_free = nb + 1;
    }
    // The old block goes to the file at once when it leaves the path, and after a
    // root split, so that the new root never points at a stale old block.
    if (r == DB_OK && (split_right || root))
        r = ndx_write_image(h, blk, b, 1607, 1608);
    if (r != DB_OK) {
        mem_free(buf);
        if (root_buf)
            mem_free(root_buf);
        return r;
    }
    if (split_right) {
        std::memcpy(blk, buf, NDX_BLOCK);
        p.block = nb;
        p.dirty = false;
    } else {
        p.dirty = !root;
    }
    if (root) {
        for (int k = h->deepest; k >= 0; --k)
            h->path[k + 1] = h->path[k];
        ++h->deepest;
        std::memcpy(root_buf, rt, NDX_BLOCK);
        h->path[0] = path_level{h->next_free, 1, root_buf, true, false};
        h->root = h->next_free;
        h->next_free = h->root + 1;
        *report = NDX_NOTHING;
    } else {
        *report = NDX_PROMOTED;
    }
    mem_free(buf);
    return DB_OK;
}

int ndx_insert_into(ndx_file *h, std::uint32_t b, const std::uint8_t *item, int *report) {
    *report = NDX_NOTHING;
    int r = ndx_load_block(h, b);
    if (r != DB_OK)
        return r;
    int lv = h->current;
    int n = ndx_items(h->path[lv].buffer);
    bool branch = ndx_is_branch(h->path[lv].buffer);
    int q = 0, rel = NDX_AFTER;
    r = ndx_slot(h, item, &q, &rel);
    if (r != DB_OK)
        return r;
    std::uint8_t place[NDX_MAX_ITEM];
    std::uint32_t child = 0;
    if (!branch) {
        if (rel == NDX_SAME)
            return DB_OK;
        std::memcpy(place, item, h->item_size);
    } else {
        int sub = NDX_NOTHING;
        h->current = lv + 1;
        r = ndx_insert_into(h, get_u32(ndx_item(h, h->path[lv].buffer, q)), item, &sub);
        h->current = lv;
        if (r != DB_OK)
            return r;
        if (sub == NDX_NOTHING)
            return DB_OK;
        path_level &p = h->path[lv];
        std::uint8_t *it = ndx_item(h, p.buffer, q);
        copy_item(h, it, get_u32(it), split_item);
        p.dirty = true;
        if (sub == NDX_CHANGED)
            return DB_OK;
        std::memcpy(place, promote_item, h->item_size);
        child = get_u32(promote_item);
        q = q + 1;
    }
    bool after = q > n;
    path_level &p = h->path[lv];
    if (n < h->keys_per_block) {
        put_at(h, p.buffer, n, q, child, place);
        p.dirty = true;
        if (after) {
            copy_item(h, split_item, b, place);
            *report = NDX_CHANGED;
        }
        return DB_OK;
    }
    return split_block(h, b, n, q, child, place, report);
}

int ndx_add(ndx_file *h, const std::uint8_t *key, std::size_t size, std::int32_t recno) {
    if (ndx_check(h) != DB_OK)
        return DB_FAIL;
    if (recno <= 0) {
        db_note_failure(h, db_fail(1601, DB_RANGE));
        return DB_RANGE;
    }
    if (size < h->key_length) {
        db_note_failure(h, db_fail(1633, DB_FAIL));
        return DB_FAIL;
    }
    h->rewound = false;
    h->past_end = false;
    h->current = 0;
    h->located = 0;
    split_right = false;
    std::uint8_t item[NDX_MAX_ITEM] = {};
    put_u32(item + 4, static_cast<std::uint32_t>(recno));
    std::memcpy(item + 8, key, h->key_length);
    int report = NDX_NOTHING;
    int r = ndx_insert_into(h, h->root, item, &report);
    if (r != DB_OK) {
        // Blocks a split wrote may stay in the file: the change is noted as failed so
        // that the commit puts the index back.
        db_note_failure(h, r);
        ndx_drop_path(h);
        return r;
    }
    // No position is promised after an add; rewound is the safe one to leave.
    h->current = 0;
    h->rewound = true;
    return DB_OK;
}

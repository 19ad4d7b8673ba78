// Recovery of a pair that a session left unfinished, the pair check, and the index
// rebuilt from the database. The store knows the pair only as two file names: the keys
// come from the fields that the index header's key expression names ("DATE+BEGIN").
// The journal's part of recovery is in commit.cpp.
#include "platform/fileops.h"
#include "store/store_int.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int KEY_EXPR = 24;     // offset of the key expression in the index header
constexpr int KEY_PARTS_MAX = 8; // fields one key may join
constexpr int QUIT_EVERY = 1024; // records between looks at a quit request

struct key_part {
    int offset; // in the data bytes
    int length;
};

// The fields of the key expression, in key order.
struct key_layout {
    int parts;
    key_part part[KEY_PARTS_MAX];
};

bool same_name(const char *field, const char *word, std::size_t n) {
    if (std::strlen(field) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(field[i])) !=
            std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Reads the key expression of an index header as character fields of the database
// joined with '+', their widths adding up to the key length. False for anything else
// (a function, a numeric key, an unknown field).
bool key_layout_for(const std::uint8_t *head, const dbf_layout &dl, key_layout *out) {
    unsigned key_length = head[12] | head[13] << 8;
    if (head[16] != 0 || key_length == 0 || key_length > NDX_MAX_KEY)
        return false;
    char expr[NDX_BLOCK - KEY_EXPR + 1];
    std::memcpy(expr, head + KEY_EXPR, NDX_BLOCK - KEY_EXPR);
    expr[NDX_BLOCK - KEY_EXPR] = '\0';
    out->parts = 0;
    unsigned total = 0;
    const char *p = expr;
    for (;;) {
        while (*p == ' ')
            ++p;
        const char *w = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')
            ++p;
        std::size_t n = static_cast<std::size_t>(p - w);
        while (*p == ' ')
            ++p;
        if (n == 0 || out->parts == KEY_PARTS_MAX)
            return false;
        int f = 0;
        while (f < dl.fields && !same_name(dl.name[f], w, n))
            ++f;
        if (f == dl.fields || dl.type[f] != 'C')
            return false;
        out->part[out->parts++] = {dl.offset[f], dl.length[f]};
        total += dl.length[f];
        if (*p == '\0')
            return total == key_length;
        if (*p++ != '+')
            return false;
    }
}

void key_of(const key_layout &kl, const std::uint8_t *data, std::uint8_t *key) {
    int at = 0;
    for (int i = 0; i < kl.parts; ++i) {
        std::memcpy(key + at, data + kl.part[i].offset,
                    static_cast<std::size_t>(kl.part[i].length));
        at += kl.part[i].length;
    }
}

// A database file opened without the engine, with its header and size.
struct raw_dbf {
    int fd = -1;
    dbf_layout layout;
    std::int64_t size = 0;
    std::int64_t present = 0; // whole records in the file
    std::int64_t rest = 0;    // bytes behind them, an end-of-file mark right behind them aside
    bool torn = false;        // the rest is the start of a record cut short, else no record
};

bool read_at(int fd, std::int64_t at, void *buf, std::size_t n);

// The records of the file: the counted ones, then each whole one behind them that
// begins with a deletion mark (blank or '*'); the first that does not (an end-of-file
// mark, zero bytes, anything else) ends them, and what follows is no record, apart from
// the start of a record cut short at the very end. A count past the format's record
// numbers stops the scan one beyond them.
void find_records(raw_dbf *f) {
    const dbf_layout &l = f->layout;
    std::int64_t body = f->size - l.header_length;
    std::int64_t whole = body > 0 ? body / l.record_length : 0;
    std::int64_t n = std::min<std::int64_t>(whole, l.count);
    std::uint8_t mark = 0;
    while (n < whole && n <= INT32_MAX &&
           read_at(f->fd, l.header_length + n * l.record_length, &mark, 1) &&
           (mark == ' ' || mark == '*'))
        ++n;
    f->present = n;
    std::int64_t end = l.header_length + n * l.record_length;
    f->rest = f->size > end ? f->size - end : 0;
    f->torn = false;
    if (f->rest > 0 && read_at(f->fd, end, &mark, 1)) {
        if (mark == DBF_EOF_MARK)
            --f->rest; // the end-of-file mark; anything behind it is no record
        else
            f->torn = n == whole && (mark == ' ' || mark == '*');
    }
}

int open_raw(const char *name, raw_dbf *f) {
    static std::uint8_t hdr[DBF_HEADER_READ];
    f->fd = fs_ops->open_rw(name);
    if (f->fd < 0)
        return db_fail(3430, DB_FAIL);
    long got = fs_ops->read(f->fd, hdr, sizeof hdr);
    int r = dbf_parse_header(hdr, got, &f->layout);
    f->size = fs_ops->size(f->fd);
    if (r == DB_OK && f->size < 0)
        r = db_fail(207, DB_FAIL);
    if (r != DB_OK) {
        fs_ops->close(f->fd);
        f->fd = -1;
        return r;
    }
    find_records(f);
    return DB_OK;
}

bool read_at(int fd, std::int64_t at, void *buf, std::size_t n) {
    return fs_ops->seek(fd, at) == 0 && fs_ops->read(fd, buf, n) == static_cast<long>(n);
}

bool write_at(int fd, std::int64_t at, const void *buf, std::size_t n) {
    return fs_ops->seek(fd, at) == 0 && fs_ops->write(fd, buf, n) == static_cast<long>(n);
}

// The index header (block 0) of a file.
bool read_index_head(const char *name, std::uint8_t *head) {
    int fd = fs_ops->open_rw(name);
    if (fd < 0)
        return false;
    bool ok = read_at(fd, 0, head, NDX_BLOCK);
    fs_ops->close(fd);
    return ok;
}

// Sets the count of a database to the whole records it holds and cuts what follows
// them down to the end-of-file mark; raise_only keeps a count above them (and leaves the
// file alone unless the count rises). The counts as found and as set in *before, *after.
int fit_count(const char *name, bool raise_only, std::int64_t *before, std::int64_t *after) {
    raw_dbf f;
    int r = open_raw(name, &f);
    if (r != DB_OK)
        return r;
    std::int64_t count = f.layout.count;
    std::int64_t fixed = raise_only && count >= f.present ? count : f.present;
    *before = count;
    *after = fixed;
    if (fixed > INT32_MAX) {
        fs_ops->close(f.fd);
        return db_fail(3449, DB_FAIL);
    }
    bool ok = true;
    bool touched = fixed != count;
    if (fixed != count) {
        std::uint8_t stamp[7];
        dbf_stamp(stamp, static_cast<std::int32_t>(fixed));
        ok = write_at(f.fd, 1, stamp, sizeof stamp);
    }
    std::int64_t end = f.layout.header_length + fixed * f.layout.record_length;
    std::uint8_t last = 0;
    bool clean_end = f.size <= end ||
                     (f.size == end + 1 && read_at(f.fd, end, &last, 1) && last == DBF_EOF_MARK);
    if (ok && !clean_end && (touched || !raise_only)) {
        const std::uint8_t eof = DBF_EOF_MARK;
        ok = fs_ops->truncate(f.fd, end) == 0 && write_at(f.fd, end, &eof, 1);
        touched = true;
    }
    ok = ok && (!touched || fs_ops->sync(f.fd) == 0);
    fs_ops->close(f.fd);
    return ok ? DB_OK : db_fail(3432, DB_WRITEFAIL);
}

// Calls fn(n, data) for the records first + 1 .. first + count of f in file order (n the
// record number, data its bytes after the deletion mark), a run of records per read.
// DB_OK, else 3444 (memory), 3433 (a quit request) or DB_FAIL 3445 (a read).
template <class Fn>
int each_record(const raw_dbf &f, std::int64_t first, std::int64_t count, Fn fn) {
    constexpr std::size_t RUN = 64 * 1024;
    const dbf_layout &l = f.layout;
    std::size_t per_run = std::max<std::size_t>(1, RUN / l.record_length);
    auto *run = static_cast<std::uint8_t *>(mem_alloc(per_run * l.record_length));
    if (!run)
        return db_fail(3444, DB_FAIL);
    int r = DB_OK;
    for (std::int64_t n = first, end = first + count; r == DB_OK && n < end;) {
        std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(per_run, end - n));
        if (db_quit_requested())
            r = db_fail(3433, DB_FAIL);
        else if (!read_at(f.fd, l.header_length + n * l.record_length, run, take * l.record_length))
            r = db_fail(3445, DB_FAIL);
        for (std::size_t i = 0; r == DB_OK && i < take; ++i)
            fn(++n, run + i * l.record_length + 1);
    }
    mem_free(run);
    return r;
}

// A sum of 128-bit fingerprints of (record number, key) pairs, and their number: the
// records' sum equals the index's when both hold the same pairs, and two different sets
// of pairs give the same sum about once in 2^128.
struct pair_sum {
    std::uint64_t a = 0, b = 0;
    std::int64_t n = 0;
    bool operator==(const pair_sum &) const = default;
};

std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

// Adds the fingerprint of recno and key (null: of recno alone).
void add_pair(pair_sum *s, std::int64_t recno, const std::uint8_t *key, int key_length) {
    std::uint64_t a = mix64(static_cast<std::uint64_t>(recno) ^ 0x9e3779b97f4a7c15ull);
    std::uint64_t b = mix64(static_cast<std::uint64_t>(recno) + 0x632be59bd9b4e019ull);
    for (int i = 0; key && i < key_length; i += 8) {
        std::uint64_t w = 0;
        if (i + 8 <= key_length)
            std::memcpy(&w, key + i, 8);
        else
            for (int j = i; j < key_length; ++j)
                w |= std::uint64_t{key[j]} << (8 * (j - i));
        a = mix64(a ^ w);
        b = mix64(b + (w ^ 0xa0761d6478bd642full));
    }
    s->a += a;
    s->b += b;
    ++s->n;
}

// The sum over the first count records of f of each one's number and key (kl null: its
// number alone). DB_OK or each_record's failure.
int sum_records(const raw_dbf &f, const key_layout *kl, int key_length, std::int64_t count,
                pair_sum *sum) {
    std::uint8_t key[NDX_MAX_KEY];
    return each_record(f, 0, count, [&](std::int64_t n, const std::uint8_t *data) {
        if (kl)
            key_of(*kl, data, key);
        add_pair(sum, n, kl ? key : nullptr, key_length);
    });
}

// Walks the index from its first key, calling fn(recno, key) for each key that names one
// of the counted records. With rep, the keys, the keys naming no counted record and a walk
// stopped by damage (its db_error) are noted there. DB_OK, or DB_FAIL 3433 for a quit
// request.
template <class Fn> int walk_keys(ndx_file *x, std::int64_t counted, db_check_report *rep, Fn fn) {
    ndx_rewind(x);
    for (std::int64_t walked = 1;; ++walked) {
        std::uint8_t key[NDX_MAX_KEY];
        std::int32_t recno = 0;
        int w = ndx_next(x, key, sizeof key, &recno);
        if (w == DB_EOF || w == DB_EMPTY)
            return DB_OK;
        if (w != DB_OK) {
            if (rep)
                rep->walk_error = db_error;
            return DB_OK;
        }
        if (walked % QUIT_EVERY == 0 && db_quit_requested())
            return db_fail(3433, DB_FAIL);
        if (rep)
            ++rep->keys;
        if (recno >= 1 && recno <= counted)
            fn(recno, key);
        else if (rep)
            ++rep->keys_without_record;
    }
}

// Bytes the fault count holds at a time: a window of records' keys and marks.
constexpr std::int64_t FAULT_WINDOW = 1 << 20;

// Counts into rep the keys that differ from their record's (kl given), the records with
// more than one key and the counted records without one: a window of records at a time,
// its keys read in one pass through the file and the index walked again for them, so
// that a damaged pair of any size is counted in bounded memory. DB_OK or the failure.
int count_faults(const raw_dbf &f, ndx_file *x, const key_layout *kl, std::int64_t counted,
                 db_check_report *rep) {
    const int klen = x->key_length;
    const std::int64_t window = std::min<std::int64_t>(std::max<std::int64_t>(counted, 1),
                                                       FAULT_WINDOW / (kl ? klen + 1 : 1));
    auto *seen = static_cast<std::uint8_t *>(mem_alloc(static_cast<std::size_t>(window / 8 + 1)));
    auto *keys = kl ? static_cast<std::uint8_t *>(mem_alloc(static_cast<std::size_t>(window) *
                                                            static_cast<std::size_t>(klen)))
                    : nullptr;
    int r = seen && (keys || !kl) ? DB_OK : db_fail(3444, DB_FAIL);
    for (std::int64_t lo = 0; r == DB_OK && lo < counted; lo += window) {
        const std::int64_t n = std::min(window, counted - lo);
        std::memset(seen, 0, static_cast<std::size_t>(n / 8 + 1));
        if (kl)
            r = each_record(f, lo, n, [&](std::int64_t recno, const std::uint8_t *data) {
                key_of(*kl, data, keys + (recno - 1 - lo) * klen);
            });
        if (r == DB_OK)
            r = walk_keys(x, counted, nullptr, [&](std::int32_t recno, const std::uint8_t *key) {
                std::int64_t i = recno - 1 - lo;
                if (i < 0 || i >= n)
                    return;
                std::uint8_t &byte = seen[i / 8];
                std::uint8_t bit = static_cast<std::uint8_t>(1u << (i % 8));
                if (byte & bit)
                    ++rep->records_twice;
                byte |= bit;
                if (kl && std::memcmp(key, keys + i * klen, static_cast<std::size_t>(klen)) != 0)
                    ++rep->keys_wrong;
            });
        for (std::int64_t i = 0; r == DB_OK && i < n; ++i)
            if (!(seen[i / 8] & (1u << (i % 8))))
                ++rep->records_without_key;
    }
    if (seen)
        mem_free(seen);
    if (keys)
        mem_free(keys);
    return r;
}

// The rebuild sorts the records' keys in runs of this many bytes (entries and their order).
constexpr std::size_t SORT_BYTES = 1 << 20;

// The shape of an index of n keys built bottom-up: the number of blocks on each level
// (leaves first) and the first block of each, to a single root at the top.
struct tree_shape {
    int levels = 0;
    std::int64_t count[NDX_MAX_LEVELS];
    std::int64_t base[NDX_MAX_LEVELS];
    std::int64_t blocks = 0; // the header block included
};

bool shape_for(std::int64_t n, int per_block, tree_shape *s) {
    std::int64_t c = n > 0 ? (n + per_block - 1) / per_block : 1, at = 1;
    for (s->levels = 0;; c = (c + per_block - 1) / per_block) {
        if (s->levels == NDX_MAX_LEVELS)
            return false;
        s->count[s->levels] = c;
        s->base[s->levels++] = at;
        at += c;
        if (c == 1)
            break;
    }
    s->blocks = at;
    return true;
}

// memcmp's order of two entries of size bytes, compared eight bytes at a time.
int entry_order(const std::uint8_t *a, const std::uint8_t *b, int size) {
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x == y)
            continue;
        if constexpr (std::endian::native == std::endian::little) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
        }
        return x < y ? -1 : 1;
    }
    for (; i < size; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// An entry of the sort: the key, then the record number most significant byte first,
// so that comparing entries byte by byte orders them by key and then by record number.
struct sort_entries {
    int size; // key length + 4
    std::uint8_t *at;
    bool less(std::uint32_t a, std::uint32_t b) const {
        return entry_order(at + std::size_t{a} * size, at + std::size_t{b} * size, size) < 0;
    }
};

std::uint32_t entry_recno(const std::uint8_t *e, int klen) {
    return static_cast<std::uint32_t>(e[klen]) << 24 |
           static_cast<std::uint32_t>(e[klen + 1]) << 16 |
           static_cast<std::uint32_t>(e[klen + 2]) << 8 | e[klen + 3];
}

// Builds the tree level by level as the keys arrive in order: each level fills one block
// at a time, as evenly as its number of blocks allows, and a finished block is written
// at its place and handed to the level above (a branch holds at least one key besides its
// last pointer). Leaves are written one after another, a buffer at a time.
struct tree_builder {
    int fd = -1;
    const tree_shape *shape = nullptr;
    int klen = 0, item = 0;
    std::uint8_t *leaves = nullptr; // LEAF_RUN blocks of leaves not yet written
    std::uint32_t leaves_held = 0, leaves_from = 1;
    bool ok = true;
    static constexpr std::uint32_t LEAF_RUN = 64;
    struct level_state {
        std::uint8_t block[NDX_BLOCK];
        std::int64_t made = 0, at = 0, take = 0, filled = 0;
    } level[NDX_MAX_LEVELS];

    std::int64_t children(int l, std::int64_t n) const { return l == 0 ? n : shape->count[l - 1]; }
    void flush_leaves() {
        ok = ok && write_at(fd, std::int64_t{leaves_from} * NDX_BLOCK, leaves,
                            std::size_t{leaves_held} * NDX_BLOCK);
        leaves_from += leaves_held;
        leaves_held = 0;
    }
    // Adds to level l the item for child (0 on the leaves) whose greatest entry is e.
    void add(int l, std::int64_t n, std::uint32_t child, const std::uint8_t *e) {
        level_state &s = level[l];
        std::uint8_t *blk = l == 0 ? leaves + std::size_t{leaves_held} * NDX_BLOCK : s.block;
        if (s.filled == 0) {
            s.take = (children(l, n) - s.at) / (shape->count[l] - s.made);
            std::memset(blk, 0, NDX_BLOCK);
        }
        std::uint8_t *it = blk + 4 + s.filled * item;
        put_u32(it, child);
        put_u32(it + 4, entry_recno(e, klen));
        if (l == 0 || s.filled + 1 < s.take)
            std::memcpy(it + 8, e, static_cast<std::size_t>(klen));
        ++s.at;
        if (++s.filled < s.take)
            return;
        put_u32(blk, static_cast<std::uint32_t>(l == 0 ? s.take : s.take - 1));
        auto b = static_cast<std::uint32_t>(shape->base[l] + s.made++);
        s.filled = 0;
        if (l == 0 && ++leaves_held == LEAF_RUN)
            flush_leaves();
        if (l > 0)
            ok = ok && write_at(fd, std::int64_t{b} * NDX_BLOCK, blk, NDX_BLOCK);
        if (l + 1 < shape->levels)
            add(l + 1, n, b, e);
    }
};

// A sorted run written beside the tree, read back a buffer at a time for the merge.
struct run_reader {
    std::int64_t next, end; // file offsets of the entries not yet in the buffer
    std::uint8_t *buf;
    std::size_t cap, held = 0, pos = 0; // in entries
};

bool run_fill(int fd, run_reader *r, int size) {
    std::int64_t left = (r->end - r->next) / size;
    r->held =
        static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(r->cap)));
    r->pos = 0;
    if (r->held == 0)
        return true;
    bool ok = read_at(fd, r->next, r->buf, r->held * static_cast<std::size_t>(size));
    r->next += static_cast<std::int64_t>(r->held) * size;
    return ok;
}

// Builds the index of the first n records of f bottom-up into the file fd, whose header
// block head (the key's length, items per block and item size) gets the root and block
// count. The keys are sorted (by key, then record number) in runs of SORT_BYTES; when
// there is more than one run, the runs are written behind the tree's blocks, merged into
// the leaves and then cut off. DB_OK, else the failure (3441, 3444, 3445, 3433).
int build_index(int fd, std::uint8_t *head, const raw_dbf &f, const key_layout &kl,
                std::int64_t n) {
    const int klen = head[12] | head[13] << 8;
    const int per_block = head[14] | head[15] << 8;
    const int item = head[18] | head[19] << 8;
    tree_shape shape;
    if (per_block < 2 || item < 8 + klen || 4 + per_block * item > NDX_BLOCK ||
        !shape_for(n, per_block, &shape))
        return db_fail(3441, DB_FAIL);
    const int size = klen + 4;
    // A run: cap entries, then (from a 4-byte boundary) their order.
    const std::size_t cap = (SORT_BYTES - 4) / static_cast<std::size_t>(size + 4);
    auto *mem = static_cast<std::uint8_t *>(mem_alloc(SORT_BYTES));
    auto *leaves = static_cast<std::uint8_t *>(mem_alloc(tree_builder::LEAF_RUN * NDX_BLOCK));
    if (!mem || !leaves) {
        if (mem)
            mem_free(mem);
        if (leaves)
            mem_free(leaves);
        return db_fail(3444, DB_FAIL);
    }
    tree_builder tb;
    tb.fd = fd;
    tb.shape = &shape;
    tb.klen = klen;
    tb.item = item;
    tb.leaves = leaves;
    sort_entries ents{size, mem};
    auto *order =
        reinterpret_cast<std::uint32_t *>(mem + (cap * static_cast<std::size_t>(size) + 3) / 4 * 4);
    const std::int64_t runs_at = shape.blocks * NDX_BLOCK;
    std::int64_t runs = 0;
    std::size_t held = 0;
    // Sorts the entries held; with the rest still to come, writes them out as a run.
    auto sort_held = [&](bool last) {
        for (std::size_t i = 0; i < held; ++i)
            order[i] = static_cast<std::uint32_t>(i);
        std::sort(order, order + held,
                  [&ents](std::uint32_t a, std::uint32_t b) { return ents.less(a, b); });
        if (last && runs == 0)
            return true;
        // In sorted order through the order array's own room, a part at a time.
        std::uint8_t out[64 * 1024];
        const std::size_t per = sizeof out / static_cast<std::size_t>(size);
        std::int64_t at = runs_at + runs * static_cast<std::int64_t>(cap) * size;
        bool ok = true;
        for (std::size_t i = 0; ok && i < held; i += per) {
            std::size_t m = std::min(per, held - i);
            for (std::size_t j = 0; j < m; ++j)
                std::memcpy(out + j * size, mem + std::size_t{order[i + j]} * size,
                            static_cast<std::size_t>(size));
            ok = write_at(fd, at, out, m * static_cast<std::size_t>(size));
            at += static_cast<std::int64_t>(m) * size;
        }
        ++runs;
        held = 0;
        return ok;
    };
    bool written = true;
    int r = each_record(f, 0, n, [&](std::int64_t recno, const std::uint8_t *data) {
        std::uint8_t *e = mem + held * static_cast<std::size_t>(size);
        key_of(kl, data, e);
        for (int i = 0; i < 4; ++i)
            e[klen + i] = static_cast<std::uint8_t>(recno >> (24 - 8 * i));
        if (++held == cap && recno < n)
            written = sort_held(false) && written;
    });
    if (r == DB_OK && (held > 0 || runs > 0))
        written = sort_held(true) && written;
    if (r == DB_OK && !written)
        r = db_fail(3441, DB_WRITEFAIL);
    if (r == DB_OK && n == 0) {
        std::memset(leaves, 0, NDX_BLOCK); // one empty leaf
        tb.leaves_held = 1;
    } else if (r == DB_OK && runs == 0) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
            tb.add(0, n, 0, mem + std::size_t{order[i]} * size);
    } else if (r == DB_OK) {
        // The merge: each run gets an equal part of the memory as its buffer, a heap of
        // the runs by their next entry gives the entries in order.
        auto *reader = static_cast<run_reader *>(
            mem_alloc(static_cast<std::size_t>(runs) * (sizeof(run_reader) + sizeof(int))));
        if (!reader)
            r = db_fail(3444, DB_FAIL);
        auto *heap = reinterpret_cast<int *>(reader + (reader ? runs : 0));
        const std::size_t part = SORT_BYTES / static_cast<std::size_t>(runs) / size;
        int in_heap = 0;
        auto top = [&](int i) { return reader[i].buf + reader[i].pos * size; };
        auto later = [&](int a, int b) { return entry_order(top(a), top(b), size) > 0; };
        for (int i = 0; r == DB_OK && i < runs; ++i) {
            std::int64_t from = runs_at + i * static_cast<std::int64_t>(cap) * size;
            std::int64_t to =
                std::min(from + static_cast<std::int64_t>(cap) * size, runs_at + n * size);
            reader[i] = {from, to, mem + i * part * size, part};
            if (!run_fill(fd, &reader[i], size))
                r = db_fail(3445, DB_FAIL);
            else if (reader[i].held > 0)
                heap[in_heap++] = i;
        }
        if (r == DB_OK)
            std::make_heap(heap, heap + in_heap, later);
        for (std::int64_t done = 0; r == DB_OK && in_heap > 0; ++done) {
            if (done % (QUIT_EVERY * 64) == 0 && db_quit_requested()) {
                r = db_fail(3433, DB_FAIL);
                break;
            }
            std::pop_heap(heap, heap + in_heap, later);
            int i = heap[in_heap - 1];
            tb.add(0, n, 0, top(i));
            run_reader &rd = reader[i];
            if (++rd.pos == rd.held && !run_fill(fd, &rd, size))
                r = db_fail(3445, DB_FAIL);
            if (rd.pos < rd.held)
                std::push_heap(heap, heap + in_heap, later);
            else
                --in_heap;
        }
        if (reader)
            mem_free(reader);
    }
    if (r == DB_OK) {
        tb.flush_leaves();
        put_u32(head, static_cast<std::uint32_t>(shape.base[shape.levels - 1]));
        put_u32(head + 4, static_cast<std::uint32_t>(shape.blocks));
        bool ok = tb.ok && write_at(fd, 0, head, NDX_BLOCK) &&
                  (runs == 0 || fs_ops->truncate(fd, shape.blocks * NDX_BLOCK) == 0);
        if (!ok)
            r = db_fail(3441, DB_WRITEFAIL);
    }
    mem_free(leaves);
    mem_free(mem);
    return r;
}

// An index header the rebuild can start from: the old index's when the engine opens it
// and its key expression names fields of the database, else (when want is given) one
// made from want's key. False when there is neither.
bool header_for_rebuild(const char *ndx_name, const dbf_layout &dl, const pair_layout *want,
                        std::uint8_t *head, key_layout *kl) {
    ndx_file *x = nullptr;
    if (read_index_head(ndx_name, head) && ndx_open(ndx_name, &x) == DB_OK) {
        ndx_close(x);
        if (key_layout_for(head, dl, kl))
            return true;
    }
    if (!want)
        return false;
    ndx_header_image(want, head);
    return key_layout_for(head, dl, kl);
}

} // namespace

int db_rebuild_index(const char *dbf_name, const char *ndx_name, const pair_layout *want) {
    char tmp[PATH_MAX], bak[PATH_MAX];
    if (std::snprintf(tmp, sizeof tmp, "%s.new", ndx_name) >= static_cast<int>(sizeof tmp) ||
        std::snprintf(bak, sizeof bak, "%s.bak", ndx_name) >= static_cast<int>(sizeof bak))
        return db_fail(3441, DB_FAIL);
    // Files of our own are never written through a link someone put in their place.
    if (fs_ops->is_link(tmp) == 1)
        return db_fail(3447, DB_FAIL);
    if (fs_ops->is_link(bak) == 1)
        return db_fail(3448, DB_FAIL);
    raw_dbf f;
    int r = open_raw(dbf_name, &f);
    if (r != DB_OK)
        return r;
    std::uint8_t head[NDX_BLOCK];
    key_layout kl{};
    if (!header_for_rebuild(ndx_name, f.layout, want, head, &kl)) {
        fs_ops->close(f.fd);
        std::uint8_t probe[NDX_BLOCK];
        return db_fail(read_index_head(ndx_name, probe) ? 3440 : 3446, DB_FAIL);
    }
    // The new index, built bottom-up from every counted record's key (deleted ones too)
    // and synced before it takes the old one's name.
    std::int64_t counted = std::min<std::int64_t>(f.layout.count, f.present);
    fs_ops->remove(tmp);
    int fd = fs_ops->create(tmp);
    bool ok = fd >= 0 && fs_ops->truncate(fd, 0) == 0;
    r = ok ? build_index(fd, head, f, kl, counted) : db_fail(3441, DB_WRITEFAIL);
    fs_ops->close(f.fd);
    if (r == DB_OK && fs_ops->sync(fd) != 0)
        r = db_fail(3441, DB_WRITEFAIL);
    if (fd >= 0)
        fs_ops->close(fd);
    if (fd < 0)
        return r;
    // The old index becomes NAME.bak as it is, by name: nothing of it is copied, however
    // large or sparse it is. Should the new one fail to take its name, the old one is put
    // back.
    int old = r == DB_OK ? fs_ops->open_rw(ndx_name) : -1;
    bool had_old = old >= 0;
    if (had_old)
        fs_ops->close(old);
    if (r == DB_OK && had_old && fs_ops->rename(ndx_name, bak) != 0)
        r = db_fail(3442, DB_WRITEFAIL);
    if (r == DB_OK && fs_ops->rename(tmp, ndx_name) != 0) {
        r = db_fail(3443, DB_WRITEFAIL);
        if (had_old)
            fs_ops->rename(bak, ndx_name);
    }
    if (r == DB_OK && fs_ops->sync_dir(ndx_name) != 0)
        r = db_fail(3443, DB_WRITEFAIL);
    if (r != DB_OK)
        fs_ops->remove(tmp);
    return r;
}

int db_check(const char *dbf_name, const char *ndx_name, db_check_report *rep) {
    *rep = db_check_report{};
    raw_dbf f;
    int r = open_raw(dbf_name, &f);
    if (r != DB_OK)
        return r;
    const dbf_layout &l = f.layout;
    rep->header_count = l.count;
    rep->records = f.present;
    (f.torn ? rep->torn_bytes : rep->trailing_bytes) = f.rest;

    std::uint8_t head[NDX_BLOCK];
    key_layout kl{};
    rep->keys_checked = read_index_head(ndx_name, head) && key_layout_for(head, l, &kl);
    ndx_file *x = nullptr;
    r = ndx_open(ndx_name, &x);
    if (r != DB_OK) {
        fs_ops->close(f.fd);
        return r;
    }
    const key_layout *keys = rep->keys_checked ? &kl : nullptr;
    std::int64_t counted = std::min<std::int64_t>(l.count, f.present);
    // The sums of both sides first, each in one pass: equal, the index holds each
    // counted record once under its own key. Only when they differ are the faults counted.
    pair_sum of_records, of_keys;
    r = sum_records(f, keys, x->key_length, counted, &of_records);
    if (r == DB_OK)
        r = walk_keys(x, counted, rep, [&](std::int32_t recno, const std::uint8_t *key) {
            add_pair(&of_keys, recno, keys ? key : nullptr, x->key_length);
        });
    if (r == DB_OK && !(of_keys == of_records))
        r = count_faults(f, x, keys, counted, rep);
    ndx_close(x);
    fs_ops->close(f.fd);
    return r;
}

bool db_check_clean(const db_check_report *r) {
    return r->header_count == r->records && r->torn_bytes == 0 && r->trailing_bytes == 0 &&
           r->keys_without_record == 0 && r->keys_wrong == 0 && r->records_twice == 0 &&
           r->records_without_key == 0 && r->walk_error == 0;
}

int db_recover(const char *dbf_name, const char *ndx_name, const pair_layout *want, bool rebuild,
               db_recovery *rec) {
    *rec = db_recovery{};
    if (!jr_locked())
        return db_fail(3424, DB_FAIL);
    // A pair of another layout is not the one expected: nothing of it is touched. (No
    // change rewrites descriptors or the key, so the journal cannot alter this finding.)
    if (want && db_check_layout(dbf_name, ndx_name, want, nullptr, 0) == DB_BADFILE)
        return DB_BADFILE;
    rec->unclean = db_lock_unclean();
    if (rec->unclean) {
        int r = jr_recover_files(dbf_name, ndx_name, rec);
        if (r != DB_OK)
            return r;
        if (rec->set_aside)
            return DB_OK; // the journal was not the pair's: the pair stays as it is
    }
    // Records behind an old count (a crash of a program without the journal) are kept;
    // after an unfinished session, or on request, the count follows the whole records.
    std::int64_t before = 0, after = 0;
    bool owed = rec->unclean || rebuild;
    int r = fit_count(dbf_name, !owed, &before, &after);
    if (r != DB_OK)
        return owed ? r : DB_OK; // the database's own open will say what is wrong
    if (after > before)
        rec->restored = after - before;
    else
        rec->missing = before - after;
    if (!owed && rec->restored == 0)
        return DB_OK;
    if (!rebuild) {
        db_check_report cr;
        rebuild = db_check(dbf_name, ndx_name, &cr) != DB_OK || !db_check_clean(&cr);
    }
    if (rebuild) {
        r = db_rebuild_index(dbf_name, ndx_name, want);
        if (r != DB_OK)
            return r;
        rec->rebuilt = true;
    }
    return jr_recovered();
}

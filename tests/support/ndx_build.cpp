// Index images, block views and the write log for store tests.
#include "support/ndx_build.h"

#include "platform/fileops.h"
#include "store/store.h"

#include <map>

namespace {

// Builds .ndx files as strings of 512-byte blocks, the header being block 0, and decodes single
// blocks back into items. Numbers are stored low byte first by the put functions and read by
// ndx_u32. Apart from that, a logging table can be laid over fs_ops: it forwards each call to the
// table below and tracks positions per descriptor, so that each write can be logged with its
// offset.
void put32(std::string &s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

void put16(std::string &s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

const file_ops *log_base = nullptr;
std::vector<ndx_write_rec> log_entries;
std::map<int, std::int64_t> log_pos;

int lg_open(const char *p) {
    return log_base->open_rw(p);
}
long lg_read(int fd, void *b, std::size_t n) {
    long r = log_base->read(fd, b, n);
    if (r > 0)
        log_pos[fd] += r;
    return r;
}
long lg_write(int fd, const void *b, std::size_t n) {
    long r = log_base->write(fd, b, n);
    // Logged before the position moves, so the offset is where the write began. A failed write is
    // logged too, with its negative result as the size.
    log_entries.push_back({log_pos[fd], r});
    if (r > 0)
        log_pos[fd] += r;
    return r;
}
int lg_seek(int fd, std::int64_t off) {
    int r = log_base->seek(fd, off);
    if (r == 0)
        log_pos[fd] = off;
    return r;
}
int lg_close(int fd) {
    // Descriptor numbers are reused; without the entry, the next file under this number starts at
    // 0 when the map first creates it.
    log_pos.erase(fd);
    return log_base->close(fd);
}
// The logging table: the base table with its transfers and positions logged.
file_ops log_ops;

} // namespace

std::string ndx_header(const ndx_layout &l, std::uint32_t root, std::uint32_t blocks) {
    std::string h(512, '\0');
    put32(h, 0, root);
    put32(h, 4, blocks);
    put16(h, 12, l.key_length);
    put16(h, 14, l.keys_per_block);
    put16(h, 16, l.key_type);
    put16(h, 18, l.item_size);
    h.replace(24, 3, "KEY");
    return h;
}

std::string ndx_image(const ndx_layout &l, std::uint32_t root,
                      const std::vector<ndx_block_def> &blocks, long count) {
    // The header counts as a block, hence the + 1. A count given by the caller is stored as it is,
    // even when it contradicts the blocks.
    std::uint32_t n = count < 0 ? static_cast<std::uint32_t>(blocks.size() + 1)
                                : static_cast<std::uint32_t>(count);
    std::string f = ndx_header(l, root, n);
    for (const ndx_block_def &b : blocks) {
        std::string blk(512, '\0');
        // A nonzero child in the first item makes the block a branch. Its last item holds only a
        // pointer and is not counted: three items store a count of 2.
        bool branch = !b.items.empty() && b.items[0].child != 0;
        put32(blk, 0, static_cast<std::uint32_t>(b.items.size() - (branch ? 1 : 0)));
        for (std::size_t i = 0; i < b.items.size(); ++i) {
            // Items follow the 4-byte count: with item_size 20 they start at 4, 24, 44, each
            // holding child, record number and then the key at + 8.
            std::size_t at = 4 + i * l.item_size;
            put32(blk, at, b.items[i].child);
            put32(blk, at + 4, b.items[i].recno);
            // Overwrites in place and leaves the zero padding behind a shorter key. The key must
            // fit in the item and the block, or it would run into the next item or lengthen the
            // block.
            blk.replace(at + 8, b.items[i].key.size(), b.items[i].key);
        }
        f += blk;
    }
    return f;
}

std::string ndx_empty(const ndx_layout &l) {
    return ndx_image(l, 1, {ndx_block_def{}});
}

std::uint32_t ndx_u32(const std::string &file, std::size_t at) {
    std::uint32_t v = 0;
    // at() throws when the offset lies beyond the file, so a truncated image is not read past its
    // end.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(file.at(at + i));
    return v;
}

ndx_block_view ndx_block_at(const std::string &file, std::uint32_t b, const ndx_layout &l) {
    std::size_t base = static_cast<std::size_t>(b) * 512;
    ndx_block_view v{ndx_u32(file, base), false, {}};
    // Tells a branch by the first child, as ndx_image does; a block with count 0 is taken for a
    // leaf.
    v.branch = v.count != 0 && ndx_u32(file, base + 4) != 0;
    std::uint32_t n = v.branch ? v.count + 1 : v.count;
    // The second condition holds a damaged count inside the block: with item_size 20, item 25 ends
    // at 504 and a 26th would end at 524.
    for (std::uint32_t i = 0; i < n && 4 + (i + 1) * l.item_size <= 512; ++i) {
        std::size_t at = base + 4 + i * l.item_size;
        v.items.push_back(
            {ndx_u32(file, at), ndx_u32(file, at + 4), file.substr(at + 8, l.key_length)});
    }
    return v;
}

std::string ndx_num_key(long n, int width) {
    std::string s = std::to_string(n);
    // 42 with width 5 gives 00042. n must not be negative nor have more digits than width, as the
    // subtraction is unsigned.
    return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
}

void ndx_close_all() {
    for (ndx_file &x : ndx_table)
        if (x.in_use)
            ndx_close(&x);
}

void ndx_write_log_install() {
    // Whatever table is in force becomes the base, so a failing table below has its short or
    // failed writes logged as such. Remove the log before installing it again, or the base would
    // be the logging table itself.
    log_base = fs_ops;
    log_ops = *log_base;
    log_ops.open_rw = lg_open;
    log_ops.read = lg_read;
    log_ops.write = lg_write;
    log_ops.seek = lg_seek;
    log_ops.close = lg_close;
    log_entries.clear();
    log_pos.clear();
    fs_ops = &log_ops;
}

void ndx_write_log_remove() {
    if (log_base)
        fs_ops = log_base;
    // The entries are kept, so the log can still be read after removal; the next install clears
    // them.
    log_base = nullptr;
}

const std::vector<ndx_write_rec> &ndx_write_log() {
    return log_entries;
}

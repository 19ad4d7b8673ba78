// What both halves of the record store share: the control-block tables, the last
// error word and the little-endian 32-bit routines.
#include "store/store_int.h"

#include "platform/fileops.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::uint16_t db_error = 0;
int db_os_error = 0;
dbf_file dbf_table[DB_MAX_FILES];
ndx_file ndx_table[DB_MAX_FILES];

int db_fail(std::uint16_t code, int result) {
    db_error = code;
    db_os_error = result == DB_WRITEFAIL ? errno : 0;
    return result;
}

bool db_quit_requested() {
    return plat_quit_flag != 0;
}

std::uint32_t get_u32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

namespace {

constexpr int MAPS = 2 * DB_MAX_FILES + 2; // every database and index slot, and a spare
// Files up to this size are mapped: the pages a session touches stay in its memory, so a
// larger file (a calendar of a million events) is read through the table instead.
constexpr std::int64_t MAP_MAX = 16 << 20;
// How far a run of reads in file order asks for the file ahead of itself: a first
// window, four times as large at each request while the run goes on, up to the last;
// the next is asked for when the run is half way through the last.
constexpr std::int64_t AHEAD_FIRST = 256 << 10, AHEAD_LAST = 8 << 20;

struct file_map {
    int fd = -1;
    const std::uint8_t *at = nullptr;
    std::int64_t size = 0;  // bytes mapped: the file's size then
    bool grown = false;     // the store wrote to the file since: it may be longer now
    bool too_large = false; // past MAP_MAX: read through the table from now on
    // The last read from the map, and the end of what was asked for ahead of it.
    std::int64_t last_off = -1, last_end = -1, ahead = 0, window = 0;
    bool in_order = false; // read from start to end: the system reads ahead
};
file_map maps[MAPS];

file_map *map_of(int fd) {
    for (file_map &m : maps)
        if (m.fd == fd && fd >= 0)
            return &m;
    return nullptr;
}

void unmap(file_map *m) {
    if (m->at && fs_ops->unmap)
        fs_ops->unmap(m->at, m->size);
    m->at = nullptr;
    m->size = 0;
    m->grown = false;
    m->last_off = m->last_end = -1;
    m->ahead = 0;
    m->window = 0;
}

// Maps the file as it stands now. False when it cannot.
bool remap(file_map *m) {
    unmap(m);
    if (!fs_ops->map)
        return false;
    std::int64_t size = fs_ops->size(m->fd);
    m->too_large = size > MAP_MAX;
    if (size <= 0 || m->too_large)
        return false;
    m->at = static_cast<const std::uint8_t *>(fs_ops->map(m->fd, size));
    m->size = m->at ? size : 0;
    if (m->at && m->in_order && fs_ops->map_in_order)
        fs_ops->map_in_order(m->at, m->size, 1);
    return m->at != nullptr;
}

} // namespace

void st_map_open(int fd) {
    if (fd < 0 || !fs_ops->map || map_of(fd))
        return;
    for (file_map &m : maps)
        if (m.fd < 0) {
            m = file_map{};
            m.fd = fd;
            remap(&m);
            return;
        }
}

void st_map_in_order(int fd, bool on) {
    file_map *m = map_of(fd);
    if (!m || m->in_order == on)
        return;
    m->in_order = on;
    if (m->at && fs_ops->map_in_order)
        fs_ops->map_in_order(m->at, m->size, on ? 1 : 0);
}

void st_map_close(int fd) {
    if (file_map *m = map_of(fd)) {
        unmap(m);
        m->fd = -1;
    }
}

void st_map_drop(int fd) {
    if (file_map *m = map_of(fd))
        unmap(m);
}

void st_map_grown(int fd) {
    if (file_map *m = map_of(fd))
        m->grown = true;
}

void st_map_check(int fd) {
    file_map *m = map_of(fd);
    if (m && m->at && fs_ops->size(fd) < m->size)
        unmap(m);
}

void st_prefetch(int fd, std::int64_t off, std::int64_t n) {
    if (!fs_ops->prefetch || off < 0 || n <= 0)
        return;
    file_map *m = map_of(fd);
    if (m && m->at && off < m->size)
        fs_ops->prefetch(fd, m->at, off, std::min(n, m->size - off));
    else
        fs_ops->prefetch(fd, nullptr, off, n);
}

void st_prefetch_units(int fd, std::uint32_t *units, int n, std::int64_t unit, std::uint32_t gap) {
    std::sort(units, units + n);
    for (int i = 0; i < n;) {
        int j = i;
        while (j + 1 < n && units[j + 1] - units[j] <= gap)
            ++j;
        st_prefetch(fd, std::int64_t{units[i]} * unit,
                    (std::int64_t{units[j]} - units[i] + 1) * unit);
        i = j + 1;
    }
}

bool st_resident(int fd, std::int64_t off) {
    file_map *m = map_of(fd);
    if (off < 0 || !fs_ops->resident)
        return true;
    // A file too large to map is asked by a read that may not wait.
    if (m && m->at && off < m->size)
        return fs_ops->resident(fd, m->at, off) != 0;
    return fs_ops->resident(fd, nullptr, off) != 0;
}

long st_map_read(int fd, std::int64_t off, void *buf, std::size_t n) {
    file_map *m = map_of(fd);
    // A table that does not map (one of a test's) reads every byte itself.
    if (!m || off < 0 || !fs_ops->map || m->too_large)
        return -1;
    std::int64_t end = off + static_cast<std::int64_t>(n);
    // A map given back, or short of a file the store has written to since: mapped anew.
    if ((!m->at || (m->grown && end > m->size)) && !remap(m))
        return -1;
    if (off >= m->size)
        return -1; // the read through the table says what is there
    std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(end, m->size) - off);
    if (!fs_copy_mapped(buf, m->at + off, take)) {
        unmap(m);
        return -1;
    }
    // A read that starts inside or at the end of the one before (records or blocks in
    // file order) keeps the file read ahead of the run; one elsewhere reads its page.
    std::int64_t end_now = off + static_cast<std::int64_t>(take);
    bool in_run = off > m->last_off && off <= m->last_end;
    if (m->in_order) {
        // the system reads ahead of the faults
    } else if (!in_run) {
        m->window = 0; // a run that starts again anywhere asks anew
        m->ahead = 0;
    } else if (m->ahead - end_now < m->window / 2 && m->ahead < m->size) {
        m->window = m->window == 0 ? AHEAD_FIRST : std::min(m->window * 4, AHEAD_LAST);
        std::int64_t from = std::max(m->ahead, off), to = std::min(end_now + m->window, m->size);
        if (to > from && fs_ops->prefetch)
            fs_ops->prefetch(fd, m->at, from, to - from);
        m->ahead = to;
    }
    m->last_off = off;
    m->last_end = end_now;
    return static_cast<long>(take);
}

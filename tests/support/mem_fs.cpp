// The in-memory file table: a map of files shared by the descriptors open on them, so
// that renames and removals behave as on POSIX (open descriptors keep their file).
#include "support/mem_fs.h"

#include "platform/fileops.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Keeps files as strings in a map from path to shared file object, with descriptors pointing at
// the same objects. Reads, writes and locks go through a descriptor, while renames and removals
// touch only the map, so an open descriptor keeps its file. Operations that would change the disk
// ask passes first and report success even when the cut drops them, so the store runs on unaware.
// mem_fs_restart then decides, file by file, what survived.
struct mem_file {
    std::string data;
    std::string synced;
    bool ghost = false;  // created after the cut: its name is gone at the restart
    std::int64_t id = 0; // as an inode number: one per file made
};

// A null file marks a closed slot. Position and locks belong to the descriptor, so two opens of
// one path have separate ones.
struct mem_fd {
    std::shared_ptr<mem_file> file;
    std::int64_t pos = 0;
    bool locked = false;
    bool write_locked = false;
};

constexpr int FD_BASE = 1000; // far from the descriptors of real files

std::map<std::string, std::shared_ptr<mem_file>> files;
std::vector<mem_fd> fds;
long changes = 0;
std::int64_t last_id = 0;
// An absolute value of changes, not a remaining number; -1 means no cut.
long cut_at = -1;
bool was_cut = false;

// Counts a change; false when the cut drops it.
bool passes() {
    ++changes;
    // With cut_at = 3, changes 1 to 3 pass and the fourth and later are dropped. Dropped ones are
    // still counted.
    if (cut_at >= 0 && changes > cut_at) {
        was_cut = true;
        return false;
    }
    return true;
}

// The pointer goes into fds, so it must not be kept across new_fd, whose push_back may move the
// vector.
mem_fd *fd_of(int fd) {
    std::size_t i = static_cast<std::size_t>(fd - FD_BASE);
    if (fd < FD_BASE || i >= fds.size() || !fds[i].file)
        return nullptr;
    return &fds[i];
}

int new_fd(std::shared_ptr<mem_file> f) {
    // Closed slots are not reused, so an old descriptor number stays invalid until an install,
    // removal or restart empties the table.
    fds.push_back({std::move(f), 0, false});
    return FD_BASE + static_cast<int>(fds.size() - 1);
}

int m_open(const char *path) {
    auto it = files.find(path);
    if (it == files.end()) {
        errno = ENOENT;
        return -1;
    }
    return new_fd(it->second);
}

int m_create(const char *path) {
    auto it = files.find(path);
    // An existing file is opened with its content intact, and this counts as no change.
    if (it != files.end())
        return new_fd(it->second);
    auto f = std::make_shared<mem_file>();
    f->id = ++last_id;
    f->ghost = !passes(); // after the cut the name never reaches the disk
    // Even a ghost enters the map, because the running program must go on seeing the file it made;
    // only the restart takes it away.
    files[path] = f;
    return new_fd(f);
}

long m_read(int fd, void *buf, std::size_t n) {
    mem_fd *d = fd_of(fd);
    if (!d)
        return -1;
    const std::string &s = d->file->data;
    if (d->pos >= static_cast<std::int64_t>(s.size()))
        return 0;
    std::size_t got = std::min(n, s.size() - static_cast<std::size_t>(d->pos));
    std::memcpy(buf, s.data() + d->pos, got);
    d->pos += static_cast<std::int64_t>(got);
    return static_cast<long>(got);
}

long m_write(int fd, const void *buf, std::size_t n) {
    mem_fd *d = fd_of(fd);
    if (!d)
        return -1;
    // A dropped write still moves the position and returns n. One that passes beyond the end fills
    // the gap with zeros: 5 bytes at position 20 of a 10-byte file make it 25 long.
    if (passes()) {
        std::string &s = d->file->data;
        std::size_t at = static_cast<std::size_t>(d->pos);
        if (s.size() < at + n)
            s.resize(at + n, '\0');
        std::memcpy(s.data() + at, buf, n);
    }
    d->pos += static_cast<std::int64_t>(n);
    return static_cast<long>(n);
}

int m_seek(int fd, std::int64_t off) {
    mem_fd *d = fd_of(fd);
    if (!d || off < 0)
        return -1;
    d->pos = off;
    return 0;
}

// Resetting the slot releases both locks along with the reference to the file. The file itself
// lives on while the map or another descriptor holds it.
int m_close(int fd) {
    mem_fd *d = fd_of(fd);
    if (!d)
        return -1;
    *d = mem_fd{};
    return 0;
}

int m_sync(int fd) {
    mem_fd *d = fd_of(fd);
    if (!d)
        return -1;
    // A sync takes the whole file as its snapshot, including what other descriptors wrote.
    if (passes())
        d->file->synced = d->file->data;
    return 0;
}

std::int64_t m_size(int fd) {
    mem_fd *d = fd_of(fd);
    return d ? static_cast<std::int64_t>(d->file->data.size()) : -1;
}

int m_truncate(int fd, std::int64_t size) {
    mem_fd *d = fd_of(fd);
    if (!d || size < 0)
        return -1;
    if (passes())
        d->file->data.resize(static_cast<std::size_t>(size), '\0');
    return 0;
}

int m_lock(int fd) {
    mem_fd *d = fd_of(fd);
    if (!d)
        return -1;
    // Conflicts are judged by file object, not path, so they survive a rename. Taking a lock again
    // on the same descriptor succeeds.
    for (const mem_fd &o : fds)
        if (&o != d && o.file == d->file && o.locked) {
            errno = EWOULDBLOCK;
            return -1;
        }
    d->locked = true;
    return 0;
}

int m_write_lock(int fd, int take) {
    mem_fd *d = fd_of(fd);
    if (!d)
        return -1;
    // Only taking can conflict; a release needs no look at the others.
    if (take)
        for (const mem_fd &o : fds)
            if (&o != d && o.file == d->file && o.write_locked) {
                errno = EWOULDBLOCK;
                return -1;
            }
    d->write_locked = take != 0;
    return 0;
}

// After another file has been renamed over the path this gives 0, since the descriptor still holds
// the old object.
int m_same_file(int fd, const char *path) {
    mem_fd *d = fd_of(fd);
    auto it = files.find(path);
    return d && it != files.end() && it->second == d->file ? 1 : 0;
}

int m_rename(const char *from, const char *to) {
    auto it = files.find(from);
    if (it == files.end())
        return -1;
    if (passes()) {
        // The pointer is copied before the erase destroys the entry it came from. A file already
        // at the target loses its name but stays readable through open descriptors.
        auto f = it->second;
        files.erase(it);
        files[to] = f;
    }
    return 0;
}

int m_remove(const char *path) {
    if (files.find(path) == files.end())
        return -1;
    if (passes())
        files.erase(path);
    return 0;
}

int m_sync_dir(const char *) {
    // Only counted, so that a cut can fall here; renames and removals have already taken effect in
    // the map.
    passes();
    return 0;
}

std::int64_t m_identity(int fd) {
    mem_fd *d = fd_of(fd);
    return d ? d->file->id : -1;
}

int m_is_link(const char *) {
    return 0;
}

const file_ops mem_ops = {
    .open_rw = m_open,
    .read = m_read,
    .write = m_write,
    .seek = m_seek,
    .close = m_close,
    .create = m_create,
    .sync = m_sync,
    .size = m_size,
    .truncate = m_truncate,
    .lock = m_lock,
    .write_lock = m_write_lock,
    .same_file = m_same_file,
    .rename = m_rename,
    .remove = m_remove,
    .sync_dir = m_sync_dir,
    .identity = m_identity,
    .is_link = m_is_link,
    .map = nullptr, // files in memory are read through the table
    .unmap = nullptr,
    .prefetch = nullptr,
    .resident = nullptr,
    .map_in_order = nullptr,
};

} // namespace

void mem_fs_install() {
    files.clear();
    fds.clear();
    changes = 0;
    last_id = 0;
    cut_at = -1;
    was_cut = false;
    fs_ops = &mem_ops;
}

void mem_fs_remove() {
    fs_ops = &posix_file_ops;
    files.clear();
    fds.clear();
}

// Does not go through passes, so it is neither counted nor dropped by a cut. Descriptors open on
// an earlier file at this path keep that one.
void mem_fs_put(const std::string &path, const std::string &bytes) {
    auto f = std::make_shared<mem_file>();
    f->id = ++last_id;
    f->data = f->synced = bytes;
    files[path] = f;
}

bool mem_fs_exists(const std::string &path) {
    return files.count(path) != 0;
}

std::string mem_fs_get(const std::string &path) {
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second->data;
}

void mem_fs_cut_after(long n) {
    // Turned into an absolute count: after 10 changes, n = 3 gives 13, and the 14th is the first
    // one dropped.
    cut_at = n < 0 ? -1 : changes + n;
}

long mem_fs_changes() {
    return changes;
}

bool mem_fs_was_cut() {
    return was_cut;
}

void mem_fs_restart(bool (*keep_unsynced)(const std::string &path)) {
    fds.clear();
    std::erase_if(files, [](const auto &e) { return e.second->ghost; });
    for (auto &[path, f] : files) {
        if (!keep_unsynced(path))
            f->data = f->synced;
        // What survived is now the content on disk, so a second cut and restart falls back to it
        // and not to an older sync.
        f->synced = f->data;
    }
    // changes runs on across a restart; only an install sets it back to 0.
    cut_at = -1;
    was_cut = false;
}

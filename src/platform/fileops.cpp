// POSIX file operations and the heap hooks the record store goes through.
#include "platform/fileops.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file position of each descriptor the store opened. A seek only records it and
// the next transfer uses pread/pwrite there, which saves a system call per block.
constexpr int tracked_fds = 1024;
std::int64_t fd_pos[tracked_fds];

bool tracked(int fd) {
    return fd >= 0 && fd < tracked_fds;
}

int opened(int fd) {
    if (tracked(fd))
        fd_pos[fd] = 0;
    return fd;
}

int posix_open_rw(const char *path) {
    return opened(::open(path, O_RDWR | O_CLOEXEC));
}

int posix_create(const char *path) {
    return opened(::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

long posix_read(int fd, void *buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        char *at = static_cast<char *>(buf) + done;
        ssize_t r = tracked(fd) ? ::pread(fd, at, n - done, static_cast<off_t>(fd_pos[fd]))
                                : ::read(fd, at, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
        if (tracked(fd))
            fd_pos[fd] += r;
    }
    return static_cast<long>(done);
}

long posix_write(int fd, const void *buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const char *at = static_cast<const char *>(buf) + done;
        ssize_t r = tracked(fd) ? ::pwrite(fd, at, n - done, static_cast<off_t>(fd_pos[fd]))
                                : ::write(fd, at, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ENOSPC; // nothing more was taken: the disk is full
        if (r <= 0)
            return done ? static_cast<long>(done) : -1;
        done += static_cast<std::size_t>(r);
        if (tracked(fd))
            fd_pos[fd] += r;
    }
    return static_cast<long>(done);
}

int posix_seek(int fd, std::int64_t offset) {
    if (offset < 0)
        return -1;
    if (!tracked(fd))
        return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
    fd_pos[fd] = offset;
    return 0;
}

int posix_close(int fd) {
    return ::close(fd);
}

int posix_sync(int fd) {
    return ::fdatasync(fd);
}

std::int64_t posix_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int posix_truncate(int fd, std::int64_t size) {
    if (size < 0)
        return -1;
    return ::ftruncate(fd, static_cast<off_t>(size));
}

int posix_lock(int fd) {
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return r;
}

int posix_same_file(int fd, const char *path) {
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::stat(path, &b) != 0)
        return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int posix_rename(const char *from, const char *to) {
    return ::rename(from, to);
}

int posix_remove(const char *path) {
    return ::unlink(path);
}

int posix_sync_dir(const char *path) {
    char dir[PATH_MAX];
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(dir, ".");
    } else {
        std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (n >= sizeof dir)
            return -1;
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = ::fsync(fd);
    ::close(fd);
    return r;
}

int read_only_open(const char *path) {
    return opened(::open(path, O_RDONLY | O_CLOEXEC));
}

int refuse_path(const char *) {
    errno = EROFS;
    return -1;
}

int refuse_rename(const char *, const char *) {
    errno = EROFS;
    return -1;
}

long refuse_write(int, const void *, std::size_t) {
    errno = EROFS;
    return -1;
}

int refuse_truncate(int, std::int64_t) {
    errno = EROFS;
    return -1;
}

std::int64_t posix_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_ino);
}

int posix_is_link(const char *path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

void *heap_alloc(std::size_t n) {
    return std::malloc(n);
}
void heap_free(void *p) {
    std::free(p);
}

} // namespace

const file_ops posix_file_ops = {
    .open_rw = posix_open_rw,
    .read = posix_read,
    .write = posix_write,
    .seek = posix_seek,
    .close = posix_close,
    .create = posix_create,
    .sync = posix_sync,
    .size = posix_size,
    .truncate = posix_truncate,
    .lock = posix_lock,
    .same_file = posix_same_file,
    .rename = posix_rename,
    .remove = posix_remove,
    .sync_dir = posix_sync_dir,
    .identity = posix_identity,
    .is_link = posix_is_link,
};
// posix_file_ops (defined above, so made first) with every change refused.
const file_ops read_only_file_ops = [] {
    file_ops t = posix_file_ops;
    t.open_rw = read_only_open;
    t.write = refuse_write;
    t.create = refuse_path;
    t.truncate = refuse_truncate;
    t.rename = refuse_rename;
    t.remove = refuse_path;
    t.sync_dir = refuse_path;
    return t;
}();
const file_ops *fs_ops = &posix_file_ops;

void *(*mem_alloc)(std::size_t n) = heap_alloc;
void (*mem_free)(void *p) = heap_free;

std::int32_t fs_lock_holder(std::int64_t ident) {
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:02:131077 0 EOF"; a waiter's
    // line has "->" after the number.
    std::FILE *f = std::fopen("/proc/locks", "re");
    if (!f || ident < 0) {
        if (f)
            std::fclose(f);
        return 0;
    }
    char line[256];
    std::int32_t holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, f)) {
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                        &major, &minor, &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long long>(ident) &&
            pid > 0 && pid <= INT32_MAX)
            holder = static_cast<std::int32_t>(pid);
    }
    std::fclose(f);
    return holder;
}

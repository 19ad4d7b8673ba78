// POSIX file operations and the heap hooks the record store goes through.
#include "platform/fileops.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The file position of each descriptor the store opened. A seek only records it and
// the next transfer uses pread/pwrite there, which saves a system call per block.
constexpr int tracked_fds = 1024;
std::int64_t fd_pos[tracked_fds];

bool tracked(int fd) {
    return fd >= 0 && fd < tracked_fds;
}

int posix_open_rw(const char *path) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (tracked(fd))
        fd_pos[fd] = 0;
    return fd;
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

void *heap_alloc(std::size_t n) {
    return std::malloc(n);
}
void heap_free(void *p) {
    std::free(p);
}

} // namespace

const file_ops posix_file_ops = {posix_open_rw, posix_read, posix_write, posix_seek, posix_close};
const file_ops *fs_ops = &posix_file_ops;

void *(*mem_alloc)(std::size_t n) = heap_alloc;
void (*mem_free)(void *p) = heap_free;

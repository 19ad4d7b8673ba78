// POSIX file operations and the heap hooks the record store goes through.
#include "platform/fileops.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

int posix_open_rw(const char *path) { return ::open(path, O_RDWR | O_CLOEXEC); }

long posix_read(int fd, void *buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, static_cast<char *>(buf) + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
}

long posix_write(int fd, const void *buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, static_cast<const char *>(buf) + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return done ? static_cast<long>(done) : -1;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
}

int posix_seek(int fd, std::int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int posix_close(int fd) { return ::close(fd); }

void *heap_alloc(std::size_t n) { return std::malloc(n); }
void heap_free(void *p) { std::free(p); }

} // namespace

const file_ops posix_file_ops = {posix_open_rw, posix_read, posix_write, posix_seek, posix_close};
const file_ops *fs_ops = &posix_file_ops;

void *(*mem_alloc)(std::size_t n) = heap_alloc;
void (*mem_free)(void *p) = heap_free;

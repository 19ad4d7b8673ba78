// The fault-injecting file table: counts every call and fails the chosen one.
#include "support/faulty_fs.h"

#include "platform/fileops.h"

#include <cstdlib>
#include <map>

namespace {

// Stands between the store and the POSIX file table, and between it and the heap, to make chosen
// calls fail. Each counted wrapper raises its counter first, then asks fires whether its armed
// fault is due, and otherwise passes the call on. The full disk is a separate, lasting condition
// that fo_write checks against the tracked file positions. All state is global, so
// faulty_fs_install must run before faults are armed, as it clears them.
faulty_fs_counts counts;
struct fault {
    // 0 means no fault is armed.
    int nth;
    long limit; // -1: fail outright; else cap the byte count
    int err;
};
fault f_open, f_read, f_write, f_seek, f_close, f_alloc, f_sync;
int full_from = 0;                    // the write from which the disk is full; 0 when it is not
std::map<int, std::int64_t> position; // of each descriptor, as the full disk needs it

// Matches the exact call number, so a fault armed for a number already passed does not fire. Only
// nth is cleared; limit and err stay readable afterwards, which fo_sync relies on.
bool fires(fault &f, int call) {
    if (f.nth != 0 && f.nth == call) {
        f.nth = 0;
        ++counts.faults;
        return true;
    }
    return false;
}

// The caller has already counted the current write, so full_from = 3 lets two writes through and
// the third meets the full disk.
bool disk_full() {
    return full_from != 0 && counts.write >= full_from;
}

int fo_open(const char *path) {
    ++counts.open;
    if (fires(f_open, counts.open))
        return -1;
    int fd = posix_file_ops.open_rw(path);
    // fo_close leaves its entry in the map and the system reuses descriptor numbers, so a new open
    // has to start again at 0.
    position[fd] = 0;
    return fd;
}

long fo_read(int fd, void *buf, std::size_t n) {
    ++counts.read;
    long limit = f_read.limit;
    if (fires(f_read, counts.read)) {
        if (limit < 0)
            return -1;
        if (static_cast<std::size_t>(limit) < n)
            n = static_cast<std::size_t>(limit);
    }
    long r = posix_file_ops.read(fd, buf, n);
    if (r > 0) {
        counts.bytes_read += r;
        position[fd] += r;
    }
    return r;
}

long fo_write(int fd, const void *buf, std::size_t n) {
    ++counts.write;
    long limit = f_write.limit;
    int err = f_write.err;
    bool cut = false;
    if (disk_full()) {
        // Room is what lies between the position and the end of the file. At position 900 of a
        // 1000-byte file, a write of 50 passes whole, one of 150 stores 100, and one at position
        // 1000 fails.
        std::int64_t room = posix_file_ops.size(fd) - position[fd];
        if (room <= 0) {
            ++counts.faults;
            errno = ENOSPC;
            return -1;
        }
        if (static_cast<std::size_t>(room) < n) {
            ++counts.faults;
            n = static_cast<std::size_t>(room);
            cut = true;
        }
    }
    // Comes after the full-disk check, so a short-write limit applies to a length that may already
    // be cut, and a write refused for lack of room leaves the fault armed.
    if (fires(f_write, counts.write)) {
        if (limit < 0) {
            errno = err;
            return -1;
        }
        if (static_cast<std::size_t>(limit) < n) {
            n = static_cast<std::size_t>(limit);
            cut = true;
        }
    }
    long r = posix_file_ops.write(fd, buf, n);
    if (r > 0) {
        counts.bytes_written += r;
        position[fd] += r;
    }
    // Set after the real write, which could otherwise change errno. The caller still gets the
    // short byte count, not -1.
    if (cut)
        errno = ENOSPC; // what makes a write short on a real disk
    return r;
}

int fo_seek(int fd, std::int64_t off) {
    ++counts.seek;
    if (fires(f_seek, counts.seek))
        return -1;
    int r = posix_file_ops.seek(fd, off);
    // A failed seek leaves the tracked position alone, in step with the real one.
    if (r == 0)
        position[fd] = off;
    return r;
}

int fo_close(int fd) {
    ++counts.close;
    if (fires(f_close, counts.close)) {
        // The real close still runs, so an injected failure leaks no descriptor; the caller must
        // not close it again.
        posix_file_ops.close(fd); // the descriptor is gone either way
        return -1;
    }
    return posix_file_ops.close(fd);
}

int fo_open_new(const char *path) {
    int fd = posix_file_ops.create(path);
    position[fd] = 0;
    return fd;
}

int fo_sync(int fd) {
    ++counts.sync;
    if (fires(f_sync, counts.sync)) {
        errno = f_sync.err;
        return -1;
    }
    return posix_file_ops.sync(fd);
}

void *fa_alloc(std::size_t n) {
    ++counts.alloc;
    if (fires(f_alloc, counts.alloc))
        return nullptr;
    return std::malloc(n);
}

void fa_free(void *p) {
    std::free(p);
}

file_ops faulty_ops;

void *(*saved_alloc)(std::size_t) = nullptr;
void (*saved_free)(void *) = nullptr;

} // namespace

void faulty_fs_install() {
    counts = {};
    f_open = f_read = f_write = f_seek = f_close = f_alloc = f_sync = {0, -1, EIO};
    full_from = 0;
    position.clear();
    // The whole table is copied first, so operations not replaced below, such as size and
    // truncate, go straight to POSIX.
    faulty_ops = posix_file_ops;
    faulty_ops.open_rw = fo_open;
    faulty_ops.create = fo_open_new;
    faulty_ops.read = fo_read;
    faulty_ops.write = fo_write;
    faulty_ops.seek = fo_seek;
    faulty_ops.close = fo_close;
    faulty_ops.sync = fo_sync;
    faulty_ops.map = nullptr; // every read goes through the counted, failing read
    fs_ops = &faulty_ops;
    // Saved once only: a second install without a removal would otherwise save fa_alloc as the
    // normal allocator, and removal could not restore the heap.
    if (!saved_alloc) {
        saved_alloc = mem_alloc;
        saved_free = mem_free;
    }
    mem_alloc = fa_alloc;
    mem_free = fa_free;
}

void faulty_fs_remove() {
    fs_ops = &posix_file_ops;
    if (saved_alloc) {
        mem_alloc = saved_alloc;
        mem_free = saved_free;
    }
}

// As with the other setters, nth counts from the install, not from this call: after five opens, 6
// fails the next one. Arming again replaces the earlier fault of that kind.
void faulty_fail_open(int nth) {
    f_open = {nth, -1, EIO};
}
void faulty_fail_read(int nth) {
    f_read = {nth, -1, EIO};
}
void faulty_short_read(int nth, long n) {
    f_read = {nth, n, EIO};
}
void faulty_fail_write(int nth, int err) {
    f_write = {nth, -1, err};
}
void faulty_short_write(int nth, long n) {
    f_write = {nth, n, ENOSPC};
}
void faulty_fail_seek(int nth) {
    f_seek = {nth, -1, EIO};
}
void faulty_fail_close(int nth) {
    f_close = {nth, -1, EIO};
}
void faulty_fail_alloc(int nth) {
    f_alloc = {nth, -1, EIO};
}
void faulty_fail_sync(int nth, int err) {
    f_sync = {nth, -1, err};
}
void faulty_disk_full_at(int nth) {
    full_from = nth;
}
void faulty_disk_freed() {
    full_from = 0;
}

const faulty_fs_counts &faulty_counts() {
    return counts;
}

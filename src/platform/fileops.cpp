// POSIX file operations and the heap hooks the record store goes through.
#include "platform/fileops.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The file position of each descriptor the store opened. A seek only records it and
// the next transfer uses pread/pwrite there, which saves a system call per block.
constexpr int tracked_fds = 1024;
// Indexed by descriptor number. For a tracked descriptor this is the only position that counts;
// the kernel's own offset is not used.
std::int64_t fd_pos[tracked_fds];

// Descriptors outside the table still work: the transfers and the seek fall back to the kernel's
// offset through read, write and lseek.
bool tracked(int fd) {
    return fd >= 0 && fd < tracked_fds;
}

// The kernel hands out closed descriptor numbers again, so the position left by the previous file
// must be reset. A failed open passes through as -1.
int opened(int fd) {
    if (tracked(fd))
        fd_pos[fd] = 0;
    return fd;
}

int posix_open_rw(const char *path) {
    return opened(::open(path, O_RDWR | O_CLOEXEC));
}

int posix_create(const char *path) {
    // There is no O_TRUNC, so an existing file is opened with its contents kept. O_NOFOLLOW makes
    // the open fail when the last part of the path is a symbolic link, and 0600 gives a new file
    // to its owner alone.
    return opened(::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// Repeats until n bytes have arrived, so a count below n means the end of the file. An error gives
// -1 even after some bytes were read, and the position has then already moved past those bytes.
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

// Unlike posix_read, an error after some progress returns the bytes written so far; -1 means that
// nothing was written. A caller must therefore compare the result with n to know that all went
// out.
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
    // No check against the file's size: a position past the end is valid, and a write there
    // extends the file.
    fd_pos[fd] = offset;
    return 0;
}

int posix_close(int fd) {
    return ::close(fd);
}

// fdatasync flushes the data and the metadata needed to read it back, such as a new size, but may
// leave out the timestamps.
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

// LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. Only an
// interrupted call is tried again.
int posix_lock(int fd) {
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return r;
}

int posix_write_lock(int fd, int take) {
    // The zeroed structure matters: F_OFD_SETLK requires l_pid to be 0.
    struct flock l {};
    l.l_type = take ? F_WRLCK : F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    // Only the first byte is locked, as a token for the whole file. The lock belongs to the open
    // file description and not to the process, so closing another descriptor of the same file does
    // not drop it.
    l.l_len = 1;
    int r;
    while ((r = ::fcntl(fd, F_OFD_SETLK, &l)) != 0 && errno == EINTR) {
    }
    // POSIX lets fcntl report a conflict with either code. Both become the one that flock gives,
    // so callers of the two locks can test for the same value.
    if (r != 0 && (errno == EACCES || errno == EAGAIN))
        errno = EWOULDBLOCK;
    return r;
}

// Tells whether path still leads to the file that is open, for example after another process
// renamed a new one over it. A path that is gone or cannot be examined counts as not the same.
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

// Takes the path of a file and flushes the directory that holds it. A created, renamed or removed
// name is sure to survive a crash only after this; syncing the file does not cover its directory
// entry.
int posix_sync_dir(const char *path) {
    char dir[PATH_MAX];
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(dir, ".");
    } else {
        // For a file in the root, such as "/x", the slash itself is the directory and must be
        // kept; for "/a/x" the two bytes "/a" are taken.
        std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        // Equality is refused too, because the NUL needs a byte.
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

// Stands in the open_rw slot of read_only_file_ops, so code that opens through the table needs no
// second path for reading only.
int read_only_open(const char *path) {
    return opened(::open(path, O_RDONLY | O_CLOEXEC));
}

// Refusals set EROFS, as a read-only file system would, so callers handle both alike. This one
// fits each slot that takes a single path.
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

// The inode number is the ident that fs_lock_holder and fs_write_lock_holder look for; both treat
// the -1 of a failure as no holder.
std::int64_t posix_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_ino);
}

int posix_is_link(const char *path) {
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and never report one.
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

const void *posix_map(int fd, std::int64_t size) {
    // mmap refuses a length of 0, so an empty file has no map. posix_resident and posix_prefetch
    // accept the null pointer and work from the descriptor instead.
    if (size <= 0)
        return nullptr;
    // A shared mapping shows what is later written to the file, through this process or another.
    // It covers only size bytes, so a file that grows must be mapped again to reach the new part.
    void *p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // A fault would otherwise read the device's whole read-ahead window around its page
    // (8 MB on some disks): the store's walks touch pages here and there, and say what
    // they will read next through prefetch.
    ::madvise(p, static_cast<std::size_t>(size), MADV_RANDOM);
    return p;
}

std::int64_t page_size() {
    static const std::int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    return page;
}

// Answers 1 when the page holding offset is in memory, 0 when it would have to be read from the
// device and -1 when that cannot be told.
int posix_resident(int fd, const void *map, std::int64_t offset) {
    if (offset < 0)
        return -1;
    if (!map) {
        char byte = 0;
        iovec one{&byte, 1};
        // RWF_NOWAIT makes the read fail with EAGAIN rather than wait for the device, so the
        // one-byte read is a test of the page cache. At the end of the file it returns 0, which
        // counts as resident.
        if (::preadv2(fd, &one, 1, offset, RWF_NOWAIT) >= 0)
            return 1;
        return errno == EAGAIN ? 0 : -1;
    }
    unsigned char in = 0;
    std::int64_t page = page_size();
    // mincore needs an address on a page boundary. With pages of 4096 bytes, offset 10000 is
    // rounded down to 8192.
    auto *at = static_cast<unsigned char *>(const_cast<void *>(map)) + offset / page * page;
    // Only the lowest bit of the answer is defined, so the others are masked off.
    return ::mincore(at, static_cast<std::size_t>(page), &in) == 0 ? in & 1 : -1;
}

// Switches the advice for the whole map: sequential for a walk in file order, and back to the
// random access that posix_map sets. It changes only the read-ahead, not what is read.
void posix_map_in_order(const void *map, std::int64_t size, int in_order) {
    if (map && size > 0)
        ::madvise(const_cast<void *>(map), static_cast<std::size_t>(size),
                  in_order ? MADV_SEQUENTIAL : MADV_RANDOM);
}

// Returns the number of system calls made, the mincore checks included, or 0 when there is nothing
// to ask for. The requests are advice: their results are ignored, and reading works without them.
int posix_prefetch(int fd, const void *map, std::int64_t offset, std::int64_t n) {
    if (offset < 0 || n <= 0)
        return 0;
    if (!map) {
        ::posix_fadvise(fd, offset, n, POSIX_FADV_WILLNEED);
        return 1;
    }
    // Asking for pages already in memory costs a walk over each: only the runs that
    // are missing are asked for.
    const std::int64_t page = page_size();
    constexpr std::int64_t chunk = 4096; // pages looked at per call
    unsigned char in[chunk];
    // Both ends are inclusive: with pages of 4096 bytes, offset 5000 and n 4000 end at byte 8999,
    // so pages 1 and 2 are looked at.
    std::int64_t first = offset / page, last = (offset + n - 1) / page;
    auto *base = static_cast<unsigned char *>(const_cast<void *>(map));
    int calls = 0;
    for (std::int64_t at = first; at <= last; at += chunk) {
        // The last round covers only what is left, which keeps count within the array.
        std::int64_t count = std::min(chunk, last - at + 1);
        ++calls;
        // When the state of the pages cannot be learned, the whole chunk is asked for without
        // sorting out the pages already present.
        if (::mincore(base + at * page, static_cast<std::size_t>(count * page), in) != 0) {
            ::posix_fadvise(fd, at * page, count * page, POSIX_FADV_WILLNEED);
            ++calls;
            continue;
        }
        for (std::int64_t i = 0; i < count;) {
            if (in[i] & 1) {
                ++i;
                continue;
            }
            // Extends the run over neighbouring missing pages, so one request covers them all. For
            // the states 1, 0, 0, 1 the run starts at i = 1 and ends at j = 2: one request for two
            // pages, and the scan resumes at 3. Runs do not join across chunks.
            std::int64_t j = i;
            while (j + 1 < count && !(in[j + 1] & 1))
                ++j;
            ::posix_fadvise(fd, (at + i) * page, (j - i + 1) * page, POSIX_FADV_WILLNEED);
            ++calls;
            i = j + 1;
        }
    }
    return calls;
}

void posix_unmap(const void *p, std::int64_t size) {
    if (p && size > 0)
        ::munmap(const_cast<void *>(p), static_cast<std::size_t>(size));
}

// The copy in progress from a map, for the SIGBUS that a page cut from its file raises.
sigjmp_buf *volatile copy_guard = nullptr;
// Filled by fs_copy_mapped when it installs on_bus, and put back by on_bus for a fault outside a
// copy.
struct sigaction bus_before;
bool bus_caught = false;

void on_bus(int sig, siginfo_t *, void *) {
    // The jump lands in the sigsetjmp of fs_copy_mapped. Returning instead would run the faulting
    // load again and raise the same signal.
    if (copy_guard)
        siglongjmp(*copy_guard, 1);
    // Not a copy from a map: the action before ours, for the instruction run again.
    ::sigaction(sig, &bus_before, nullptr);
}

void *heap_alloc(std::size_t n) {
    return std::malloc(n);
}
void heap_free(void *p) {
    std::free(p);
}

} // namespace

// C++ requires the designators to follow the order in which file_ops declares its members, so a
// new operation must be placed here at the same point as there.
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
    .write_lock = posix_write_lock,
    .same_file = posix_same_file,
    .rename = posix_rename,
    .remove = posix_remove,
    .sync_dir = posix_sync_dir,
    .identity = posix_identity,
    .is_link = posix_is_link,
    .map = posix_map,
    .unmap = posix_unmap,
    .prefetch = posix_prefetch,
    .resident = posix_resident,
    .map_in_order = posix_map_in_order,
};
// posix_file_ops (defined above, so made first) with every change refused.
const file_ops read_only_file_ops = [] {
    // Starts from a full copy, so reading, locking and mapping stay the ordinary functions and
    // only the slots below differ. An operation added later that changes files needs its own
    // refusal here.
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
// Writable unless switched to the other table. Both tables share fd_pos, so a position is kept
// whichever one is in use.
const file_ops *fs_ops = &posix_file_ops;

// The two pointers form a pair: a block must go back through the mem_free that matches the
// mem_alloc it came from, so they should be replaced together and before anything is allocated.
void *(*mem_alloc)(std::size_t n) = heap_alloc;
void (*mem_free)(void *p) = heap_free;

// Copies from a mapped file that another process may shorten meanwhile; touching a page past the
// new end raises SIGBUS. That becomes a false result instead of the end of the program. After
// false, dst may be partly overwritten and must not be used.
bool fs_copy_mapped(void *dst, const void *src, std::size_t n) {
    // The handler is installed by the first copy and then kept, which saves two system calls for
    // each later one.
    if (!bus_caught) {
        struct sigaction sa {};
        sa.sa_sigaction = on_bus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER; // left by siglongjmp: nothing stays blocked
        sigemptyset(&sa.sa_mask);
        if (::sigaction(SIGBUS, &sa, &bus_before) != 0)
            return false;
        bus_caught = true;
    }
    sigjmp_buf env;
    // The 0 leaves the signal mask unsaved, which avoids a system call per copy; it works because
    // SA_NODEFER leaves SIGBUS unblocked. A nonzero return means that on_bus jumped here during
    // the memcpy.
    if (sigsetjmp(env, 0) != 0) {
        copy_guard = nullptr;
        return false;
    }
    // Set only once sigsetjmp has filled env, since the handler may jump through it from this
    // point on.
    copy_guard = &env;
    // The fences keep the compiler from moving the copy out of the stretch in which copy_guard is
    // set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // env lives in this stack frame, so the pointer must be cleared before returning; a later jump
    // through it would land in a frame that is gone.
    copy_guard = nullptr;
    return true;
}

// Finds the process holding the lock that posix_write_lock takes, by searching the open
// descriptors of the other processes. 0 means none was found, which includes a holder whose /proc
// entries cannot be read.
std::int32_t fs_write_lock_holder(std::int64_t ident) {
    // An OFD lock is listed with no process; the process is found by the descriptor that
    // holds it: a line such as "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:131077 0 0" in
    // /proc/PID/fdinfo/FD (this user's processes can be read).
    if (ident < 0)
        return 0;
    DIR *procs = ::opendir("/proc");
    if (!procs)
        return 0;
    std::int32_t holder = 0;
    const long self = static_cast<long>(::getpid());
    while (holder == 0) {
        dirent *p = ::readdir(procs);
        if (!p)
            break;
        char *end = nullptr;
        long pid = std::strtol(p->d_name, &end, 10);
        // Keeps only the directories that are all digits: "self" or "meminfo" stop strtol before
        // the end of the name. This process is skipped, so its own lock is not reported.
        if (*end != '\0' || pid <= 0 || pid > INT32_MAX || pid == self)
            continue;
        char dir[64];
        std::snprintf(dir, sizeof dir, "/proc/%ld/fdinfo", pid);
        DIR *fds = ::opendir(dir);
        // The process may have ended since it was listed, or belong to another user; the search
        // goes on with the next one.
        if (!fds)
            continue;
        while (holder == 0) {
            dirent *f = ::readdir(fds);
            if (!f)
                break;
            if (f->d_name[0] == '.')
                continue;
            char path[128];
            // The descriptor name is cut at 32 characters, so the path fits: dir holds at most 63,
            // and the slash and the NUL add two.
            std::snprintf(path, sizeof path, "%s/%.32s", dir, f->d_name);
            std::FILE *info = std::fopen(path, "re");
            if (!info)
                continue;
            char line[256];
            while (std::fgets(line, sizeof line, info)) {
                unsigned major = 0, minor = 0;
                unsigned long long inode = 0;
                if (std::strncmp(line, "lock:", 5) == 0 && std::strstr(line, "OFDLCK") &&
                    std::strstr(line, "WRITE")) {
                    // The -1 stands where a process number would be. Skipping its four characters,
                    // blanks included, leaves dev + 4 at "fe:00:131077": the device in hex and
                    // then the inode in decimal.
                    const char *dev = std::strstr(line, " -1 ");
                    if (dev && std::sscanf(dev + 4, "%x:%x:%llu", &major, &minor, &inode) == 3 &&
                        inode == static_cast<unsigned long long>(ident)) {
                        holder = static_cast<std::int32_t>(pid);
                        break;
                    }
                }
            }
            std::fclose(info);
        }
        ::closedir(fds);
    }
    ::closedir(procs);
    return holder;
}

// Looks for the lock that posix_lock takes. Unlike an OFD lock, a flock lock is listed with its
// process, so one pass over one file is enough; 0 means no holder was found.
std::int32_t fs_lock_holder(std::int64_t ident) {
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:02:131077 0 EOF"; a waiter's
    // line has "->" after the number.
    std::FILE *f = std::fopen("/proc/locks", "re");
    // Either condition can hold alone, so the file is closed here only if it did open.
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
        // The number skipped by %*d is not counted, which leaves seven fields. On a waiter's line
        // "->" is taken as the kind and everything moves by one, so %ld meets a word and the count
        // stays at 3. The widths of 15 leave room for the NUL in each array.
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                        &major, &minor, &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long long>(ident) &&
            pid > 0 && pid <= INT32_MAX)
            holder = static_cast<std::int32_t>(pid);
    }
    std::fclose(f);
    return holder;
}

// The POSIX file operations: a seek only records the position, so every transfer must
// land where the last seek and the transfers since then put it; read-ahead of a map asks
// only for what is not in memory.
#include "platform/fileops.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const file_ops &ops = posix_file_ops;

std::string read_at(int fd, std::size_t n) {
    std::string buf(n, '\0');
    long got = ops.read(fd, buf.data(), n);
    EXPECT_GE(got, 0);
    buf.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return buf;
}

TEST(FileOps, TransfersLandAtTheSeekPositionAndAdvanceIt) {
    temp_dir dir;
    std::string path = dir.file("data");
    write_file(path, "0123456789abcdefghij");
    int fd = ops.open_rw(path.c_str());
    ASSERT_GE(fd, 0);

    EXPECT_EQ(read_at(fd, 3), "012"); // a new handle starts at 0
    EXPECT_EQ(read_at(fd, 2), "34");
    ASSERT_EQ(ops.seek(fd, 10), 0);
    EXPECT_EQ(read_at(fd, 4), "abcd");
    EXPECT_EQ(read_at(fd, 3), "efg");

    ASSERT_EQ(ops.seek(fd, 2), 0);
    EXPECT_EQ(ops.write(fd, "XY", 2), 2);
    EXPECT_EQ(ops.write(fd, "Z", 1), 1); // goes on at 4
    EXPECT_EQ(read_at(fd, 2), "56");     // a read goes on after the write
    EXPECT_EQ(ops.write(fd, "!", 1), 1); // and a write after the read, at 7

    ASSERT_EQ(ops.seek(fd, 18), 0);
    EXPECT_EQ(read_at(fd, 8), "ij"); // cut at the end of the file
    EXPECT_EQ(read_at(fd, 8), "");
    ASSERT_EQ(ops.seek(fd, 22), 0);
    EXPECT_EQ(ops.write(fd, "+", 1), 1); // past the end: the gap reads as zeros
    EXPECT_EQ(ops.seek(fd, -1), -1);
    EXPECT_EQ(ops.close(fd), 0);

    EXPECT_EQ(read_file(path), std::string("01XYZ56!89abcdefghij\0\0+", 23));
}

TEST(FileOps, EachHandleKeepsItsOwnPositionAndAReopenStartsAtZero) {
    temp_dir dir;
    std::string path = dir.file("data");
    write_file(path, "0123456789");
    int a = ops.open_rw(path.c_str());
    int b = ops.open_rw(path.c_str());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(ops.seek(a, 3), 0);
    ASSERT_EQ(ops.seek(b, 7), 0);
    EXPECT_EQ(read_at(a, 2), "34");
    EXPECT_EQ(read_at(b, 2), "78");
    EXPECT_EQ(read_at(a, 1), "5");
    EXPECT_EQ(ops.close(a), 0);

    // The descriptor number comes back with a new file; its old position must not.
    int c = ops.open_rw(path.c_str());
    EXPECT_EQ(c, a);
    EXPECT_EQ(read_at(c, 2), "01");
    EXPECT_EQ(ops.close(b), 0);
    EXPECT_EQ(ops.close(c), 0);
    EXPECT_EQ(ops.open_rw(dir.file("missing").c_str()), -1);
}

// Read-ahead asks only for the runs of a map's pages that are not in memory: a range in
// memory costs one look and no request. Whether a page is in memory is told with a map
// and without.
TEST(FileOps, PrefetchAsksOnlyForPagesNotInMemory) {
    temp_dir dir;
    const std::int64_t page = ::sysconf(_SC_PAGESIZE), size = 2048 * page; // halves of whole folios
    int fd = ops.create(dir.file("f").c_str());
    ASSERT_GE(fd, 0);
    std::string bytes(static_cast<std::size_t>(size), 'x');
    ASSERT_EQ(ops.write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    ASSERT_EQ(ops.sync(fd), 0);
    // The second half leaves memory (where the file system lets it).
    ::posix_fadvise(fd, size / 2, size / 2, POSIX_FADV_DONTNEED);
    const auto *map = static_cast<const volatile char *>(ops.map(fd, size));
    ASSERT_NE(map, nullptr);
    for (std::int64_t at = 0; at < size / 2; at += page)
        (void)map[at]; // the first half is read
    EXPECT_EQ(ops.resident(fd, const_cast<const char *>(map), 0), 1);
    EXPECT_EQ(ops.prefetch(fd, const_cast<const char *>(map), 0, size / 2), 1)
        << "one look, nothing asked";
    bool dropped = ops.resident(fd, const_cast<const char *>(map), size - 1) == 0;
    // Without a map (a file too large to map), a read that may not wait tells the same.
    EXPECT_EQ(ops.resident(fd, nullptr, 0), 1);
    int unmapped_at_end = ops.resident(fd, nullptr, size - 1);
    int calls = ops.prefetch(fd, const_cast<const char *>(map), 0, size);
    ops.unmap(const_cast<const char *>(map), size);
    EXPECT_EQ(ops.close(fd), 0);
    if (!dropped)
        GTEST_SKIP() << "this file system keeps every page in memory";
    EXPECT_EQ(calls, 2) << "one look and one request for the missing half";
    EXPECT_EQ(unmapped_at_end, 0);
}

} // namespace

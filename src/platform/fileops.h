// The file operations and the allocation hook the record store goes through. Tests
// install their own table to make a chosen read, write, seek, sync or allocation fail,
// or to keep the files in memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct file_ops {
    // Open an existing file for reading and writing; a handle >= 0, or -1.
    int (*open_rw)(const char *path);
    // Read up to n bytes; the count read (0 at end of file), or -1.
    long (*read)(int fd, void *buf, std::size_t n);
    // Write n bytes; the count written, or -1. When fewer than n are written, errno says
    // why the rest was refused (ENOSPC for a full disk).
    long (*write)(int fd, const void *buf, std::size_t n);
    // Set the file position to an absolute offset; 0, or -1.
    int (*seek)(int fd, std::int64_t offset);
    // Close; 0, or -1.
    int (*close)(int fd);
    // Open for reading and writing, creating the file (mode 0600) when it is missing.
    // A symbolic link in its place is never followed: -1 with errno ELOOP.
    int (*create)(const char *path);
    // Bring the file's data to the disk (fdatasync); 0, or -1.
    int (*sync)(int fd);
    // Size of the file in bytes, or -1.
    std::int64_t (*size)(int fd);
    // Cut (or extend with zero bytes) the file to size bytes; 0, or -1.
    int (*truncate)(int fd, std::int64_t size);
    // Take an exclusive lock on the open file without waiting (flock); 0, or -1 with
    // errno EWOULDBLOCK when another open description holds it. Closing releases it.
    int (*lock)(int fd);
    // Take (take 1) or give back (take 0) the write lock of the open file without
    // waiting: a lock of its own open description (an OFD lock on its first byte), apart
    // from the flock above; 0, or -1 with errno EWOULDBLOCK when another open description
    // holds it. Closing releases it.
    int (*write_lock)(int fd, int take);
    // 1 when path names the file open on fd, else 0.
    int (*same_file)(int fd, const char *path);
    // Rename, replacing an existing target; 0, or -1.
    int (*rename)(const char *from, const char *to);
    // Remove a file; 0, or -1.
    int (*remove)(const char *path);
    // Bring the directory entry of path to the disk (fsync of its directory); 0, or -1.
    int (*sync_dir)(const char *path);
    // A number naming the file open on fd among the files of its file system (its inode
    // number), or -1.
    std::int64_t (*identity)(int fd);
    // 1 when path is a symbolic link, else 0 (missing included).
    int (*is_link)(const char *path);
    // Map the first size bytes of the file for reading: a shared view that shows the
    // file's writes as they are made. A page not in memory is read alone when it is first
    // touched; reading ahead is the caller's, through prefetch. nullptr when the table
    // cannot map (a table of its own leaves it null) or the map fails.
    const void *(*map)(int fd, std::int64_t size);
    // Give back a map of size bytes.
    void (*unmap)(const void *p, std::int64_t size);
    // Start reading bytes [offset, offset + n) of the file into memory, without waiting
    // for them (a hint: nothing is said when it cannot). With map (a map of the file
    // from this table reaching offset + n), only the pages not in memory are asked for.
    // The system calls it made. Null in a table whose files are in memory already.
    int (*prefetch)(int fd, const void *map, std::int64_t offset, std::int64_t n);
    // Whether the page of the file open on fd holding offset is in memory: 1, 0, or -1
    // when it cannot be told. With map (a map of the file from this table), by the map;
    // without, by a read of one byte that may not wait for the disk. Null where prefetch is.
    int (*resident)(int fd, const void *map, std::int64_t offset);
    // Says that a map (from this table, of size bytes) is now read from start to end
    // (in_order: its faults read ahead as the system reads a file read in order), or
    // here and there again. Null where prefetch is.
    void (*map_in_order)(const void *map, std::int64_t size, int in_order);
};

// The POSIX implementation.
extern const file_ops posix_file_ops;
// The POSIX implementation for files that may only be read: open_rw opens for reading,
// and every call that would change a file or a directory fails with EROFS.
extern const file_ops read_only_file_ops;
// The table in force; defaults to posix_file_ops.
extern const file_ops *fs_ops;

// Copies n bytes from a map into dst. False, dst's content undefined, when a page of
// the map is no longer backed by the file (another program cut it short): the read
// must then go through the table.
bool fs_copy_mapped(void *dst, const void *src, std::size_t n);

// The process that holds a flock on the file of this identity (inode number), as the
// system lists its locks; 0 when none is listed or the list cannot be read.
std::int32_t fs_lock_holder(std::int64_t ident);

// The process that holds the write lock (file_ops.write_lock) of the file of this
// identity, found among this user's processes' open files; 0 when none is found.
std::int32_t fs_write_lock_holder(std::int64_t ident);

// Heap allocation used by the store; returns nullptr when memory runs out.
extern void *(*mem_alloc)(std::size_t n);
extern void (*mem_free)(void *p);

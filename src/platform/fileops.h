// The file operations and the allocation hook the record store goes through. Tests
// install their own table to make a chosen read, write, seek or allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

struct file_ops {
    // Open an existing file for reading and writing; a handle >= 0, or -1.
    int (*open_rw)(const char *path);
    // Read up to n bytes; the count read (0 at end of file), or -1.
    long (*read)(int fd, void *buf, std::size_t n);
    // Write n bytes; the count written, or -1.
    long (*write)(int fd, const void *buf, std::size_t n);
    // Set the file position to an absolute offset; 0, or -1.
    int (*seek)(int fd, std::int64_t offset);
    // Close; 0, or -1.
    int (*close)(int fd);
};

// The POSIX implementation.
extern const file_ops posix_file_ops;
// The table in force; defaults to posix_file_ops.
extern const file_ops *fs_ops;

// Heap allocation used by the store; returns nullptr when memory runs out.
extern void *(*mem_alloc)(std::size_t n);
extern void (*mem_free)(void *p);

// File operations and allocation that fail on demand, for the store's failure paths.
// Counters are per kind and count calls made after faulty_fs_install(); a fault set at
// N fires on the Nth call of that kind (1-based) and only once. Every other operation
// goes to the POSIX table.
#pragma once

#include <cerrno>
#include <cstddef>

struct faulty_fs_counts {
    int open, read, write, seek, close, alloc, sync;
    long bytes_read, bytes_written;
    int faults; // calls a fault or the full disk failed or cut short
};

// Install the failing table (over the POSIX one) and reset all counts and faults.
void faulty_fs_install();
// Back to the POSIX table and the normal heap.
void faulty_fs_remove();

void faulty_fail_open(int nth);
void faulty_fail_read(int nth);                 // the read returns -1
void faulty_short_read(int nth, long n);        // the read returns at most n bytes
void faulty_fail_write(int nth, int err = EIO); // the write returns -1 with errno err
void faulty_short_write(int nth, long n);       // stores at most n bytes; errno ENOSPC
void faulty_fail_seek(int nth);
void faulty_fail_close(int nth);
void faulty_fail_alloc(int nth);
void faulty_fail_sync(int nth, int err = EIO); // the sync returns -1 with errno err
// From the Nth write on the disk is full (until faulty_disk_freed): a write that would
// make its file longer stores only what fits within the file's size and fails with
// ENOSPC; bytes inside a file can still be overwritten.
void faulty_disk_full_at(int nth);
void faulty_disk_freed();

const faulty_fs_counts &faulty_counts();

// RAII: installs on construction, removes on destruction.
struct faulty_fs_scope {
    faulty_fs_scope() { faulty_fs_install(); }
    ~faulty_fs_scope() { faulty_fs_remove(); }
    faulty_fs_scope(const faulty_fs_scope &) = delete;
    faulty_fs_scope &operator=(const faulty_fs_scope &) = delete;
};

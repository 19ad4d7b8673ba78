// An in-memory file table for the store (no disk, no gtest): files by path, descriptors
// with their positions, flock per open description, and a power cut. After the first
// N changes (writes, syncs, truncations, creations, renames, removals) every later
// change is dropped without a word, as if the power went then; each file also keeps
// its content as of its last sync, so that a restart can lose what was not synced.
#pragma once

#include <string>

// Install the table (no files, no cut) over fs_ops; removal puts the POSIX table back.
void mem_fs_install();
void mem_fs_remove();

// A file with this content, as if synced.
void mem_fs_put(const std::string &path, const std::string &bytes);
bool mem_fs_exists(const std::string &path);
std::string mem_fs_get(const std::string &path);

// Let n more changes through, then drop every later one (n < 0: never cut).
void mem_fs_cut_after(long n);
// Changes seen since the install; true once the cut has dropped one.
long mem_fs_changes();
bool mem_fs_was_cut();

// The program is gone and the power back: descriptors and locks go, the cut ends, and
// each file holds what it holds now (keep_unsynced(path) true) or what its last sync saw.
void mem_fs_restart(bool (*keep_unsynced)(const std::string &path));

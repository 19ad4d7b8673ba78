// The files qv import and qv export read and write besides the calendar: the input
// (a path or standard input, read whole under a size cap), a result written beside its
// name and renamed into place (complete or not there), and the test that a path is
// none of the calendar's own files.
#pragma once

#include <cstddef>
#include <string>

#include "qv/session.h"

struct ical_item;

// Reads path ("-": standard input) into *out, at most max bytes. False with *why when
// it cannot be read or is longer.
bool qv_read_input(const char *path, std::size_t max, std::string *out, std::string *why);

// Writes data to path: into a new file beside it, synced, renamed over path, and the
// folder synced, so that path holds all of data or what it held before. False with
// *why (and no new file left) when a step fails.
bool qv_write_beside(const char *path, const std::string &data, std::string *why);

// The same in steps, for output written as it is made: open the new file beside path,
// write to fd, then commit (sync, rename, folder synced) or abort (the new file removed).
struct qv_beside {
    std::string path, tmp;
    int fd = -1;
};
bool qv_beside_open(qv_beside *b, const char *path, std::string *why);
bool qv_beside_commit(qv_beside *b, std::string *why);
void qv_beside_abort(qv_beside *b);

// True when path names one of the calendar's own files (NAME.cal, .loc, .lck, .uid,
// .loc.bak, qv.cfg), by name or as the same file.
bool qv_own_file(const qv_session *s, const char *path);

// The folder of the calendar's extension files: qv.cfg's extension directory (taken
// from the data folder when it is relative), else the data folder, as ra3 uses it.
std::string qv_ext_folder(const qv_session *s);
// Longest extension file read.
constexpr std::size_t QV_EXT_MAX = 1u << 20;
// The whole of a regular file, not through a link, of at most QV_EXT_MAX bytes; false
// when there is none such.
bool qv_read_ext(const std::string &path, std::string *out);
// The same with a cap of max bytes: QV_PLAIN_READ, QV_PLAIN_LONG for a regular file
// longer than that (not read), QV_PLAIN_NONE when there is no such regular file.
constexpr int QV_PLAIN_READ = 0, QV_PLAIN_LONG = 1, QV_PLAIN_NONE = 2;
int qv_read_plain(const std::string &path, std::size_t max, std::string *out);

// A record field (code page 437, blank-padded) without its trailing blanks.
std::string qv_trimmed(const char *field);

// Writes all of data to a descriptor; false with errno set when it cannot.
bool qv_write_all(int fd, const char *data, std::size_t n);

// An extension file's text as a description: UTF-8 as it stands, else read as code
// page 437 (the calendar's own character set); the last line end dropped. Empty when
// ext_field names no file of folder.
std::string qv_description_of(const std::string &folder, const char *ext_field);
// A record as an iCalendar item (its description from its extension file in folder).
// False for a record without a valid date, or an event without a valid beginning.
bool qv_record_item(const std::string &folder, const qv_record &r, ical_item *it);

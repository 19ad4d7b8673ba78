// A calendar pair for tests: a temp directory holding copies of the empty fixture pair
// as qv.cal/qv.loc, opened into ent_dbf/ent_ndx for the life of the object, plus quick
// ways to add records straight through the store (not through the code under test).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ndx_build.h"
#include "support/tempdir.h"

struct dbf_file;
struct ndx_file;

struct cal_files {
    temp_dir dir;
    cal_files();  // copies and opens; a failure is reported as a test failure
    ~cal_files(); // closes the index, then the database; ent_dbf/ent_ndx become nullptr
    cal_files(const cal_files &) = delete;
    cal_files &operator=(const cal_files &) = delete;

    // Close and open again, so that what follows reads what reached the disk.
    void reopen();
    // Close and open again as ra3 does: the lock (qv.lck), the recovery, the journal.
    void reopen_locked();
    void close();
    bool locked = false;
    std::string dbf_path() const { return dir.file("qv.cal"); }
    std::string ndx_path() const { return dir.file("qv.loc"); }
    std::string lock_path() const { return dir.file("qv.lck"); }

  private:
    void reopen_files();
};

// Append one record with its key; returns its record number (0 when the store failed).
// Fields are blank-padded and cut at their widths.
std::int32_t cal_add(const char *date, const char *begin, const char *end, const char *text,
                     const char *ext_file, const char *color);
// A timed event "YYYYMMDD", "HHMM", "HHMM".
std::int32_t cal_add_event(const char *date, const char *begin, const char *end, const char *text,
                           const char *ext_file = "");
std::int32_t cal_add_tag(const char *date, const char *label, const char *color);
std::int32_t cal_add_task(const char *date, const char *text, const char *status);
// Appends data (72 bytes) to the open pair as the next record, with its key (the first
// 12 bytes); DB_OK or the first failing step's result.
int store_append(dbf_file *d, ndx_file *x, const std::string &data);
// Put the deletion mark on a record.
void cal_mark_deleted(std::int32_t recno);
// The 72 data bytes of a record as stored (empty when it cannot be read), and its mark.
std::string cal_record(std::int32_t recno, bool *deleted = nullptr);

// A calendar database image: the empty fixture's header (fields DATE, BEGIN, END, TEXT,
// EXT_FILE, COLOR) with these records (each a deletion mark and 72 data bytes), the
// header count records.size() unless given, and the end-of-file mark.
std::string cal_dbf_image(const std::vector<std::string> &records, long count = -1);
// A calendar index image: the empty fixture's header (12-byte keys on DATE+BEGIN, 25 a
// block) with this root and these blocks (block n is blocks[n - 1]).
std::string cal_ndx_image(std::uint32_t root, const std::vector<ndx_block_def> &blocks);
// The 72 data bytes of a calendar record, each field blank-padded and cut to its width.
std::string cal_data(const std::string &date, const std::string &begin, const std::string &end,
                     const std::string &text);
// The data bytes of event number i, 9:00-10:00 in 1990, its date spread so that the keys
// of a run of them arrive in no order.
std::string cal_spread_event(int i);

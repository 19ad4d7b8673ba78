// A qv run's use of the calendar: open it for reading (a consistent snapshot, also
// while ra3 has it open) or for writing (the lock, the recovery when one is owed, the
// pair and its identity table under one journal), read its records with their identity,
// change them, commit everything at once, close.
//
// Reading never waits for ever and never sees half a change: the records are read
// between two looks at the writer's journal (its sequence number, whether it is in
// force) and the files' change times, and read again when a commit happened or was in
// progress meanwhile.
//
// Writing refuses (QV_USAGE, the holder's process id said) while another process has the
// calendar. Every change since qv_open_write stays pending until qv_commit, which
// brings all of it to the disk or none of it; qv_close without a commit undoes it.
//
// Typical use (an import):
//   qv_session s;
//   if (int st = qv_open_write(ctx, &s); st != QV_OK) return st;
//   qv_load(&s, QV_DAY_MIN, QV_DAY_MAX);
//   ... qv_append / qv_change / qv_cancel ...
//   int st = qv_commit(&s) == DB_OK ? QV_OK : qv_store_failure(&s, "the import");
//   qv_close(&s);
#pragma once

#include <cstdint>
#include <vector>

#include "entries/entries.h"
#include "entries/identity.h"
#include "platform/settings.h"
#include "qv/cli.h"

// One record as read.
struct qv_record {
    std::int32_t recno; // its number in NAME.cal
    bool deleted;       // its deletion mark
    bool replaced;      // deleted because a later record took its identity (a move): not a
                        // cancelled item
    cal_entry e;        // its fields, code page 437, blank-padded as stored
    ent_identity id;    // its identity (for a replaced record: empty)
    qv_day day;         // e.date as a day; -1 when the date is not valid
};

struct qv_session {
    bool writing = false;
    char home[CFG_PATH] = {}; // the data folder
    char name[CAL_NAME_MAX + 1] = {};
    char dbf_name[CFG_PATH + 16] = {}; // full paths of NAME.cal, NAME.loc, NAME.lck, NAME.uid
    char ndx_name[CFG_PATH + 16] = {};
    char lck_name[CFG_PATH + 16] = {};
    char uid_name[CFG_PATH + 16] = {};
    // The extension directory of qv.cfg (empty when there is no qv.cfg).
    char ext_dir[CFG_PATH] = {};
    // What qv_load read, in key order (date, begin), then record number: every record
    // whose date lies in the range, deleted ones included. Writes do not change it;
    // qv_load again shows them (a writing session reads its own pending changes).
    std::vector<qv_record> records;
    const qv_context *ctx = nullptr;
};

// Opens the calendar of ctx for reading. QV_OK; QV_UNREADABLE (said on standard error,
// naming qvconfig --check) when it is missing or cannot be read; QV_USAGE when another
// process has been changing it for too long to get a consistent snapshot.
int qv_open_read(const qv_context *ctx, qv_session *s);
// Opens the calendar of ctx for writing: the lock taken, an owed recovery run, the pair
// and the identity table opened and put under the journal. QV_OK; QV_USAGE when another
// process holds the calendar ("in use by process N", said); QV_UNREADABLE as above.
int qv_open_write(const qv_context *ctx, qv_session *s);

// Reads every record dated in [from, to] into s->records (replacing what was there).
// Reading: a consistent snapshot of the last commit. QV_OK, or QV_UNREADABLE (said).
int qv_load(qv_session *s, qv_day from, qv_day to);
// qv_load keeping only the records keep(data, recno, deleted, entry) is true for (a search
// over a large calendar holds only what it found).
using qv_keep_fn = bool (*)(void *data, std::int32_t recno, bool deleted, const cal_entry *e);
int qv_load_if(qv_session *s, qv_day from, qv_day to, qv_keep_fn keep, void *data);

// Writing session only. Each returns DB_OK or the store's failure (db_error set); after
// a failure qv_commit gives it back and undoes the whole change.
// Appends e as a new record; id gives its identity (UID from a file, instance key), or
// nullptr for a native one. *recno gets its number.
int qv_append(qv_session *s, const cal_entry *e, const ent_identity *id, std::int32_t *recno);
// Changes record recno to e. Same date and begin: rewritten in place. Otherwise a new
// record carrying recno's identity is appended and recno is marked deleted as replaced;
// *new_recno gets the record that holds the item now (recno when in place).
int qv_change(qv_session *s, std::int32_t recno, const cal_entry *e, std::int32_t *new_recno);
// Marks record recno deleted (a cancelled item: qv cancelled lists it, qv restore takes
// it back).
int qv_cancel(qv_session *s, std::int32_t recno);
// Clears record recno's deletion mark.
int qv_restore(qv_session *s, std::int32_t recno);
// Brings every change since the open (or the last commit) to the disk, all or nothing.
// DB_OK; else the failure, everything undone.
int qv_commit(qv_session *s);
// Says on standard error that what (e.g. "the import") was not saved, and why; returns
// QV_UNREADABLE when the calendar needs a repair, else QV_NONE.
int qv_store_failure(const qv_session *s, const char *what);

// Closes the calendar (a writing session's uncommitted changes undone) and gives the
// lock back.
void qv_close(qv_session *s);

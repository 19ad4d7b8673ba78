// Identity of calendar records: every event, tag and task has a UID that outlives
// restarts, in-place edits and moves, plus an instance key that tells apart the records
// one UID spans (the occurrences of a repeating item, the days of an all-day item, the
// parts of an event across midnight). A record's identity is (UID, instance).
//
// A record made here has a native identity derived from the calendar's own random id
// and its record number: "<n>-<calendar id>@quorvel", instance empty. Record numbers
// never change (records are only marked deleted), so records made before the identity
// table existed have theirs without any step. The table NAME.uid (layout in
// platform/calendar_files.h) holds only what differs from that: the calendar id, the
// identity of a record that took over another's (RESCHD, TASKS MODIFY), an identity
// given from outside (import), and the mark of a record whose identity moved on. It is
// committed under the same journal as the pair.
#pragma once

#include <cstdint>

#include "platform/calendar_files.h"

struct dbf_file;

constexpr int UID_MAX = CAL_UID_LEN;        // longest UID kept (bytes, UTF-8)
constexpr int INST_MAX = CAL_INST_LEN;      // longest instance key
constexpr int UID_CALENDAR_ID = CAL_ID_LEN; // hex digits of a calendar's random id

// A record's identity as NUL-terminated strings.
struct ent_identity {
    char uid[UID_MAX + 1];
    char inst[INST_MAX + 1];
};

// The identity table of the open calendar (nullptr while none is open).
extern dbf_file *uid_dbf;

// Opens NAME.uid (uid_name) for the calendar whose pair is open, making it with a fresh
// random calendar id when it is missing and create is true, and loads its rows. A table
// that is made is complete on the disk (written beside, synced, renamed) before this
// returns. DB_OK, or the store's failure (db_error set); DB_FAIL with 3470 when the
// table is missing and create is false, 3471 when it has no calendar id.
int uid_open(const char *uid_name, bool create);
// Closes the table without committing (the pair's commit writes it).
void uid_close();
// Loads the rows again from the table as the store holds it (after an undone commit).
int uid_reload();
// The calendar's random id (UID_CALENDAR_ID hex digits), empty when no table is open.
const char *uid_calendar_id();
// The sync generation: how many times qv sync has committed its state, kept in the
// calendar id's row (its INST, "sync:N") so that it is committed with the calendar's
// records. The sync state file that carries the same number is the one that belongs to
// the calendar as committed. 0 when none was ever set.
std::uint32_t uid_sync_generation();
// Sets it, pending with the running change until the commit. DB_OK or the store's failure.
int uid_set_sync_generation(std::uint32_t generation);

// The identity of record recno: its row, else the native one. False for a record whose
// identity moved to a later record (a replaced one: neither shown as cancelled nor
// restorable).
bool uid_of(std::int32_t recno, ent_identity *out);
// Gives record recno the identity id (written to the table; a native one clears the
// row). DB_OK or the store's failure; DB_RANGE (3472) for a UID or instance too long.
int uid_set(std::int32_t recno, const ent_identity *id);
// Record to_recno takes over the identity of from_recno, which is marked as replaced.
int uid_move(std::int32_t from_recno, std::int32_t to_recno);

// The native UID of record recno in a calendar with calendar id cal_id.
void uid_native(const char *cal_id, std::int32_t recno, char *out, int n);
// A fresh random calendar id (UID_CALENDAR_ID hex digits and a NUL into out).
void uid_new_calendar_id(char out[UID_CALENDAR_ID + 1]);

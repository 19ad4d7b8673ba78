// Taking items read from iCalendar text into the calendar, as qv import and qv sync do:
// items matched by (UID, instance) to the records of a writing (or, for a dry run,
// reading) session; one already there left alone when it is the same and changed in
// place when it is not, a new one appended, an instance the text no longer gives
// cancelled. Days and months that have no room, and items that cannot be records, are
// refused one by one and said. Descriptions become extension files.
//
// Typical use:
//   qv_take t;
//   t.ctx = ctx, t.s = &s, t.shown = "in.ics";
//   qv_take_prepare(&t);                  // after qv_load
//   if (qv_take_apply(&t, res, input, until) != DB_OK ||
//       qv_take_flush(&t) != DB_OK) ... qv_store_failure, undo
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ical/ical.h"
#include "qv/session.h"

struct qv_take {
    const qv_context *ctx = nullptr;
    qv_session *s = nullptr;
    bool dry_run = false;
    std::string shown;      // the text's name in messages
    std::string ext_folder; // where extension files go; empty when they cannot

    int fresh = 0, changed = 0, unchanged = 0, skipped = 0;
    int missing = 0, cut = 0, kept_cancelled = 0;
    int withdrawn = 0;                       // records of an item the text no longer has
    std::vector<std::string> extra_rejects;  // component texts of items refused here
    std::vector<std::string> made_files;     // extension files this run created
    std::unordered_set<std::string> partial; // UIDs not read or not taken whole

    // What qv_take_prepare finds in s->records, kept up to date by qv_take_apply.
    std::unordered_map<std::string, std::size_t> by_identity; // key -> record index
    std::unordered_map<qv_day, int> events_on;
    std::unordered_map<qv_day, std::string> tag_on; // the live tag's identity key
    std::unordered_map<int, int> tasks_in;          // year * 12 + month
    // Per apply: identities met, lines refused.
    std::unordered_set<std::string> seen;
    std::unordered_set<int> refused_lines;
    const std::string *input = nullptr;
    std::vector<std::size_t> appends; // records taken in, to append (indexes in s->records)
};

// The identity key of (uid, instance) as by_identity holds it.
std::string qv_take_key(const char *uid, const char *inst);

// Reads the room and identities of s->records; checks the extension folder (said when
// it is not there).
void qv_take_prepare(qv_take *t);

// Takes the items of res (read from input) in; the records it takes in are added to
// s->records (record number 0 until qv_take_flush appends them), so that a later
// apply finds them. Records of res's UIDs under an
// instance res no longer gives, dated up to until, are cancelled. A cancelled record
// is left cancelled (kept_cancelled). DB_OK or the store's failure.
int qv_take_apply(qv_take *t, const ical_read_result &res, const std::string &input, qv_day until);

// Appends the records the applies took in, in key order (equal keys as they came), so
// that the records of a day or month lie together in the file. After the last apply,
// before the commit. DB_OK or the store's failure.
int qv_take_flush(qv_take *t);

// Removes the extension files the run made (after a failed commit).
void qv_take_undo_files(qv_take *t);

// What an item gives as a record (old: the record it replaces, whose colour and
// extension file name are kept where the item names none), without making an
// extension file: the event's description is left to the caller.
void qv_item_entry(const ical_item &it, const qv_record *old, cal_entry *e);

// A description as an extension file holds it: LF line ends, a final line end.
std::string qv_ext_text(const std::string &description);

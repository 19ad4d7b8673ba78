// SCHEDL and the reschedule dialog: the time picker, typed times, the purpose.
#pragma once

#include <cstdint>

#include "screen/command.h"

extern std::int16_t picker_hour; // the picked time's hours as HHMM (600 = 6:00)
extern std::int16_t picker_min;  // its minutes
extern std::int16_t picker_slot; // its cell of the busy row, 0..35
extern char picker_ampm[3];      // "AM" or "PM" for the time box

// SCHEDL (resched false): appends the event and commits it; a failure rings the bell and
// says on the bottom row that it was not saved. resched true asks for the times only and
// appends without committing: the caller removes the old record and then commits
// (ent_commit), reporting a failure itself. True when the new record was written.
bool cmd_schedule(bool resched);
extern const cmd_entry cmd_schedl_entry;
// Sets the picker's AM/PM back to AM, as at the start of a run.
void picker_reset();
// Draws the pointer under the picked cell and the time box.
void picker_show();
// Steps the picked time by 30 minutes on/back, or by 5 minutes, and shows it.
void picker_next_half();
void picker_prev_half();
void picker_next_five();
void picker_prev_five();
// A typed time ("7:30pm", "930") as an HHMM number: its digits, plus 12 hours when a
// "p" comes before noon, less 12 hours for 12:xx with an "a"; the caller refuses values
// that are no time.
int time_parse(const char *text);

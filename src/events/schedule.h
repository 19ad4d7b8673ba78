// SCHEDL and the reschedule dialog: the time picker, typed times, the purpose.
#pragma once

#include <cstdint>

struct paste_buffer {
    char begin[5];
    char end[5];
    char text[41];
    char ext_file[15];
    char color[3];
};
extern paste_buffer paste_buf;

extern std::int16_t picker_hour;
extern std::int16_t picker_min;
extern std::int16_t picker_slot;
extern char picker_ampm[3];

// SCHEDL (resched false): appends the event and commits it; a failure rings the bell and
// says on the bottom row that it was not saved. resched true asks for the times only and
// appends without committing: the caller removes the old record and then commits
// (ent_commit), reporting a failure itself. True when the new record was written.
bool cmd_schedule(bool resched);
void picker_show();
void picker_next_half();
void picker_prev_half();
void picker_next_five();
void picker_prev_five();
int time_parse(const char *text);

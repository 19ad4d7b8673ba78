// SCHEDL and the reschedule dialog: the time picker, typed times, the purpose.
#pragma once

#include <cstdint>

#include "screen/command.h"

extern std::int16_t picker_hour;
extern std::int16_t picker_min;
extern std::int16_t picker_slot;
extern char picker_ampm[3];

bool cmd_schedule(bool resched);
extern const cmd_entry cmd_schedl_entry;
// Sets the picker's AM/PM back to AM, as at the start of a run.
void picker_reset();
void picker_show();
void picker_next_half();
void picker_prev_half();
void picker_next_five();
void picker_prev_five();
int time_parse(const char *text);

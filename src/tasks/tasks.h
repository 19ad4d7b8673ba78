// TASKS: the cursor month's to-do list, kept with a sub-menu of its own over the menu
// line (create, cancel, list, copy to the next month, modify, print).
#pragma once

#include <cstddef>

#include "screen/command.h"

// Room for the longest task report: two heading lines and 32 task lines, each at most
// 80 screen characters of up to three UTF-8 bytes, and the NUL.
constexpr std::size_t TASK_REPORT_MAX = 34 * (80 * 3 + 3) + 1;

void cmd_tasks();
extern const cmd_entry cmd_tasks_entry;

// The printed task list of the month tables as they stand, for the cursor month: a
// title, the header and one line per task, each line ending "\n\n\r", the text in
// UTF-8. Written into out (NUL-terminated); returns its length in bytes.
std::size_t tasks_report(char *out, std::size_t size);

// PRINT: the print menu and its reports (day, week, month, screen copy, busy graph)
// to the printer stream or a file.
#pragma once

#include <cstddef>

#include "screen/command.h"

// Where a report's bytes go, and whether any of them failed to arrive. PRINT's output
// writes through the printer stream; tests put their own writer in.
struct prt_output {
    bool (*write)(const char *data, std::size_t n);
    bool failed;
};

constexpr int PRT_PAGE_LINES = 56;
constexpr int PRT_HEADER_LEN = 40;
constexpr int PRT_PATH_LEN = 20;

extern int prt_lines_left;                  // lines left on the page for day reports
extern char prt_header[PRT_HEADER_LEN + 1]; // the graph heading, kept for the whole run
extern char prt_path[PRT_PATH_LEN + 1];     // the file path, as typed (blank-padded)

void cmd_print();
// The cursor day's timed events, under a heading; nothing for a day without any.
void prt_day(prt_output *out);
// The other reports, on the cursor date as PRINT's keys run them.
void prt_week(prt_output *out);
void prt_month(prt_output *out);
void prt_screen(prt_output *out);
void prt_graph(prt_output *out);
extern const cmd_entry cmd_print_entry;

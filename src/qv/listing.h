// What the listing subcommands share: the order of a day's items and printing a list
// of records in the run's format.
#pragma once

#include <vector>

#include "qv/session.h"

// Orders the items: by date, then the day's tags, its events by beginning time, its
// tasks; records of one kind and time by record number.
void qv_order(std::vector<const qv_record *> *items);
// Prints the items in ctx's format (ordered first). QV_OK when one was printed, else
// QV_NONE.
int qv_print_list(const qv_context *ctx, std::vector<const qv_record *> *items);

// What most listings are: the calendar read for the days from..to, the records keep
// takes (see qv_load_if) and, of those, the ones show takes (nullptr: all), printed in
// ctx's format. The subcommand's exit status.
int qv_list(const qv_context *ctx, qv_day from, qv_day to, qv_keep_fn keep, void *data,
            bool (*show)(const qv_record &r));

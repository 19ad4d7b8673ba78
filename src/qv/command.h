// What each subcommand file of qv exports for the table in qv/table.cpp: one
// `const qv_command qv_<name>_entry` with designated initialisers, e.g.
//
//   const qv_command qv_agenda_entry = {
//       .name = "agenda",
//       .usage = "[FROM [TO | +Nd]]",
//       .summary = "the events, day tags and tasks of a range of days",
//       .formats = true,
//       .exec = agenda_exec,
//   };
//
// Adding a subcommand is one file and one line in the table.
#pragma once

struct qv_context;

struct qv_command {
    const char *name;    // the word on the command line
    const char *usage;   // what follows the name, for --help and bad usage
    const char *summary; // one line for qv --help
    bool formats;        // takes --format text|tsv|json
    // Runs the subcommand; its exit status (QV_OK, QV_NONE, QV_USAGE, QV_UNREADABLE).
    int (*exec)(qv_context *ctx);
};

// The subcommands, in the order qv --help lists them, and their number.
extern const qv_command *const qv_table[];
extern const int qv_table_size;
// The subcommand named name (the whole word), else nullptr.
const qv_command *qv_find(const char *name);

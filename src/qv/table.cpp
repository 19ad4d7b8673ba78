// The subcommand table: each subcommand lives in its own file and exports its entry;
// adding one is one file and one line here.
#include "qv/command.h"

#include <cstring>

extern const qv_command qv_agenda_entry;
extern const qv_command qv_next_entry;
extern const qv_command qv_search_entry;
extern const qv_command qv_tasks_entry;
extern const qv_command qv_cancelled_entry;
extern const qv_command qv_restore_entry;
extern const qv_command qv_export_entry;
extern const qv_command qv_import_entry;
extern const qv_command qv_sync_entry;

const qv_command *const qv_table[] = {
    &qv_agenda_entry,  &qv_next_entry,   &qv_search_entry, &qv_tasks_entry, &qv_cancelled_entry,
    &qv_restore_entry, &qv_export_entry, &qv_import_entry, &qv_sync_entry,
};
const int qv_table_size = sizeof qv_table / sizeof qv_table[0];

const qv_command *qv_find(const char *name) {
    for (int i = 0; i < qv_table_size; ++i)
        if (std::strcmp(qv_table[i]->name, name) == 0)
            return qv_table[i];
    return nullptr;
}

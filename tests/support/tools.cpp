// Presence of the outside checkers.
#include "support/tools.h"

#include "support/tempdir.h"

#include <filesystem>

// Looks for the checker scripts as files, and for the Python modules by importing them in a child
// process, where a nonzero exit status means absent.
bool shared_tools_present() {
    const std::string tools = QV_SHARED_TOOLS;
    return std::filesystem::exists(tools + "/ndxcheck.py") &&
           std::filesystem::exists(tools + "/dbfcheck.py");
}

bool dbfread_present() {
    return run_command("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") == 0;
}

bool icalendar_present() {
    return run_command("/usr/bin/python3 -c 'import icalendar' 2>/dev/null") == 0;
}

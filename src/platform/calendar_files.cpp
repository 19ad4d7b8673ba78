// The calendar-name rule shared by ra3 and qvconfig.
#include "platform/calendar_files.h"

#include <cstring>

bool cal_name_ok(const char *name) {
    std::size_t len = std::strlen(name);
    if (len == 0 || len > static_cast<std::size_t>(CAL_NAME_MAX) || name[0] == '-')
        return false;
    for (const char *p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

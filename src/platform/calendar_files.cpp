// The home directory and the calendar-name rule shared by ra3 and qvconfig.
#include "platform/calendar_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool cal_default_home(char *out, std::size_t n) {
    const char *data = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    const char *base = nullptr;
    const char *below = "quorvel";
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else if (home != nullptr && home[0] != '\0') {
        base = home;
        below = ".local/share/quorvel";
    }
    int w = -1;
    if (base != nullptr) {
        const std::size_t len = std::strlen(base);
        w = std::snprintf(out, n, "%s%s%s", base, base[len - 1] == '/' ? "" : "/", below);
    }
    if (w < 0 || static_cast<std::size_t>(w) >= n) {
        if (n > 0)
            out[0] = '\0';
        return false;
    }
    return true;
}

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

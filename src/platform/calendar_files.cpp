// The home directory, the calendar-name rule and the programs' own files, shared by ra3
// and qvconfig.
#include "platform/calendar_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

// The endings of the files kept for each calendar NAME, and the files kept once.
constexpr const char *own_suffixes[] = {".cal", ".loc", ".lck", ".loc.bak", ".loc.new", ".uid"};
constexpr const char *own_names[] = {"qv.cfg", "qv.hlp", "qv.prn"};

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when a file of folder with one of the own names is the file st describes.
bool own_file_is(const char *folder, const struct stat &st) {
    DIR *dir = ::opendir(folder);
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *e = ::readdir(dir)) {
        struct stat own {};
        if (cal_own_file_name(e->d_name) && ::fstatat(::dirfd(dir), e->d_name, &own, 0) == 0 &&
            same_file(own, st)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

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

bool cal_own_file_name(const char *name) {
    for (const char *own : own_names)
        if (std::strcmp(name, own) == 0)
            return true;
    std::size_t len = std::strlen(name);
    for (const char *suffix : own_suffixes) {
        std::size_t n = std::strlen(suffix);
        if (len <= n || std::strcmp(name + len - n, suffix) != 0)
            continue;
        char base[CAL_NAME_MAX + 1];
        if (len - n > static_cast<std::size_t>(CAL_NAME_MAX))
            continue;
        std::memcpy(base, name, len - n);
        base[len - n] = '\0';
        if (cal_name_ok(base))
            return true;
    }
    return false;
}

bool cal_reaches_own_file(const char *folder, const char *path, int fd) {
    struct stat home {
    }, st{};
    if (::stat(folder, &home) != 0)
        return false;
    // By name: a file of the folder with an own name, existing or about to be made.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    struct stat parent {};
    if (cal_own_file_name(base.c_str()) && ::stat(dir.c_str(), &parent) == 0 &&
        same_file(parent, home))
        return true;
    // As the same file: a link of any kind, or another name of the folder.
    bool known = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path, &st) == 0;
    return known && own_file_is(folder, st);
}

// The configuration values and the directory maker that serves the extension directory.
#include "platform/settings.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

char editor_dir[CFG_PATH];
char ext_dir[CFG_PATH];
char editor_prog[CFG_PATH];

namespace {

bool is_dir(const char *path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool plat_make_dirs(const char *path) {
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    char part[CFG_PATH];
    std::size_t len = std::strlen(path);
    if (len >= sizeof part) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(part, path, len + 1);
    // Each prefix that ends before a '/' first, then the whole path.
    for (std::size_t i = 1; i <= len; ++i) {
        if (i < len && part[i] != '/')
            continue;
        char kept = part[i];
        part[i] = '\0';
        if (::mkdir(part, 0777) != 0 && errno != EEXIST) {
            part[i] = kept;
            return false;
        }
        part[i] = kept;
    }
    if (!is_dir(path)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

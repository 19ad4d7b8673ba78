// The configuration values, the trimming of their words and of extension file names,
// and the directory maker that serves the extension directory.
#include "platform/settings.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

char editor_dir[CFG_PATH];
char ext_dir[CFG_PATH];
char editor_prog[CFG_PATH];

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_dir(const char *path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void path_strip_backslash(char *s) {
    // Works in place, so a Linux-length path keeps every character.
    const char *start = s;
    while (*start && is_space(*start))
        ++start;
    std::size_t len = 0;
    while (start[len] && !is_space(start[len]))
        ++len;
    std::memmove(s, start, len);
    if (len > 0 && (s[len - 1] == '\\' || s[len - 1] == '/'))
        --len;
    s[len] = '\0';
}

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

bool plat_is_root_dir(const char *path) {
    struct stat st {
    }, root{};
    return ::stat(path, &st) == 0 && ::stat("/", &root) == 0 && st.st_dev == root.st_dev &&
           st.st_ino == root.st_ino;
}

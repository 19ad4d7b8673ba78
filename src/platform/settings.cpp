// The configuration values, the trimming of their words and of extension file names,
// and the directory maker that serves the extension directory.
#include "platform/settings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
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

// Copies the next white-space-delimited word of *p into out (cut at n - 1 bytes) and
// moves *p past it. An absent word leaves out empty.
void next_word(const char **p, char *out, std::size_t n) {
    const char *s = *p;
    while (*s && is_space(*s))
        ++s;
    std::size_t len = 0;
    while (s[len] && !is_space(s[len]))
        ++len;
    std::size_t keep = len < n - 1 ? len : n - 1;
    std::memcpy(out, s, keep);
    out[keep] = '\0';
    *p = s + len;
}

} // namespace

void settings_parse(const char *text) {
    const char *p = text;
    next_word(&p, editor_dir, sizeof editor_dir);
    next_word(&p, ext_dir, sizeof ext_dir);
    next_word(&p, editor_prog, sizeof editor_prog);
    path_strip_backslash(editor_dir);
    path_strip_backslash(ext_dir);
}

bool settings_load(const char *path) {
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    // Three words of at most a path each; anything past them is ignored.
    static char text[3 * CFG_PATH + 64];
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    settings_parse(text);
    return true;
}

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

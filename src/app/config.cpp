// The configuration values read from qv.cfg and the word trimming they go through.
#include "app/config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char home_dir[CFG_PATH];
char editor_dir[CFG_PATH];
char ext_dir[CFG_PATH];
char editor_prog[CFG_PATH];
char data_file_name[CAL_NAME_MAX + 5];
char index_file_name[CAL_NAME_MAX + 5];
char lock_file_name[CAL_NAME_MAX + 5];

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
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

void cfg_parse(const char *text) {
    const char *p = text;
    next_word(&p, editor_dir, sizeof editor_dir);
    next_word(&p, ext_dir, sizeof ext_dir);
    next_word(&p, editor_prog, sizeof editor_prog);
    path_strip_backslash(editor_dir);
    path_strip_backslash(ext_dir);
}

char cfg_message[256];
char cfg_file_name[CFG_PATH + 8];

int cfg_set_calendar(const char *name) {
    cfg_message[0] = '\0';
    if (!name) {
        std::strcpy(data_file_name, "qv.cal");
        std::strcpy(index_file_name, "qv.loc");
        std::strcpy(lock_file_name, "qv.lck");
        return CFG_OK;
    }
    std::size_t len = std::strlen(name);
    if (len == 0 || len > CAL_NAME_MAX) {
        std::snprintf(cfg_message, sizeof cfg_message,
                      "ra3: the calendar name must be 1 to %d characters: %.40s", CAL_NAME_MAX,
                      name);
        return CFG_BAD;
    }
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        std::snprintf(cfg_message, sizeof cfg_message,
                      "ra3: the calendar name is a file name without a directory: %s", name);
        return CFG_BAD;
    }
    std::snprintf(data_file_name, sizeof data_file_name, "%s.cal", name);
    std::snprintf(index_file_name, sizeof index_file_name, "%s.loc", name);
    std::snprintf(lock_file_name, sizeof lock_file_name, "%s.lck", name);
    return CFG_OK;
}

int cfg_load() {
    cfg_message[0] = '\0';
    home_dir[0] = '\0';
    const char *qv = std::getenv("QV");
    if (qv && *qv) {
        if (std::strlen(qv) >= sizeof home_dir) {
            std::snprintf(cfg_message, sizeof cfg_message,
                          "ra3: the value of QV is longer than a path may be");
            return CFG_BAD;
        }
        std::strcpy(home_dir, qv);
        std::snprintf(cfg_file_name, sizeof cfg_file_name, "%s/qv.cfg", home_dir);
    } else {
        std::strcpy(cfg_file_name, "qv.cfg");
    }
    std::FILE *f = std::fopen(cfg_file_name, "r");
    if (!f)
        return CFG_MISSING;
    // Three words of at most a path each; anything past them is ignored.
    static char text[3 * CFG_PATH + 64];
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return CFG_MISSING;
    cfg_parse(text);
    return CFG_OK;
}

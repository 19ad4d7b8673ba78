// The home directory, the calendar-name rule and the programs' own files, shared by ra3
// and qvconfig.
#include "platform/calendar_files.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The endings of the files kept for each calendar NAME, and the files kept once.
constexpr const char *own_suffixes[] = {".cal", ".loc", ".lck",     ".loc.bak", ".loc.new",
                                        ".uid", ".syn", ".syn.new", ".syn.bad"};
// These are matched whole by cal_own_file_name, before the suffixes, so no calendar name has to be
// cut out of them.
constexpr const char *own_names[] = {"qv.cfg", "qv.hlp", "qv.prn"};

// An inode number is unique only within its device, so both must agree before two stat results
// mean one file.
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when a file of folder with one of the own names is the file st describes.
bool own_file_is(const char *folder, const struct stat &st) {
    // Each entry is first filtered by name, so a stat is spent only on the programs' own files. An
    // unreadable folder counts as no match.
    DIR *dir = ::opendir(folder);
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *e = ::readdir(dir)) {
        struct stat own {};
        // With flags 0 fstatat follows symbolic links, so an own name that is itself a link is
        // compared by the file it points to. An entry that fails the stat, such as a dangling
        // link, is passed over and the search goes on.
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
    // A relative XDG_DATA_HOME falls through to HOME exactly as an unset one does.
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else if (home != nullptr && home[0] != '\0') {
        base = home;
        below = ".local/share/quorvel";
    }
    // Stays -1 when there is no base, so that case shares the failure path below with a path that
    // does not fit.
    int w = -1;
    if (base != nullptr) {
        const std::size_t len = std::strlen(base);
        // The base is not empty here, so len - 1 is a valid index. The slash is added only when
        // missing: "/data/" gives "/data/quorvel", and a HOME of "/home/u" gives
        // "/home/u/.local/share/quorvel".
        w = std::snprintf(out, n, "%s%s%s", base, base[len - 1] == '/' ? "" : "/", below);
    }
    // snprintf returns the length the whole path needs without its NUL, so w equal to n is already
    // one byte too long. The output is then emptied, so that a cut path is not left behind for a
    // caller to use.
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
        // The ranges are spelled out instead of using isalnum, so the answer does not depend on
        // the locale. Bytes of UTF-8 letters are refused, and so are '.' and '/', which keeps a
        // name from adding a suffix or a directory.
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
        // A name that is only a suffix, such as ".cal", has no calendar name before it and is no
        // match. For "work.loc.bak" the length is 12 and the suffix 8, which leaves "work" to be
        // checked.
        if (len <= n || std::strcmp(name + len - n, suffix) != 0)
            continue;
        char base[CAL_NAME_MAX + 1];
        // This must come before the copy: base has room for CAL_NAME_MAX characters and the NUL.
        if (len - n > static_cast<std::size_t>(CAL_NAME_MAX))
            continue;
        std::memcpy(base, name, len - n);
        base[len - n] = '\0';
        // The rule allows no dot, so "a.b.cal" is not an own file although it ends in ".cal".
        if (cal_name_ok(base))
            return true;
    }
    return false;
}

bool cal_reaches_own_file(const char *folder, const char *path, int fd) {
    struct stat home {
    }, st{};
    // Both tests below compare against this folder, so without it nothing can be reached and the
    // answer is false.
    if (::stat(folder, &home) != 0)
        return false;
    // By name: a file of the folder with an own name, existing or about to be made.
    std::string p(path);
    // Trailing slashes would leave an empty last part: "/data/work.cal//" becomes
    // "/data/work.cal". A path of "/" alone is kept.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t slash = p.rfind('/');
    // A path without a slash lies in the current directory, and one whose only slash comes first
    // lies in the root, where substr would give an empty string.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    struct stat parent {};
    // The parent is compared by device and inode, not by spelling, so a relative path or a linked
    // directory leading to the folder is recognised. The file itself need not exist for this test.
    if (cal_own_file_name(base.c_str()) && ::stat(dir.c_str(), &parent) == 0 &&
        same_file(parent, home))
        return true;
    // As the same file: a link of any kind, or another name of the folder.
    bool known = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path, &st) == 0;
    return known && own_file_is(folder, st);
}

void cal_random_id(char out[CAL_ID_LEN + 1]) {
    std::uint8_t bytes[CAL_ID_LEN / 2] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as a failure too, and the fallback then fills all the bytes anew.
    bool got = fd >= 0 && ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0)
        ::close(fd);
    if (!got) {
        // Without a random source: the time and the process, still apart between calendars.
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::uint64_t h = static_cast<std::uint64_t>(ts.tv_sec) * 1000000007u ^
                          static_cast<std::uint64_t>(ts.tv_nsec) ^
                          static_cast<std::uint64_t>(getpid()) << 40;
        // Each round stirs the state further and takes its top byte, so the one 64-bit seed is
        // spread over all 16 bytes.
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdULL;
            bytes[i] = static_cast<std::uint8_t>(h >> 56);
        }
    }
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // High half first: the byte 0xa7 becomes "a7", so 16 bytes give the 32 digits.
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 15];
    }
    out[CAL_ID_LEN] = '\0';
}

namespace {

constexpr int W_RECNO = cal_uid_fields[0].width;
constexpr int W_UID = cal_uid_fields[1].width;
constexpr int W_INST = cal_uid_fields[2].width;
// The row functions find each field by adding up the widths before it: UID starts at byte 10, INST
// at 210, and the row ends at 250.
static_assert(W_RECNO + W_UID + W_INST == CAL_UID_DATA_LEN, "the fields fill the row");
static_assert(W_UID == CAL_UID_LEN && W_INST == CAL_INST_LEN, "the widths above");

// Fills the whole field with blanks first, then lays the text over it. The field gets no NUL, and
// a longer text is cut at width bytes.
void put_left(char *dest, int width, const char *src) {
    std::size_t n = strnlen(src, static_cast<std::size_t>(width));
    std::memset(dest, ' ', static_cast<std::size_t>(width));
    std::memcpy(dest, src, n);
}

// Blanks and NULs are dropped from the end only; those inside or in front stay. dest needs width +
// 1 bytes, since a full field is copied whole and then terminated.
void take_trimmed(char *dest, const std::uint8_t *src, int width) {
    int n = width;
    while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == '\0'))
        --n;
    std::memcpy(dest, src, static_cast<std::size_t>(n));
    dest[n] = '\0';
}

} // namespace

void cal_uid_row(std::int32_t recno, const char *uid, const char *inst,
                 char data[CAL_UID_DATA_LEN]) {
    char number[24];
    int n = std::snprintf(number, sizeof number, "%ld", static_cast<long>(recno));
    std::memset(data, ' ', W_RECNO);
    // Right-justifies the number: 42 has n = 2 and goes to offset 8, after eight blanks. A number
    // wider than ten characters, such as -2147483648, leaves the field blank, which
    // cal_uid_row_read reports as -1.
    if (n > 0 && n <= W_RECNO)
        std::memcpy(data + (W_RECNO - n), number, static_cast<std::size_t>(n));
    put_left(data + W_RECNO, W_UID, uid);
    put_left(data + W_RECNO + W_UID, W_INST, inst);
}

void cal_uid_row_read(const std::uint8_t *data, std::int64_t *recno, char uid[CAL_UID_LEN + 1],
                      char inst[CAL_INST_LEN + 1]) {
    // Ten digits can reach 9999999999, which is more than 32 bits hold, hence the 64-bit result.
    std::int64_t v = 0;
    int digits = 0;
    bool bad = false;
    for (int i = 0; i < W_RECNO && !bad; ++i) {
        std::uint8_t c = data[i];
        // Blanks are accepted only in front of the first digit. One after a digit makes the field
        // bad, as do a sign or a NUL.
        if (c == ' ' && digits == 0)
            continue;
        if (c < '0' || c > '9')
            bad = true;
        else
            v = v * 10 + (c - '0'), ++digits;
    }
    *recno = bad || digits == 0 ? -1 : v;
    if (uid)
        take_trimmed(uid, data + W_RECNO, W_UID);
    if (inst)
        take_trimmed(inst, data + W_RECNO + W_UID, W_INST);
}

std::uint32_t cal_sync_generation(const char *text, const char *mark) {
    std::size_t n = std::strlen(mark);
    // strtoul alone would also accept blanks or a sign here, so "gen -1" has to be stopped by
    // asking for a digit right after the mark.
    if (std::strncmp(text, mark, n) != 0 || !std::isdigit(static_cast<unsigned char>(text[n])))
        return 0;
    char *end = nullptr;
    unsigned long g = std::strtoul(text + n, &end, 10);
    while (*end == ' ')
        ++end;
    // With the mark "sync:", "sync:7  " gives 7 and "sync:7x" gives 0. A written generation of 0
    // cannot be told from a text that does not match.
    return *end == '\0' && g <= UINT32_MAX ? static_cast<std::uint32_t>(g) : 0;
}

// Files made by qvconfig: the empty calendar pair (published dBASE III layouts, as the
// record store reads them), the installed help image and qv.cfg, plus the default
// answers and the checks a configuration word must pass.
#include "setup/setup.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char setup_error[2 * SETUP_PATH + 128];

namespace {

void put16(std::uint8_t *p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void fail(const char *what, const char *path) {
    std::snprintf(setup_error, sizeof setup_error, "%s %s: %s", what, path, std::strerror(errno));
}

// a + "/" + b into out; false when it does not fit.
bool join(char *out, std::size_t n, const char *a, const char *b) {
    std::size_t la = std::strlen(a);
    const char *sep = (la > 0 && a[la - 1] == '/') ? "" : "/";
    int w = std::snprintf(out, n, "%s%s%s", a, sep, b);
    if (w < 0 || static_cast<std::size_t>(w) >= n) {
        std::snprintf(setup_error, sizeof setup_error, "path too long: %s/%s", a, b);
        return false;
    }
    return true;
}

bool write_all(int fd, const std::uint8_t *p, std::size_t len) {
    while (len > 0) {
        ssize_t w = ::write(fd, p, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return false;
        }
        p += w;
        len -= static_cast<std::size_t>(w);
    }
    return true;
}

// Creates path, which must not exist, with the bytes. SETUP_EXISTS when it does;
// a file that could not be written in full is removed again.
int create_new(const char *path, const std::uint8_t *bytes, std::size_t len) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return SETUP_EXISTS;
        fail("cannot create", path);
        return SETUP_FAIL;
    }
    bool ok = write_all(fd, bytes, len) && ::fsync(fd) == 0;
    if (!ok)
        fail("cannot write", path);
    if (::close(fd) != 0 && ok) {
        fail("cannot write", path);
        ok = false;
    }
    if (!ok) {
        ::unlink(path);
        return SETUP_FAIL;
    }
    return SETUP_OK;
}

// Writes the bytes to a fresh file beside path and renames it over path, so a reader
// sees the old file or the new one, never a part (and a link in path's place is
// replaced, never followed). The file gets mode as the umask leaves it, as a file
// made with open(2) would.
bool replace_file(const char *dir, const char *path, const std::uint8_t *bytes, std::size_t len,
                  mode_t mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
    char tmp[SETUP_PATH];
    if (!join(tmp, sizeof tmp, dir, ".qvconfig.XXXXXX"))
        return false;
    int fd = ::mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create a file in", dir);
        return false;
    }
    bool ok = write_all(fd, bytes, len) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        fail("cannot write", tmp);
        ::unlink(tmp);
        return false;
    }
    if (::rename(tmp, path) != 0) {
        fail("cannot replace", path);
        ::unlink(tmp);
        return false;
    }
    return true;
}

bool has_space(const char *s) {
    for (; *s; ++s)
        if (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
            return true;
    return false;
}

bool has_control(const char *s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F)
            return true;
    return false;
}

// What any configuration word must be: one word the calendar keeps whole.
const char *check_word(const char *v) {
    if (!*v)
        return "is empty";
    if (has_space(v))
        return "contains white space, which qv.cfg cannot hold (its words are separated by "
               "white space)";
    if (has_control(v))
        return "contains a control character";
    if (std::strlen(v) > static_cast<std::size_t>(CFG_WORD_MAX))
        return "is longer than a path may be";
    return nullptr;
}

// First blank-delimited word of s into out (empty when none or too long).
void first_word(const char *s, char *out, std::size_t n) {
    out[0] = '\0';
    while (*s == ' ' || *s == '\t')
        ++s;
    std::size_t len = std::strcspn(s, " \t\n");
    if (len == 0 || len >= n)
        return;
    std::memcpy(out, s, len);
    out[len] = '\0';
}

// Finds name on the search path; splits the full path into an absolute directory and
// the file name. False when not found or unfit for qv.cfg.
bool resolve_editor(const char *name, char *dir, std::size_t dir_n, char *prog,
                    std::size_t prog_n) {
    if (!*name)
        return false;
    char full[SETUP_PATH];
    if (!str_copy(full, sizeof full, plat_find_program(name).c_str()) || !full[0])
        return false;
    char *slash = std::strrchr(full, '/');
    if (!slash)
        return false;
    char d[SETUP_PATH];
    if (slash == full) {
        std::strcpy(d, "/");
    } else {
        *slash = '\0';
        if (full[0] == '/') {
            std::strcpy(d, full);
        } else if (!::realpath(full, d)) {
            return false;
        }
    }
    const char *file = slash + 1;
    if (setup_check_dir(d) || setup_check_prog(file))
        return false;
    return str_copy(dir, dir_n, d) && str_copy(prog, prog_n, file);
}

} // namespace

void dbf_empty_image(std::uint8_t out[DBF_EMPTY_SIZE], plat_date d) {
    // OFFSET SIZE CONTENT
    //    0     1  version 3: no memo file
    //    1     3  date of last update: year - 1900 (mod 256), month, day
    //    4     4  record count 0
    //    8     2  header length: 32 + 32 per field + 1
    //   10     2  record length: deletion mark + field lengths
    //   12    17  reserved, zero
    //   29     1  language driver 0x01: the text is code page 437
    //   30     2  reserved, zero
    //   32  32×6  field descriptors: name (11, NUL-padded), type 'C', 4 reserved,
    //             length at 16, decimals 0, 14 reserved
    //  224     1  0x0D, end of the descriptors
    std::memset(out, 0, DBF_EMPTY_SIZE);
    out[0] = 3;
    out[1] = static_cast<std::uint8_t>((d.year - 1900) % 256);
    out[2] = static_cast<std::uint8_t>(d.month);
    out[3] = static_cast<std::uint8_t>(d.day);
    put16(out + 8, DBF_EMPTY_SIZE);
    put16(out + 10, DBF_RECORD_LEN);
    out[DBF_LANGUAGE_DRIVER] = DBF_CP437;
    std::uint8_t *desc = out + 32;
    for (const cal_field &f : cal_fields) {
        std::memcpy(desc, f.name, std::strlen(f.name));
        desc[11] = static_cast<std::uint8_t>(f.type);
        desc[16] = f.width;
        desc += 32;
    }
    *desc = 0x0D;
}

void ndx_empty_image(std::uint8_t out[NDX_EMPTY_SIZE]) {
    // Block 0, the header of the calendar's key (store.h); block 1, an empty leaf, all zero.
    std::memset(out, 0, NDX_EMPTY_SIZE);
    ndx_header_image(&cal_layout, out);
}

bool setup_home_dir(char *out, std::size_t n) {
    const char *qv = std::getenv("QV");
    if (qv && *qv) {
        if (!str_copy(out, n, qv))
            return false;
    } else if (!cal_default_home(out, n)) {
        return false;
    }
    std::size_t len = std::strlen(out);
    while (len > 1 && out[len - 1] == '/')
        out[--len] = '\0';
    return true;
}

void setup_default_editor(char *dir, std::size_t dir_n, char *prog, std::size_t prog_n) {
    char word[SETUP_PATH];
    for (const char *var : {"VISUAL", "EDITOR"}) {
        const char *v = std::getenv(var);
        first_word(v ? v : "", word, sizeof word);
        if (resolve_editor(word, dir, dir_n, prog, prog_n))
            return;
    }
    if (resolve_editor("vi", dir, dir_n, prog, prog_n))
        return;
    str_copy(dir, dir_n, "/usr/bin");
    str_copy(prog, prog_n, "vi");
}

void setup_default_ext_dir(const char *home, char *out, std::size_t n) {
    if (!join(out, n, home, "ext"))
        out[0] = '\0';
}

void setup_tidy_dir(char *s, std::size_t n) {
    if (s[0] == '~' && (s[1] == '\0' || s[1] == '/')) {
        const char *home = std::getenv("HOME");
        char buf[SETUP_PATH];
        int w = std::snprintf(buf, sizeof buf, "%s%s", home ? home : "", s + 1);
        if (home && *home && w > 0 && static_cast<std::size_t>(w) < n &&
            static_cast<std::size_t>(w) < sizeof buf)
            std::strcpy(s, buf);
    }
    std::size_t len = std::strlen(s);
    while (len > 1 && s[len - 1] == '/')
        s[--len] = '\0';
}

const char *setup_check_dir(const char *value) {
    if (const char *why = check_word(value))
        return why;
    if (value[0] != '/')
        return "is not an absolute path (it must begin with /)";
    return nullptr;
}

const char *setup_check_ext_dir(const char *value) {
    if (const char *why = setup_check_dir(value))
        return why;
    if (plat_is_root_dir(value))
        return "is the root directory, which cannot hold the extension files";
    struct stat st {};
    if (::stat(value, &st) == 0 && !S_ISDIR(st.st_mode))
        return "is not a directory";
    return nullptr;
}

const char *setup_check_prog(const char *value) {
    if (const char *why = check_word(value))
        return why;
    if (std::strchr(value, '/'))
        return "must be a file name without a directory (the directory is asked for first)";
    return nullptr;
}

bool setup_calendar_name_ok(const char *name) {
    return cal_name_ok(name);
}

bool setup_mkdirs(const char *path) {
    char buf[SETUP_PATH];
    if (!*path || !str_copy(buf, sizeof buf, path)) {
        std::snprintf(setup_error, sizeof setup_error, "bad directory name: %s", path);
        return false;
    }
    std::size_t len = std::strlen(buf);
    for (std::size_t i = 1; i <= len; ++i) {
        if (buf[i] != '/' && buf[i] != '\0')
            continue;
        char keep = buf[i];
        buf[i] = '\0';
        if (::mkdir(buf, 0700) != 0) {
            int err = errno;
            struct stat st {};
            if (err != EEXIST || ::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) {
                errno = err == EEXIST ? ENOTDIR : err;
                fail("cannot create directory", buf);
                return false;
            }
        }
        buf[i] = keep;
    }
    return true;
}

int make_empty_calendar(const char *dir, const char *name) {
    if (!setup_calendar_name_ok(name)) {
        std::snprintf(setup_error, sizeof setup_error,
                      "bad calendar name \"%s\": 1 to 8 letters, digits, _ or -", name);
        return SETUP_FAIL;
    }
    char base[CAL_NAME_MAX + 5];
    char cal[SETUP_PATH];
    char loc[SETUP_PATH];
    std::snprintf(base, sizeof base, "%s.cal", name);
    if (!join(cal, sizeof cal, dir, base))
        return SETUP_FAIL;
    std::snprintf(base, sizeof base, "%s.loc", name);
    if (!join(loc, sizeof loc, dir, base))
        return SETUP_FAIL;

    struct stat st {};
    for (const char *p : {cal, loc}) {
        if (::lstat(p, &st) == 0)
            return SETUP_EXISTS;
        if (errno != ENOENT) {
            fail("cannot look at", p);
            return SETUP_FAIL;
        }
    }

    std::uint8_t dbf[DBF_EMPTY_SIZE];
    std::uint8_t ndx[NDX_EMPTY_SIZE];
    dbf_empty_image(dbf, plat_today());
    ndx_empty_image(ndx);
    int r = create_new(cal, dbf, sizeof dbf);
    if (r != SETUP_OK)
        return r;
    r = create_new(loc, ndx, sizeof ndx);
    if (r != SETUP_OK)
        ::unlink(cal); // made just now by us; half a pair is no calendar
    return r;
}

int install_help_from(const char *src, const char *home) {
    std::uint8_t image[HELP_IMAGE_SIZE + 1];
    int fd = ::open(src, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", src);
        return SETUP_MISSING;
    }
    std::size_t got = 0;
    while (got < sizeof image) {
        ssize_t r = ::read(fd, image + got, sizeof image - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (got != HELP_IMAGE_SIZE) {
        std::snprintf(setup_error, sizeof setup_error, "%s is not a %d-byte help image", src,
                      HELP_IMAGE_SIZE);
        return SETUP_MISSING;
    }
    char dest[SETUP_PATH];
    if (!join(dest, sizeof dest, home, "qv.hlp"))
        return SETUP_FAIL;
    return replace_file(home, dest, image, HELP_IMAGE_SIZE, 0666) ? SETUP_OK : SETUP_FAIL;
}

int install_help(const char *home, char *used, std::size_t used_n) {
    char self[SETUP_PATH];
    if (!str_copy(self, sizeof self, plat_self_dir().c_str()) || !self[0]) {
        std::snprintf(setup_error, sizeof setup_error, "cannot tell where qvconfig is installed");
        return SETUP_MISSING;
    }
    char src[2][SETUP_PATH];
    if (!join(src[0], sizeof src[0], self, "qv.hlp") ||
        !join(src[1], sizeof src[1], self, "../share/quorvel/qv.hlp"))
        return SETUP_MISSING;
    for (const char *s : src) {
        int r = install_help_from(s, home);
        if (r == SETUP_MISSING)
            continue;
        if (r == SETUP_OK)
            str_copy(used, used_n, s);
        return r;
    }
    std::snprintf(setup_error, sizeof setup_error, "no help image at %s or %s", src[0], src[1]);
    return SETUP_MISSING;
}

bool write_config(const char *home, const char *editor_dir, const char *ext_dir,
                  const char *editor_prog) {
    const char *names[3] = {"editor directory", "extension directory", "editor program"};
    const char *why[3] = {setup_check_dir(editor_dir), setup_check_ext_dir(ext_dir),
                          setup_check_prog(editor_prog)};
    for (int i = 0; i < 3; ++i) {
        if (why[i]) {
            std::snprintf(setup_error, sizeof setup_error, "the %s %s", names[i], why[i]);
            return false;
        }
    }
    static char text[3 * (CFG_WORD_MAX + 1) + 1];
    int len = std::snprintf(text, sizeof text, "%s\n%s\n%s\n", editor_dir, ext_dir, editor_prog);
    char path[SETUP_PATH];
    if (!join(path, sizeof path, home, "qv.cfg"))
        return false;
    return replace_file(home, path, reinterpret_cast<const std::uint8_t *>(text),
                        static_cast<std::size_t>(len), 0666);
}

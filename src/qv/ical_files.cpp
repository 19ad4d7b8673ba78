// Input and output files of qv import and qv export.
#include "qv/ical_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ical/ical.h"
#include "platform/fileops.h"

namespace {

// Reads whole files into strings under a size cap, replaces output files in one step, and turns
// calendar records into iCalendar items. Output goes through a qv_beside: open creates a new file
// in the target's folder, the caller writes to its fd, then commit renames it over the target or
// abort removes it; qv_write_beside runs these steps for data already in memory. qv_record_item
// builds an item from a record and gets an event's description through qv_description_of,
// qv_read_ext and qv_read_plain.
std::string folder_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at index 0 is the root folder itself: "/b.ics" gives "/", where substr(0, 0) would
    // give an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inode numbers are unique only within one device, so both numbers have to match.
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// write may take fewer bytes than asked: if 60 of 100 go out, the next round starts at byte 60
// with 40 left. A call interrupted by a signal is repeated.
bool qv_write_all(int fd, const char *data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool qv_read_input(const char *path, std::size_t max, std::string *out, std::string *why) {
    bool stdin_ = std::strcmp(path, "-") == 0;
    int fd = stdin_ ? 0 : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Opening a directory for reading succeeds, so it is caught here, before the first read.
    if (!stdin_ && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        *why = "it is a directory";
        return false;
    }
    out->clear();
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::strerror(errno);
            // The reason is copied first because close may change errno. Descriptor 0 belongs to
            // the process and stays open.
            if (!stdin_)
                ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // Tested before appending, so *out never grows past max; an input of exactly max bytes
        // still passes.
        if (out->size() + static_cast<std::size_t>(n) > max) {
            *why = "it is larger than " + std::to_string(max >> 20) + " MB";
            if (!stdin_)
                ::close(fd);
            return false;
        }
        out->append(buf, static_cast<std::size_t>(n));
    }
    if (!stdin_)
        ::close(fd);
    return true;
}

bool qv_beside_open(qv_beside *b, const char *path, std::string *why) {
    b->path = path;
    // The new file lies in the target's folder because rename cannot cross file systems. For
    // process 412, "/d/out.ics" gets "/d/.out.ics.412.new".
    b->tmp = folder_of(path) + "/." + base_of(path) + "." + std::to_string(getpid()) + ".new";
    // O_EXCL makes the open fail when the name is already there, so an existing file is never
    // written into.
    b->fd = ::open(b->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (b->fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool qv_beside_commit(qv_beside *b, std::string *why) {
    // The data must reach the disk before the rename; otherwise a crash could leave path naming an
    // incomplete file.
    bool ok = fsync(b->fd) == 0;
    int err = errno;
    // close can report a write error too. The first failure's errno is the one kept, since later
    // calls may overwrite it.
    if (::close(b->fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Cleared so that a later qv_beside_abort does not close a descriptor number that has been
    // given out again.
    b->fd = -1;
    if (ok && std::rename(b->tmp.c_str(), b->path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(b->tmp.c_str());
        *why = std::strerror(err);
        return false;
    }
    // The rename changes the folder, not the file, so the folder needs its own sync to make the
    // new name last.
    fs_ops->sync_dir(b->path.c_str());
    return true;
}

void qv_beside_abort(qv_beside *b) {
    if (b->fd >= 0)
        ::close(b->fd);
    b->fd = -1;
    ::unlink(b->tmp.c_str());
}

bool qv_write_beside(const char *path, const std::string &data, std::string *why) {
    qv_beside b;
    if (!qv_beside_open(&b, path, why))
        return false;
    if (!qv_write_all(b.fd, data.data(), data.size())) {
        *why = std::strerror(errno);
        // Abort comes after the message is copied, since its close and unlink may change errno.
        qv_beside_abort(&b);
        return false;
    }
    return qv_beside_commit(&b, why);
}

bool qv_own_file(const qv_session *s, const char *path) {
    // The sizes already count the terminator, so 8 more bytes hold ".bak" (4) or "/qv.cfg" (7)
    // without cutting.
    char bak[sizeof s->ndx_name + 8], cfg[sizeof s->home + 8];
    std::snprintf(bak, sizeof bak, "%s.bak", s->ndx_name);
    std::snprintf(cfg, sizeof cfg, "%s/qv.cfg", s->home);
    const char *own[] = {s->dbf_name, s->ndx_name, s->lck_name, s->uid_name, bak, cfg};
    struct stat target, folder;
    bool exists = ::stat(path, &target) == 0;
    bool folder_known = ::stat(folder_of(path).c_str(), &folder) == 0;
    // Device and inode catch links and other spellings of an existing file; the name and folder
    // test catches one of these files before it has been created.
    for (const char *o : own) {
        struct stat os, of;
        if (exists && ::stat(o, &os) == 0 && same_file(os, target))
            return true;
        // The same name in the same folder, whether or not the file is there now.
        if (folder_known && base_of(o) == base_of(path) && ::stat(folder_of(o).c_str(), &of) == 0 &&
            same_file(of, folder))
            return true;
    }
    return false;
}

std::string qv_ext_folder(const qv_session *s) {
    if (!s->ext_dir[0])
        return s->home;
    return s->ext_dir[0] == '/' ? std::string(s->ext_dir) : std::string(s->home) + "/" + s->ext_dir;
}

bool qv_read_ext(const std::string &path, std::string *out) {
    return qv_read_plain(path, QV_EXT_MAX, out) == QV_PLAIN_READ;
}

int qv_read_plain(const std::string &path, std::size_t max, std::string *out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QV_PLAIN_NONE;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A longer file is not read at all, and *out is then left as it was.
    bool ok = regular && static_cast<std::size_t>(st.st_size) <= max;
    if (ok) {
        out->assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < out->size()) {
            ssize_t r = ::read(fd, out->data() + got, out->size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        // Drops the zero bytes left at the end when the file became shorter after fstat.
        out->resize(got);
    }
    ::close(fd);
    return ok ? QV_PLAIN_READ : regular ? QV_PLAIN_LONG : QV_PLAIN_NONE;
}

std::string qv_trimmed(const char *field) {
    std::string s = field;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// An extension file's text as a description: UTF-8 as it stands, else read as code
// page 437 (the calendar's own character set); the last line end dropped.
std::string qv_description_of(const std::string &folder, const char *ext_field) {
    std::string name = qv_trimmed(ext_field), text;
    if (name.empty() || !qv_read_ext(folder + "/" + qv_utf8(name.c_str()), &text))
        return std::string();
    // A NUL also sends the text down the code page 437 path. NULs are removed there because
    // qv_utf8 gets a C string, which would end at the first one.
    if (!ical_valid_utf8(text.data(), text.size()) || text.find('\0') != std::string::npos) {
        std::string bytes;
        for (char ch : text)
            if (ch != '\0')
                bytes += ch;
        text = qv_utf8(bytes.c_str());
    }
    // Takes off every line end at the tail, so "a\r\n\n" becomes "a".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool qv_record_item(const std::string &folder, const qv_record &r, ical_item *it) {
    qv_kind k = qv_kind_of(&r.e);
    it->kind = k == qv_kind::event ? ical_kind::event
               : k == qv_kind::tag ? ical_kind::tag
                                   : ical_kind::task;
    int begin = qv_field_minutes(r.e.begin), end = qv_field_minutes(r.e.end);
    // An event must begin at minute 0 to 1439 of its day; tags and tasks are not held to this.
    if (r.day < 0 || (k == qv_kind::event && (begin < 0 || begin >= 1440)))
        return false;
    qv_day_date(r.day, &it->year, &it->month, &it->day);
    it->begin = begin;
    it->end = end < 0 ? begin : end; // no end time: a point in time
    it->summary = qv_field_text(r.e.text);
    it->colour = qv_trimmed(r.e.color);
    // The ext_file field has two uses: a task's status text, or the name of an event's description
    // file. For a tag it is not used.
    if (k == qv_kind::task)
        it->status = qv_field_text(r.e.ext_file);
    else if (k == qv_kind::event) {
        it->description = qv_description_of(folder, r.e.ext_file);
        it->ext_name = qv_utf8(qv_trimmed(r.e.ext_file).c_str());
    }
    it->uid = r.id.uid;
    it->instance = r.id.inst;
    return true;
}

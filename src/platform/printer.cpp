// The printer stream: a pipe into the print command, the qv.prn fallback and the file
// output, with every failure of a job kept for its end.
#include "platform/printer.h"

#include "platform/calendar_files.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The job's first failure, kept after its end until the next job begins.
bool job_open = false;
int job_result = PRN_OK;
std::string job_error;
bool error_from_pipe = false; // the kept failure is a write into the print command

// The printer side, open from the job's first printer write to its end.
int printer_fd = -1;      // the pipe into the print command, or qv.prn
pid_t printer_pid = -1;   // the print command, -1 when writing to qv.prn
int printer_err = -1;     // the command's error output, for the message on failure
std::string printer_name; // the command as named in QVPRINTER
bool fallback = false;
std::string fallback_why; // why the print command could not be started
bool printer_failed = false;
bool left_running = false; // the last job's command had not ended with it
std::string note;

// Print commands left running at the end of their jobs, until they are reaped.
constexpr int LEFT_MAX = 16;
pid_t left_pids[LEFT_MAX];
int left_count = 0;

// The file output, in force while file_fd >= 0 (and then the current output).
int file_fd = -1;
std::string file_path;
bool file_failed = false;

// Keeps a failure unless one is kept already; a failed print command replaces the
// broken pipe it caused, as its own message says more.
void fail(int result, const std::string &text, bool from_pipe = false) {
    if (job_result != PRN_OK && !(error_from_pipe && result == PRN_COMMAND_ERROR))
        return;
    job_result = result;
    job_error = text.substr(0, prn_error_max);
    error_from_pipe = from_pipe;
}

void begin_job() {
    if (job_open)
        return;
    prn_reap();
    job_open = true;
    job_result = PRN_OK;
    job_error.clear();
    error_from_pipe = false;
    fallback = false;
    left_running = false;
}

// Writes all n bytes; 0, or the errno of the failure (EIO for a write that stored
// nothing without saying why).
int write_all(int fd, const char *data, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, data, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return EIO;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

std::vector<std::string> print_command() {
    std::vector<std::string> argv;
    std::string line = plat_getenv("QVPRINTER");
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        std::size_t end = line.find_first_of(" \t", at);
        if (end == std::string::npos)
            end = line.size();
        argv.push_back(line.substr(at, end - at));
        at = end;
    }
    if (argv.empty())
        argv.push_back("lp");
    return argv;
}

void close_fd(int *fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// Starts the print command on a pipe, or opens qv.prn when it cannot be started.
// Its output is discarded (it would land on the calendar's screen) and its error
// output kept for the message. It gets a process group of its own, so that a Ctrl-C
// meant for the calendar does not cut the job short.
bool open_printer() {
    std::vector<std::string> argv = print_command();
    printer_name = argv[0];
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        fail(PRN_WRITE_ERROR, printer_name + ": " + std::strerror(errno));
        return false;
    }
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    printer_err = ::memfd_create("qv-print-errors", MFD_CLOEXEC);
    plat_child_io io;
    io.in = pipe_fds[0];
    io.out = null_fd;
    io.err = printer_err >= 0 ? printer_err : null_fd;
    io.own_group = true;
    printer_pid = plat_spawn(argv, io);
    ::close(pipe_fds[0]);
    close_fd(&null_fd);
    if (printer_pid > 0) {
        printer_fd = pipe_fds[1];
        return true;
    }
    ::close(pipe_fds[1]);
    close_fd(&printer_err);
    printer_pid = -1;
    fallback_why = plat_find_program(printer_name).empty() ? "not found" : "could not start";
    // A link in qv.prn's place (to another file, or another name of one) is not
    // followed: the report would land in whatever it reaches.
    printer_fd = ::open(prn_fallback_file,
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st {};
    bool linked = printer_fd < 0
                      ? errno == ELOOP
                      : ::fstat(printer_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1;
    if (printer_fd < 0 || linked) {
        std::string why = linked ? "a link, or not a plain file" : std::strerror(errno);
        close_fd(&printer_fd);
        fail(PRN_WRITE_ERROR, std::string(prn_fallback_file) + ": " + why);
        return false;
    }
    fallback = true;
    return true;
}

// The first line the print command wrote to its error output, or "".
std::string command_message() {
    char buf[prn_error_max + 1];
    ssize_t n = printer_err >= 0 ? ::pread(printer_err, buf, prn_error_max, 0) : -1;
    std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return text.substr(0, text.find_first_of("\r\n"));
}

void close_printer() {
    if (printer_fd >= 0 && ::close(printer_fd) != 0 && fallback)
        fail(PRN_WRITE_ERROR, std::string(prn_fallback_file) + ": " + std::strerror(errno));
    printer_fd = -1;
    if (printer_pid > 0) {
        int status = plat_wait_for(printer_pid, prn_wait_ms);
        if (status == plat_still_running) {
            // Its end is learnt later, by prn_reap; a full list waits as before.
            if (left_count < LEFT_MAX) {
                left_pids[left_count++] = printer_pid;
                left_running = true;
                status = 0;
            } else {
                status = plat_wait(printer_pid);
            }
        }
        if (status != 0) {
            std::string text = command_message();
            if (text.empty() && status > plat_killed_base)
                text =
                    printer_name + ": ended by signal " + std::to_string(status - plat_killed_base);
            else if (text.empty() && status > 0)
                text = printer_name + ": exit status " + std::to_string(status);
            else if (text.empty())
                text = printer_name + ": its end could not be learnt";
            fail(PRN_COMMAND_ERROR, text);
        }
    }
    printer_pid = -1;
    close_fd(&printer_err);
    printer_failed = false;
}

void close_file() {
    if (file_fd >= 0 && ::close(file_fd) != 0)
        fail(PRN_WRITE_ERROR, file_path + ": " + std::strerror(errno));
    file_fd = -1;
    file_path.clear();
    file_failed = false;
}

// One write to an output of the job; a failure is kept and refuses the output's
// later writes.
bool send(int fd, const char *data, std::size_t n, bool *failed, const std::string &name,
          bool from_pipe) {
    if (*failed)
        return false;
    int err = write_all(fd, data, n);
    if (err == 0)
        return true;
    *failed = true;
    fail(PRN_WRITE_ERROR, name + ": " + std::strerror(err), from_pipe);
    return false;
}

// Opens the file of a FILE report, emptied, or gives -1 with the reason. It is opened
// without emptying (and made only where no name, not even a dangling link, stands), so
// that a name or link reaching one of the calendar's own files is refused before a
// byte of it changes.
int open_report_file(const std::string &path, std::string *why) {
    if (path.empty()) {
        *why = "no file name";
        return -1;
    }
    const char *p = path.c_str();
    if (cal_reaches_own_file(".", p, -1)) {
        *why = prn_own_file_reason;
        return -1;
    }
    int fd = ::open(p, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || cal_reaches_own_file(".", p, fd)) {
        *why = prn_own_file_reason;
        ::close(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int prn_wait_ms = 3000;

namespace {
constexpr std::size_t NOTE_MAX = 80; // the screen's message row
} // namespace

void prn_reap() {
    int kept = 0;
    for (int i = 0; i < left_count; ++i)
        if (plat_wait_for(left_pids[i], 0) == plat_still_running)
            left_pids[kept++] = left_pids[i];
    left_count = kept;
}

bool prn_write(const char *data, std::size_t n) {
    if (n == 0)
        return true;
    begin_job();
    if (file_fd >= 0)
        return send(file_fd, data, n, &file_failed, file_path, false);
    if (!printer_failed && printer_fd < 0 && !open_printer())
        printer_failed = true;
    return send(printer_fd, data, n, &printer_failed, fallback ? prn_fallback_file : printer_name,
                !fallback);
}

bool prn_puts(const char *text) {
    return prn_write(text, std::strlen(text));
}

bool prn_to_file(const std::string &path, std::string *why) {
    std::string reason;
    int fd = open_report_file(path, &reason);
    if (fd < 0) {
        if (why)
            *why = reason;
        return false;
    }
    begin_job();
    close_file();
    file_fd = fd;
    file_path = path;
    return true;
}

void prn_to_printer() {
    close_file();
}

int prn_end_job() {
    close_file();
    close_printer();
    job_open = false;
    return job_result;
}

bool prn_using_fallback() {
    return fallback;
}

bool prn_left_running() {
    return left_running;
}

const char *prn_note() {
    std::size_t slash = printer_name.rfind('/');
    std::string name = slash == std::string::npos ? printer_name : printer_name.substr(slash + 1);
    note.clear();
    if (fallback) {
        // The file's path is the point: it keeps its end when the line is too short for it.
        std::string dir = plat_getcwd();
        std::string path = (dir.empty() ? std::string() : dir + "/") + prn_fallback_file;
        note = "Print command " + name + " " + fallback_why + ": report in ";
        std::size_t room = note.size() < NOTE_MAX ? NOTE_MAX - note.size() : 0;
        if (path.size() > room && room > 3)
            path = "..." + path.substr(path.size() - (room - 3));
        note += path;
    } else if (left_running) {
        note = "Print command " + name + " is still running: the report was handed to it";
    }
    note = note.substr(0, NOTE_MAX);
    return note.c_str();
}

const char *prn_error() {
    return job_error.c_str();
}

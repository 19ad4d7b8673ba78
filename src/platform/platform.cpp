// Date, environment, directories, child programs and signals on Linux.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn in start_child, so a child inherits this program's environment as it
// stands when the child starts.
extern char **environ;

namespace {

// std::tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 become
// January 2024.
plat_date clock_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The regular-file test is needed because access with X_OK also succeeds on a directory that may
// be searched.
bool is_executable(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Setting a flag is all the handler does, as little else is allowed inside a signal handler; the
// program has to look at the flag itself.
void on_break(int) {
    plat_break_flag = 1;
}
void on_quit(int) {
    plat_quit_flag = 1;
}

// The signals that ask the loop to end.
constexpr int quit_signals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1};
// The signals the calendar handles or ignores; a child starts with the default action
// for each (an ignored disposition would otherwise survive exec).
constexpr int child_default_signals[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGHUP,
                                         SIGTERM, SIGALRM, SIGUSR1};

// posix_spawn of an already found program, with io's streams and process group, the
// default handlers and an empty signal mask. The pid, or -1.
pid_t start_child(const std::string &prog, const std::vector<std::string> &argv,
                  const plat_child_io &io) {
    // The pointers lead into argv's own strings, so argv must stay unchanged until posix_spawn has
    // returned. The array must end in a null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t acts;
    if (::posix_spawnattr_init(&attr) != 0)
        return -1;
    if (::posix_spawn_file_actions_init(&acts) != 0) {
        ::posix_spawnattr_destroy(&attr);
        return -1;
    }
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    // plat_run ignores SIGINT and SIGQUIT before it comes here, so without this set the child
    // could not be stopped from the keyboard.
    for (int sig : child_default_signals)
        sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (io.own_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    // A process group of 0 means a new group whose number is the child's own pid.
    bool ok = ::posix_spawnattr_setflags(&attr, flags) == 0 &&
              ::posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
              ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
              (!io.own_group || ::posix_spawnattr_setpgroup(&attr, 0) == 0);
    const int streams[3] = {io.in, io.out, io.err};
    // dup2 leaves the target descriptor without close-on-exec, so a stream the caller opened with
    // O_CLOEXEC still reaches the child as 0, 1 or 2.
    for (int target = 0; ok && target < 3; ++target)
        if (streams[target] >= 0)
            ok = ::posix_spawn_file_actions_adddup2(&acts, streams[target], target) == 0;
    pid_t pid = -1;
    // posix_spawn returns an error number rather than -1, hence the test against 0.
    if (ok && ::posix_spawn(&pid, prog.c_str(), &acts, &attr, args.data(), environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&acts);
    ::posix_spawnattr_destroy(&attr);
    return ok ? pid : -1;
}

} // namespace

plat_date (*plat_today_hook)() = clock_today;
void (*plat_run_before)() = nullptr;
void (*plat_run_after)() = nullptr;
// sig_atomic_t lets a handler store the value in one piece, and volatile makes the program read it
// afresh each time.
volatile std::sig_atomic_t plat_break_flag = 0;
volatile std::sig_atomic_t plat_quit_flag = 0;

plat_date plat_today() {
    return plat_today_hook();
}

std::string plat_getenv(const char *name, bool *found) {
    const char *v = std::getenv(name);
    if (found)
        *found = v != nullptr;
    return v ? std::string(v) : std::string();
}

// minutes is split into hours and minutes: 1439 gives 23:59. The -1 in tm_isdst leaves it to
// mktime to decide whether daylight saving applies on that date.
std::time_t plat_local_time(int year, int month, int day, int minutes) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = minutes / 60;
    tm.tm_min = minutes % 60;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool plat_answer_help(const char *arg, const char *program, void (*usage)(std::FILE *to)) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        usage(stdout);
        return true;
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s (Quorvel Schedule Manager) %s\n", program, QV_VERSION);
        return true;
    }
    return false;
}

std::string plat_getcwd() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return std::string();
    return std::string(buf);
}

bool plat_chdir(const std::string &dir) {
    return !dir.empty() && ::chdir(dir.c_str()) == 0;
}

std::string plat_self_dir() {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so one byte of the buffer is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    buf[n] = '\0';
    std::string path(buf);
    std::size_t slash = path.rfind('/');
    // A program directly under the root has its slash at position 0; one character is kept then,
    // giving "/" instead of an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string plat_find_program(const std::string &name) {
    if (name.empty())
        return std::string();
    // A name with a slash is taken as a path and never searched for on PATH.
    if (name.find('/') != std::string::npos)
        return is_executable(name) ? name : std::string();
    std::string path = plat_getenv("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The test is <= so that a trailing colon still yields its empty last entry: for "/a:" start
    // reaches 3, the size, and "./" plus the name is tried.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        // An empty entry of PATH means the current directory.
        std::string candidate =
            end > start ? path.substr(start, end - start) + "/" + name : "./" + name;
        if (is_executable(candidate))
            return candidate;
        start = end + 1;
    }
    return std::string();
}

pid_t plat_spawn(const std::vector<std::string> &argv, const plat_child_io &io) {
    if (argv.empty())
        return -1;
    std::string prog = plat_find_program(argv[0]);
    return prog.empty() ? -1 : start_child(prog, argv, io);
}

int plat_wait(pid_t pid) {
    // waitpid takes 0 and negative numbers as groups of children, so a failed start's -1 would
    // otherwise wait for some unrelated child.
    if (pid <= 0)
        return -1;
    int ws = 0;
    pid_t r = 0;
    // The handlers are installed without SA_RESTART, so a signal can interrupt the wait, which is
    // then taken up again.
    while ((r = ::waitpid(pid, &ws, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0)
        return -1;
    if (WIFEXITED(ws))
        return WEXITSTATUS(ws);
    // An exit status of 3 comes back as 3, an end by signal 9 as 256 + 9 = 265.
    return WIFSIGNALED(ws) ? plat_killed_base + WTERMSIG(ws) : -1;
}

int plat_wait_for(pid_t pid, int ms) {
    if (pid <= 0)
        return -1;
    constexpr long STEP_NS = 10 * 1000 * 1000;
    // Looks first and sleeps after, in steps of 10 ms: with ms 25 it looks at 0, 10, 20 and 30 and
    // then gives up, with ms 0 it looks once and never sleeps. A look that finds the child ended
    // also reaps it, so its pid must not be waited for again.
    for (long waited_ms = 0;; waited_ms += STEP_NS / 1000000) {
        int ws = 0;
        pid_t r = ::waitpid(pid, &ws, WNOHANG);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == pid) {
            if (WIFEXITED(ws))
                return WEXITSTATUS(ws);
            return WIFSIGNALED(ws) ? plat_killed_base + WTERMSIG(ws) : -1;
        }
        if (waited_ms >= ms)
            return plat_still_running;
        timespec step{0, STEP_NS};
        ::nanosleep(&step, nullptr);
    }
}

int plat_run(const std::vector<std::string> &argv) {
    if (argv.empty())
        return -1;
    // Looked up before signals and hooks are touched, so a missing program leaves the terminal
    // alone.
    std::string prog = plat_find_program(argv[0]);
    if (prog.empty())
        return -1;
    // As system(3) does: a Ctrl-C or Ctrl-\ at the terminal while the child runs
    // reaches the whole foreground group, and is meant for the child only.
    struct sigaction ignore {};
    struct sigaction old_int {};
    struct sigaction old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    if (plat_run_before)
        plat_run_before();
    // When the start fails, plat_wait gets -1 and returns it at once, so the second hook and the
    // old handlers still get their turn.
    int status = plat_wait(start_child(prog, argv, {}));
    if (plat_run_after)
        plat_run_after();
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

void plat_install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_break;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    // Every signal sent from outside whose default would end the calendar abruptly ends
    // it as a closed terminal does, with the files written.
    sa.sa_handler = on_quit;
    for (int sig : quit_signals)
        ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
}

void (*abnormal_end_hook)() = nullptr;

void abnormal_end() {
    // The terminal is given back first, so that the message stays visible.
    if (abnormal_end_hook)
        abnormal_end_hook();
    std::fputs("Abnormal program termination\n", stderr);
    // exit, unlike abort, still runs the atexit handlers and flushes the open stdio streams.
    std::exit(3);
}

long plat_pid() {
    return static_cast<long>(::getpid());
}

void plat_sleep_ms(int ms) {
    // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    struct timespec t {
        ms / 1000, static_cast<long>(ms % 1000) * 1000000L
    };
    ::nanosleep(&t, nullptr);
}

// The monotonic clock does not jump when the date is set, but its start is arbitrary: only the
// difference of two readings means anything.
std::int64_t plat_now_ms() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Date, environment, directories, child programs and signals on Linux.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

plat_date clock_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool is_executable(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

void on_break(int) {
    plat_break_flag = 1;
}
void on_quit(int) {
    plat_quit_flag = 1;
}

} // namespace

plat_date (*plat_today_hook)() = clock_today;
void (*plat_run_before)() = nullptr;
void (*plat_run_after)() = nullptr;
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
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    buf[n] = '\0';
    std::string path(buf);
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string plat_find_program(const std::string &name) {
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return is_executable(name) ? name : std::string();
    std::string path = plat_getenv("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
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

int plat_run(const std::vector<std::string> &argv) {
    if (argv.empty())
        return -1;
    std::string prog = plat_find_program(argv[0]);
    if (prog.empty())
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (plat_run_before)
        plat_run_before();
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, args.data(), environ);
    int status = -1;
    if (rc == 0) {
        int ws = 0;
        while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    if (plat_run_after)
        plat_run_after();
    return status;
}

void plat_install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_break;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_quit;
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

long plat_pid() {
    return static_cast<long>(::getpid());
}

// ra3, the calendar: start-up, the command loop and shutdown.
#include "app/config.h"
#include "app/loop.h"
#include "app/startup.h"
#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "screen/menu.h"
#include "screen/month.h"
#include "ui/driver.h"
#include "ui/kit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool terminal_on = false;

// Runs on every way out but the end of the loop, the abnormal end included: the terminal
// is given back. The calendar files are left as the last commit made them; a command
// cut short there is undone by the recovery at the next start, never half written.
void at_exit() {
    if (terminal_on) {
        term_stop();
        terminal_on = false;
    }
}

void hand_over() {
    term_suspend();
}
void take_back() {
    term_resume();
    kit_repaint();
}

} // namespace

int main(int argc, char **argv) {
    const char *name = nullptr;
    int status = cfg_command_line(argc, argv, &name);
    if (status >= 0)
        return status;
    // Start-up sees the calendar name alone, the options having been read.
    char *args[] = {argv[0], const_cast<char *>(name), nullptr};
    std::string self = plat_self_dir();
    status = startup_config(name ? 2 : 1, args, self.c_str());
    if (status >= 0)
        return status;

    std::string start_dir = plat_getcwd();
    if (home_dir[0])
        plat_chdir(home_dir);
    // One ra3 per calendar: a second one says who has it and leaves the files alone.
    status = calendar_lock();
    if (status >= 0) {
        if (home_dir[0])
            plat_chdir(start_dir);
        return status;
    }

    plat_install_signals();
    std::atexit(at_exit);
    abnormal_end_hook = at_exit;
    kit_set_driver(&curses_driver);
    if (!term_start()) {
        std::fprintf(stderr, "ra3: %s\n", term_start_error());
        calendar_files_close(); // gives the lock back while its directory is current
        if (home_dir[0])
            plat_chdir(start_dir);
        return 2;
    }
    terminal_on = true;
    plat_run_before = hand_over;
    plat_run_after = take_back;

    cal_month = 0;
    cal_refresh_date();
    month_draw();
    calendar_files_open();
    month_load();
    ent_load_day(cal_year, cal_month, cal_day);
    command_loop();

    bool written = calendar_files_close();
    month_close_windows();
    wn_close(win_month);
    win_month = nullptr;
    kit_present();
    term_stop();
    terminal_on = false;
    if (home_dir[0])
        plat_chdir(start_dir);
    if (!written) {
        std::fputs("ra3: the calendar files could not be written completely\n", stderr);
        return 1;
    }
    return 0;
}

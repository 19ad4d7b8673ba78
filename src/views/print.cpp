// PRINT (F7 of menu 1): a print menu over the menu line, whose keys write reports to
// the printer stream (platform/printer.h) or to a file typed under FILE, until F10.
// Reports are text with "\n\r" line ends; the screen's code page 437 characters in
// them are written as UTF-8, as the terminal shows them. Left and Right move the
// cursor day meanwhile; the reports that step through days leave the cursor where
// they stopped.
#include "views/print.h"

#include "calendar/date.h"
#include "entries/entries.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "screen/list.h"
#include "screen/message.h"
#include "screen/month.h"
#include "screen/submenu.h"
#include "ui/cp437.h"
#include "ui/entry.h"
#include "ui/keys.h"
#include "ui/kit.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

int prt_lines_left = PRT_PAGE_LINES;
char prt_header[PRT_HEADER_LEN + 1] = "                                        ";
char prt_path[PRT_PATH_LEN + 1];

namespace {

static_assert(sizeof "                                        " == PRT_HEADER_LEN + 1);

constexpr int ATTR_LABEL = 0x6F;

// The print menu line while PRINT runs; the reports that rebuild the month screen put
// it back in front.
wn_window *prt_menu = nullptr;

// The graph's heading and the ruler under each day's bar, their hour marks over the
// bar's cells (6 at column 41, noon at 53, midnight at 77).
constexpr const char *graph_heading =
    "     ------------------------ TAGS ------6---8---0---N---2---4---6---8---0---M";
constexpr const char *graph_ruler =
    "                                         ├+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┼+┤";
// Over the copied screen's day-bar panel (columns 34..72 of row 22).
constexpr const char *screen_double_line = "═══════════════════════════════════════";

constexpr int COPY_FIRST_ROW = 1;
constexpr int COPY_LAST_ROW = 22;
constexpr int COPY_COLS = 79;

// Bytes of the report's own layout: ASCII and its line ends, tabs and form feeds.
void out_raw(prt_output *out, const char *text) {
    std::size_t n = std::strlen(text);
    if (n > 0 && !out->write(text, n))
        out->failed = true;
}

// Screen text (code page 437, len bytes) as UTF-8, every byte mapped as the terminal
// driver maps it.
void out_text(prt_output *out, const char *cp437, std::size_t len) {
    char utf8[SCR_COLS * 4 * 2];
    while (len > 0) {
        std::size_t part = len < SCR_COLS * 2 ? len : SCR_COLS * 2;
        std::size_t n =
            cp437_to_utf8(reinterpret_cast<const std::uint8_t *>(cp437), part, utf8, sizeof utf8);
        if (n > 0 && !out->write(utf8, n))
            out->failed = true;
        cp437 += part;
        len -= part;
    }
}

void out_text(prt_output *out, const char *cp437) {
    out_text(out, cp437, std::strlen(cp437));
}

void graph_line(prt_output *out, const char *utf8) {
    out_raw(out, utf8);
    out_raw(out, "\n\r");
}

} // namespace

void prt_day(prt_output *out) {
    ent_load_day(cal_year, cal_month, cal_day);
    if (evt_count <= 0)
        return;
    if (evt_count + 3 > prt_lines_left) {
        out_raw(out, "\f");
        prt_lines_left = PRT_PAGE_LINES;
    }
    char line[128];
    std::snprintf(line, sizeof line, "%s, %s %d, %d", cal_day_name(cal_weekday),
                  cal_month_name(cal_month), cal_day, cal_year);
    out_raw(out, "\n");
    out_text(out, line);
    out_raw(out, "\n\n\r");
    prt_lines_left -= 3;
    for (int i = 0; i < evt_count && i < EVT_MAX; ++i) {
        time_pair(evt_begin[i], evt_end[i]);
        std::snprintf(line, sizeof line, "    %.8s - %.8s      %.40s", time_from, time_until,
                      evt_text[i]);
        out_text(out, line);
        out_raw(out, "\n\r");
        prt_lines_left -= 1;
    }
}

void prt_week(prt_output *out) {
    while (cal_weekday != 1)
        cal_prev_day(1);
    for (int k = 0; k < 7; ++k) {
        prt_day(out);
        if (k < 6)
            cal_next_day(1);
    }
    // A step into another month rebuilt the screen, menu line included, over PRINT's.
    wn_activate(prt_menu);
}

void prt_month(prt_output *out) {
    while (cal_day > 1)
        cal_prev_day(1);
    for (int d = 1; d <= cal_month_days; ++d) {
        prt_day(out);
        if (d < cal_month_days)
            cal_next_day(1);
    }
}

void prt_screen(prt_output *out) {
    out_raw(out, "\n\r");
    // Blanks the cursor day's bar panel for the copy and draws a double line under it.
    wn_window *panel = wn_new(WN_NOBORDER, 20, 34, 39, 3, attr_normal, attr_normal);
    char line[COPY_COLS * 3];
    wn_puts(panel, 2, 0, cp437_from_utf8(screen_double_line, line, sizeof line));
    for (int r = COPY_FIRST_ROW; r <= COPY_LAST_ROW; ++r) {
        for (int c = 0; c < COPY_COLS; ++c)
            line[c] = static_cast<char>(scr_read_cell(0, r, c) & 0xFF);
        out_text(out, line, COPY_COLS);
        out_raw(out, "\n\r");
    }
    scr_hide_cursor();
    wn_close(panel);
}

void prt_graph(prt_output *out) {
    out_raw(out, "\n\r");
    wn_window *dialog = wn_new(0, 8, 8, 60, 1, attr_dialog, attr_dialog);
    if (dialog) {
        // Enter and Esc alike end the field; the report is printed either way.
        wn_field(dialog, 0, 1, "Enter Print Header: ", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                 '_', attr_dialog, prt_header, "");
        wn_close(dialog);
    }
    out_raw(out, "\t\t\t");
    out_text(out, prt_header);
    out_raw(out, "\n\r\n\r");
    graph_line(out, graph_heading);
    while (cal_day > 1)
        cal_prev_day(1);
    for (int d = 1; d <= cal_month_days; ++d) {
        graph_line(out, graph_ruler);
        char line[128];
        std::snprintf(line, sizeof line, "     %-3.3s, %-3.3s %2d, %4d     %.10s     %.36s",
                      cal_day_name(cal_weekday), cal_month_name(cal_month), cal_day, cal_year,
                      mon_tag_label[cal_day], day_bar[cal_day]);
        out_text(out, line);
        out_raw(out, "\n\r");
        // The heading again after each Saturday; the closing one follows the last day.
        if (d < cal_month_days) {
            cal_next_day(1);
            if (cal_weekday == 1)
                graph_line(out, graph_heading);
        }
    }
    graph_line(out, graph_ruler);
    graph_line(out, graph_heading);
}

namespace {

void say_failure(const char *what) {
    char text[SCR_COLS + 1];
    std::snprintf(text, sizeof text, "%s: %s", what, prn_error());
    kit_bell();
    msg_show(text);
}

// After each report: a failed write is said at once, and so is the first report of
// the job that went to qv.prn instead of the print command.
void report_check(prt_output *out, bool *fallback_said) {
    if (out->failed) {
        say_failure("Not printed");
    } else if (prn_using_fallback() && !*fallback_said) {
        msg_show(prn_note());
        *fallback_said = true;
    }
}

// prt_path without its trailing blanks (code page 437, as typed) into typed.
void path_trimmed(char *typed, std::size_t n) {
    std::snprintf(typed, n, "%s", prt_path);
    std::size_t len = std::strlen(typed);
    while (len > 0 && typed[len - 1] == ' ')
        typed[--len] = '\0';
}

// The file name for a typed path: UTF-8, as the file system's names are, with "~/" at
// its start standing for $HOME; a relative path is taken in the current (home)
// directory.
void path_for_file(const char *typed, char *path, std::size_t n) {
    char utf8[PRT_PATH_LEN * 3 + 1];
    cp437_to_utf8(reinterpret_cast<const std::uint8_t *>(typed), std::strlen(typed), utf8,
                  sizeof utf8);
    bool home_found = false;
    std::string home = plat_getenv("HOME", &home_found);
    if (utf8[0] == '~' && utf8[1] == '/' && home_found && !home.empty())
        std::snprintf(path, n, "%s%s", home.c_str(), utf8 + 1);
    else
        std::snprintf(path, n, "%s", utf8);
}

// FILE: the typed path becomes the output; one that cannot be opened (no name
// included) leaves the output as it was and says why.
void choose_file() {
    wn_window *dialog = wn_new(0, 8, 22, 34, 1, attr_dialog, attr_dialog);
    if (!dialog)
        return;
    // Esc does not cancel the field: the path typed so far is opened all the same.
    wn_field(dialog, 0, 1, "Enter Path: ", "AAAAAAAAAAAAAAAAAAAA", '_', attr_dialog, prt_path, "");
    wn_close(dialog);
    char typed[PRT_PATH_LEN + 1];
    path_trimmed(typed, sizeof typed);
    char path[PATH_MAX];
    path_for_file(typed, path, sizeof path);
    std::string why;
    if (!prn_to_file(path, &why)) {
        char text[SCR_COLS + 1];
        std::snprintf(text, sizeof text, "Cannot open \"%s\": %s", typed, why.c_str());
        kit_bell();
        msg_show(text);
    }
}

// The job under way while PRINT runs: where reports go and whether the fallback to
// qv.prn was said.
prt_output job_out{prn_write, false};
bool fallback_said = false;

const sub_key print_keys[] = {
    {.key = 1, .label = "DAY   ", .run = [] { prt_day(&job_out); }},
    {.key = 2, .label = "WEEK  ", .run = [] { prt_week(&job_out); }},
    {.key = 3, .label = "MONTH ", .run = [] { prt_month(&job_out); }},
    {.key = 4, .label = "SCREEN", .run = [] { prt_screen(&job_out); }},
    {.key = 5, .label = "GRAPH ", .run = [] { prt_graph(&job_out); }},
    {.key = 6, .label = "EJECT ", .run = [] { out_raw(&job_out, "\f"); }},
    {.key = 8, .label = "PRINTR", .run = [] { prn_to_printer(); }},
    {.key = 9, .label = "FILE  ", .run = choose_file},
    {.key = 10, .label = "EXIT ", .run = nullptr},
};

// A new job on the printer, with a blank file name.
void job_start() {
    std::memset(prt_path, ' ', PRT_PATH_LEN);
    prt_path[PRT_PATH_LEN] = '\0';
    prt_lines_left = PRT_PAGE_LINES;
    prn_to_printer();
    job_out = {prn_write, false};
    fallback_said = false;
}

// Left and Right move the cursor day; the redrawn month screen puts the menu behind.
void job_arrow(int scan) {
    if (scan == SC_LEFT)
        cal_prev_day(1);
    else if (scan == SC_RIGHT)
        cal_next_day(1);
    else
        return;
    wn_activate(prt_menu);
}

// After each key: what went wrong is said, and the next key starts afresh.
void job_after_key() {
    report_check(&job_out, &fallback_said);
    job_out.failed = false;
}

} // namespace

void cmd_print() {
    if (!sub_menu_run(
            {.keys = print_keys,
             .count = sizeof print_keys / sizeof print_keys[0],
             .numbers = "1       2       3       4       5       6               8       9      10",
             .label_attr = ATTR_LABEL,
             .break_ends = true,
             .start = job_start,
             .other = job_arrow,
             .after = job_after_key,
             .window = &prt_menu}))
        return;
    // The job ends here: the file is closed, the print command is waited for and what
    // went wrong on the way is said.
    if (prn_end_job() != PRN_OK)
        say_failure("Not printed");
    else if (prn_note()[0] != '\0')
        msg_show(prn_note());
}

const cmd_entry cmd_print_entry = {.scan = SC_F7, .menu = 1, .name = "PRINT", .exec = cmd_print};

// qv, the calendar on the command line: reads the common options wherever they stand,
// finds the subcommand in the table (qv/table.cpp) and runs it. It never starts the
// screen and needs no terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/calendar_files.h"
#include "platform/platform.h"
#include "qv/cli.h"
#include "qv/command.h"

namespace {

// Turns the command line into a qv_context and hands it to one subcommand. run first looks for a
// help or version word, then walks the words once: option_value picks out the common options, the
// first other word selects the subcommand, and the rest are collected for it. The option values
// are checked only after the walk, when the subcommand is known, because whether --format is
// allowed depends on it. The subcommand's exec then gives the exit status.
void help(std::FILE *to) {
    std::fputs("usage: qv [--calendar NAME] [--now YYYY-MM-DDTHH:MM] [--wait SECONDS] SUBCOMMAND\n"
               "          [ARGS]\n"
               "       qv --help | --version\n"
               "\n"
               "The Quorvel calendar on the command line: agendas, search and scripts over\n"
               "the calendar ra3 keeps, also while ra3 has it open.\n"
               "\n"
               "Subcommands:\n",
               to);
    for (int i = 0; i < qv_table_size; ++i) {
        const qv_command *c = qv_table[i];
        // Name and usage are joined first so that the padding to 34 columns covers both. A longer
        // pair, such as import's, pushes its summary to the right.
        char line[96];
        std::snprintf(line, sizeof line, "%s %s", c->name, c->usage);
        std::fprintf(to, "  %-34s %s\n", line, c->summary);
    }
    std::fputs("\n"
               "FROM and TO are YYYY-MM-DD, today or tomorrow; TO is inclusive.\n"
               "\n"
               "  --calendar NAME  the calendar NAME.cal/NAME.loc (default qv), before or\n"
               "                   after the subcommand\n"
               "  --now TIME       the current time for next, today and tomorrow\n"
               "  --format F       text (default), tsv or json (JSON Lines), for the\n"
               "                   listing subcommands\n"
               "  --wait SECONDS   how long a writing subcommand waits while another\n"
               "                   process is changing the calendar (default 10)\n"
               "  -h, --help       show this text\n"
               "  --version        show the version\n"
               "\n"
               "The data folder is $QV, or ${XDG_DATA_HOME:-$HOME/.local/share}/quorvel.\n"
               "Exit status: 0 something printed or done, 1 nothing matched, 2 bad usage or\n"
               "another process went on changing the calendar for longer than --wait, 3 the\n"
               "calendar cannot be read (qvconfig --check tells why).\n",
               to);
}

// A common option's value: "--opt VALUE" or "--opt=VALUE". *used gets the words taken
// (0 when word is not this option).
const char *option_value(const char *opt, int argc, char **argv, int i, int *used) {
    std::size_t n = std::strlen(opt);
    *used = 0;
    if (std::strncmp(argv[i], opt, n) != 0)
        return nullptr;
    if (argv[i][n] == '=') {
        *used = 1;
        return argv[i] + n + 1;
    }
    // The name must end here, so "--waiting" is not taken for --wait.
    if (argv[i][n] != '\0')
        return nullptr;
    *used = i + 1 < argc ? 2 : -1;
    // With no word left, the value is null and *used is -1, which differs from the 0 of a word
    // that is another option. The next word is taken whatever it looks like: "--now --wait" gives
    // --now the value "--wait".
    return i + 1 < argc ? argv[i + 1] : nullptr;
}

int run(int argc, char **argv) {
    // A separate pass before the real one, so help is answered even when other words are wrong or
    // the subcommand is missing. Words after "--" are not looked at.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (plat_answer_help(argv[i], "qv", help))
            return QV_OK;
    }
    qv_context ctx{};
    ctx.format = qv_format::text;
    const char *now = nullptr, *format = nullptr, *wait = nullptr;
    const qv_command *cmd = nullptr;
    // Static, so the array does not take its 4096 pointers from the stack.
    static char *rest[4096];
    int nrest = 0;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        char *w = argv[i];
        int used = 0;
        const char *v = nullptr;
        if (options && std::strcmp(w, "--") == 0) {
            // From here on no word is read as a common option. Before the subcommand the "--"
            // itself is dropped, and the next word is then looked up as the subcommand even if it
            // starts with a dash.
            options = false;
            if (cmd && nrest < 4096)
                rest[nrest++] = w; // the subcommand ends its options there too
            continue;
        }
        if (options) {
            const char **slot = nullptr;
            // Testing used as well as v catches an option whose value is missing: v is null then,
            // but used is -1.
            if ((v = option_value("--calendar", argc, argv, i, &used)) || used)
                slot = &ctx.calendar;
            else if ((v = option_value("--now", argc, argv, i, &used)) || used)
                slot = &now;
            else if ((v = option_value("--format", argc, argv, i, &used)) || used)
                slot = &format;
            else if ((v = option_value("--wait", argc, argv, i, &used)) || used)
                slot = &wait;
            if (slot) {
                if (used < 0 || !v) {
                    std::fprintf(stderr, "qv: %s needs a value (qv --help tells more)\n", w);
                    return QV_USAGE;
                }
                *slot = v;
                // The loop adds one itself, so "--now TIME" skips one more word and "--now=TIME"
                // none.
                i += used - 1;
                continue;
            }
        }
        if (!cmd) {
            // Only words before the subcommand are refused here; later ones, such as "--count"
            // after next, are passed on for the subcommand to judge.
            if (options && w[0] == '-') {
                std::fprintf(stderr, "qv: unknown option \"%s\" (qv --help tells more)\n", w);
                return QV_USAGE;
            }
            cmd = qv_find(w);
            if (!cmd) {
                std::fprintf(stderr, "qv: unknown subcommand \"%s\" (qv --help lists them)\n", w);
                return QV_USAGE;
            }
            continue;
        }
        if (nrest >= 4096) {
            std::fprintf(stderr, "qv: too many arguments\n");
            return QV_USAGE;
        }
        rest[nrest++] = w;
    }
    if (!cmd) {
        std::fputs("qv: a subcommand is missing\n\n", stderr);
        help(stderr);
        return QV_USAGE;
    }
    ctx.name = cmd->name;
    ctx.argc = nrest;
    ctx.argv = rest;
    // ctx already holds the subcommand's name and words here, as the error calls below are given
    // it.
    if (ctx.calendar && !cal_name_ok(ctx.calendar))
        return qv_usage_error(&ctx, "bad calendar name \"%.40s\": %s", ctx.calendar, cal_name_rule);
    if (now) {
        if (!qv_parse_time(now, &ctx.now))
            return qv_usage_error(&ctx, "--now takes YYYY-MM-DDTHH:MM, not \"%s\"", now);
    } else {
        ctx.now = qv_clock();
    }
    ctx.wait_ms = 10000;
    if (wait) {
        char *end = nullptr;
        errno = 0;
        long secs = std::strtol(wait, &end, 10);
        // end == wait means no digits were found, *end catches a tail as in "10s", and errno
        // catches a number too large for long. The limit of 3600 keeps the product at 3600000 or
        // less, which fits an int.
        if (end == wait || *end != '\0' || errno != 0 || secs < 0 || secs > 3600)
            return qv_usage_error(&ctx, "--wait takes seconds from 0 to 3600, not \"%.40s\"", wait);
        ctx.wait_ms = static_cast<int>(secs) * 1000;
    }
    if (format) {
        // Refused even for "--format text" when the subcommand prints no listing, as with import.
        if (!cmd->formats)
            return qv_usage_error(&ctx, "%s takes no --format", cmd->name);
        if (std::strcmp(format, "text") == 0)
            ctx.format = qv_format::text;
        else if (std::strcmp(format, "tsv") == 0)
            ctx.format = qv_format::tsv;
        else if (std::strcmp(format, "json") == 0)
            ctx.format = qv_format::json;
        else
            return qv_usage_error(&ctx, "--format takes text, tsv or json, not \"%s\"", format);
    }
    return cmd->exec(&ctx);
}

} // namespace

int main(int argc, char **argv) {
    return run(argc, argv);
}

// The configuration program's work, apart from its prompts: the home directory and
// the default answers, the checks on a configuration word, the empty calendar pair,
// the help image and qv.cfg. qvconfig's main (setup/main.cpp) asks and reports.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/calendar_files.h"
#include "platform/platform.h"

constexpr int SETUP_PATH = PATH_MAX;
// Longest configuration word: the calendar reads each word into a path buffer.
constexpr int CFG_WORD_MAX = PATH_MAX - 1;

// Results of the file-making steps.
constexpr int SETUP_OK = 0;
constexpr int SETUP_EXISTS = 1;  // a file of the calendar pair exists; both left alone
constexpr int SETUP_MISSING = 2; // no help image to install
constexpr int SETUP_FAIL = 3;    // setup_error says why

// Text of the last failure (file name and system message).
extern char setup_error[2 * SETUP_PATH + 128];

// The empty calendar pair, as written by make_empty_calendar.
constexpr int DBF_EMPTY_SIZE = 225;              // header: 32 + 6 descriptors of 32 + 0x0D
constexpr int DBF_RECORD_LEN = 1 + CAL_DATA_LEN; // deletion mark + the data bytes
constexpr int NDX_EMPTY_SIZE = 1024;             // header block + one empty leaf
constexpr int HELP_IMAGE_SIZE = 4000;
// The header's language driver byte, which tells other dBASE readers the code page of
// the text; the record store leaves it as it finds it.
constexpr int DBF_LANGUAGE_DRIVER = 29;
constexpr std::uint8_t DBF_CP437 = 0x01;

// Header of an empty calendar database dated d.
void dbf_empty_image(std::uint8_t out[DBF_EMPTY_SIZE], plat_date d);
// An empty calendar index: root 1, two blocks, 12-byte character keys on DATE+BEGIN.
void ndx_empty_image(std::uint8_t out[NDX_EMPTY_SIZE]);

// The home directory: $QV when set and not empty, else cal_default_home's. False when
// neither can be had (or the path does not fit).
bool setup_home_dir(char *out, std::size_t n);
// The editor to offer: the first word of $VISUAL, then of $EDITOR, else vi, found on
// the search path and split into directory and file name; /usr/bin and vi when none is found.
void setup_default_editor(char *dir, std::size_t dir_n, char *prog, std::size_t prog_n);
// <home>/ext.
void setup_default_ext_dir(const char *home, char *out, std::size_t n);

// A directory answer made tidy, in place (n is the buffer size): a leading "~" or "~/"
// becomes $HOME, and trailing slashes go (a lone "/" stays).
void setup_tidy_dir(char *s, std::size_t n);
// Why value cannot be a directory word of qv.cfg (absolute, one word, fits), or null.
const char *setup_check_dir(const char *value);
// Why value cannot be the extension directory word: setup_check_dir's reasons, and a
// path that is the root directory (by any name or link) or exists and is no directory.
const char *setup_check_ext_dir(const char *value);
// Why value cannot be the editor program word (a plain file name, one word), or null.
const char *setup_check_prog(const char *value);
// cal_name_ok, the calendar-name rule ra3 uses too.
bool setup_calendar_name_ok(const char *name);

// Creates path and its missing parents (mode 0700). False with setup_error on failure,
// also when a part exists and is not a directory.
bool setup_mkdirs(const char *path);

// Creates dir/NAME.cal and dir/NAME.loc, empty, dated today. An existing file of the
// pair is never touched: when either exists the result is SETUP_EXISTS and nothing is
// written. On a failure nothing of the pair is left behind.
int make_empty_calendar(const char *dir, const char *name);

// Copies the 4000-byte help image from src to home/qv.hlp, replacing an older one.
// SETUP_MISSING when src cannot be opened or is not a help image.
int install_help_from(const char *src, const char *home);
// install_help_from the image beside the running program, else from
// ../share/quorvel/qv.hlp relative to it. *used gets the path installed from.
int install_help(const char *home, char *used, std::size_t used_n);

// Writes home/qv.cfg with the three words, one a line, replacing an older file in one
// rename. False with setup_error when a word is unfit or the file cannot be written.
bool write_config(const char *home, const char *editor_dir, const char *ext_dir,
                  const char *editor_prog);

// qvconfig --check: reads home/NAME.cal and NAME.loc and prints what is wrong with them
// (counts, records cut short, keys without records, records without keys, order).
// Returns the exit status: 0 sound, 1 findings, 2 not checked (in use, unreadable).
int setup_check_pair(const char *home, const char *name);
// qvconfig --repair: the recovery ra3 runs after an unclean end, with the index rebuilt
// in any case (the old one kept as NAME.loc.bak). 0 done, 1 failed, 2 in use.
int setup_repair_pair(const char *home, const char *name);

// The identity table beside the calendar database cal (NAME.uid for NAME.cal), with the
// calendar claimed: the check prints a line per finding and gives their number; the
// repair writes the table again from the rows that can be used (made when missing) and
// says what was lost: 0, or 1 when it could not be written.
int setup_check_identity(const char *cal);
int setup_repair_identity(const char *cal);
// The file NAME + suffix beside the calendar database cal (NAME.cal).
std::string setup_file_beside(const char *cal, const char *suffix);
// The INST of the calendar id's row in the identity table beside cal (where the sync
// generation is kept); "" when there is none.
std::string setup_calendar_row_inst(const char *cal);
// The sync state NAME.syn beside cal, and NAME.syn.new that a sync cut short left: the
// check prints a line per finding (and notes for what the next sync settles) and gives
// the number of findings; the repair keeps an unusable NAME.syn aside as NAME.syn.bad
// (the next sync pairs the folder again by UID): 0, or 1 when it could not.
int setup_check_sync(const char *cal);
int setup_repair_sync(const char *cal);

// Facts about the calendar's files that the calendar (entries/) and the configuration
// program (setup/) must agree on: where they live, the calendar-name rule, which files
// of the data folder are the programs' own and the record layout.
#pragma once

#include <cstddef>
#include <cstdint>

// The home directory when QV is not set: ${XDG_DATA_HOME:-$HOME/.local/share}/quorvel
// (an XDG_DATA_HOME that is not an absolute path is ignored). False when neither is
// set or the path does not fit in n bytes.
bool cal_default_home(char *out, std::size_t n);

// A calendar name picks NAME.cal and NAME.loc in the home directory.
constexpr int CAL_NAME_MAX = 8;
// True for a calendar name of 1 to CAL_NAME_MAX letters, digits, '_' or '-' that does not
// begin with '-' (so it can never be read as an option).
bool cal_name_ok(const char *name);
// The rule in words, for the message that refuses a name.
constexpr char cal_name_rule[] = "use 1 to 8 characters: letters, digits, _ or -, not a leading -";

// True when name (a file name, no directory) is one the programs keep in the data
// folder: NAME.cal, NAME.loc, NAME.lck, NAME.loc.bak, NAME.loc.new, NAME.uid, NAME.syn,
// NAME.syn.new and NAME.syn.bad for any calendar name of the rule above, and qv.cfg, qv.hlp and
// qv.prn. The one list of them.
bool cal_own_file_name(const char *name);
// True when path names or reaches one of the programs' own files of folder: by its name
// in folder (whether or not it exists yet), or as the same file (device and inode) as
// one there, through any link. fd, when >= 0, is path opened already; it is what is
// compared then, so that a name changed meanwhile cannot slip by.
bool cal_reaches_own_file(const char *folder, const char *path, int fd);

// A field of a database layout: name, dBASE type letter and width.
struct pair_field {
    const char *name;
    char type;
    std::uint8_t width;
};
// The layout of a database and index pair, as the record store checks it at open and
// rebuilds a lost index from it: the fields in record order, the index key expression,
// its length and type ('C' character, 'N' numeric).
struct pair_layout {
    const pair_field *fields;
    int field_count;
    const char *key_expression;
    int key_length;
    char key_type;
};

// The calendar's six character fields, in record order.
using cal_field = pair_field;
constexpr int CAL_FIELDS = 6;
constexpr cal_field cal_fields[CAL_FIELDS] = {{"DATE", 'C', 8},      {"BEGIN", 'C', 4},
                                              {"END", 'C', 4},       {"TEXT", 'C', 40},
                                              {"EXT_FILE", 'C', 14}, {"COLOR", 'C', 2}};
constexpr int CAL_DATA_LEN = 72; // data bytes of a record, after its deletion mark
constexpr int CAL_KEY_LEN = 12;  // index key: DATE + BEGIN
constexpr char cal_key_expression[] = "DATE+BEGIN";
// The whole calendar pair: any other layout is refused at open.
constexpr pair_layout cal_layout = {cal_fields, CAL_FIELDS, cal_key_expression, CAL_KEY_LEN, 'C'};

static_assert(cal_fields[0].width + cal_fields[1].width + cal_fields[2].width +
                      cal_fields[3].width + cal_fields[4].width + cal_fields[5].width ==
                  CAL_DATA_LEN,
              "the fields fill the record");
static_assert(cal_fields[0].width + cal_fields[1].width == CAL_KEY_LEN, "the key is date + begin");

// The identity table NAME.uid beside the pair, a dBASE III table of three character
// fields (entries/identity.h says what its rows mean):
//   RECNO  10  the record's number in NAME.cal, right-justified ("0": the calendar's row)
//   UID   200  its UID, UTF-8 (the calendar's row: its random id); blank when the
//              record's identity moved to a later record
//   INST   40  its instance key
constexpr int CAL_UID_FIELDS = 3;
constexpr cal_field cal_uid_fields[CAL_UID_FIELDS] = {
    {"RECNO", 'C', 10}, {"UID", 'C', 200}, {"INST", 'C', 40}};
constexpr int CAL_UID_LEN = 200;
constexpr int CAL_INST_LEN = 40;
constexpr int CAL_UID_DATA_LEN = 250;
// The identity table's layout (no index).
constexpr pair_layout cal_uid_layout = {cal_uid_fields, CAL_UID_FIELDS, "", 0, 'C'};

// The sync state NAME.syn beside the pair (qv sync), a dBASE III table of five character
// fields: its first row names the vdir it belongs to (UID blank, FILE "DIR", FHASH a hash
// of the folder's path, SEEN "gen N": the sync generation the calendar committed with
// it, kept in the calendar row's INST of NAME.uid as "sync:N"); each other row is one
// item as last sent and taken:
//   UID   200  the item's UID
//   FILE  120  its file name in the vdir
//   FHASH  16  hash of the file's text, hex
//   LHASH  16  hash of the item's records, hex
//   SEEN   64  the file's inode, size and change time when its hash was taken
constexpr int CAL_SYNC_FIELDS = 5;
constexpr cal_field cal_sync_fields[CAL_SYNC_FIELDS] = {{"UID", 'C', CAL_UID_LEN},
                                                        {"FILE", 'C', 120},
                                                        {"FHASH", 'C', 16},
                                                        {"LHASH", 'C', 16},
                                                        {"SEEN", 'C', 64}};
constexpr int CAL_SYNC_ROW = 416; // data bytes of a row
constexpr char CAL_SYNC_DIR_ROW[] = "DIR";
constexpr char CAL_SYNC_GEN[] = "gen ";       // the DIR row's SEEN
constexpr char CAL_SYNC_GEN_MARK[] = "sync:"; // the calendar row's INST in NAME.uid
// The sync generation N of a text that is mark followed by the digits of N (trailing
// blanks allowed); 0 for any other text.
std::uint32_t cal_sync_generation(const char *text, const char *mark);

// Hex digits of a calendar's random id (the calendar row of NAME.uid).
constexpr int CAL_ID_LEN = 32;
// A fresh random calendar id: CAL_ID_LEN hex digits and a NUL.
void cal_random_id(char out[CAL_ID_LEN + 1]);
// One row of NAME.uid: its data bytes from the record number, UID and instance key (each
// cut at its width), and back (blanks trimmed; *recno -1 for a RECNO field that is not a
// number; a null uid or inst is not read).
void cal_uid_row(std::int32_t recno, const char *uid, const char *inst,
                 char data[CAL_UID_DATA_LEN]);
void cal_uid_row_read(const std::uint8_t *data, std::int64_t *recno, char uid[CAL_UID_LEN + 1],
                      char inst[CAL_INST_LEN + 1]);

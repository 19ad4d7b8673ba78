// Facts about the calendar's files that the calendar (entries/) and the configuration
// program (setup/) must agree on: the calendar-name rule and the record layout.
#pragma once

#include <cstdint>

// A calendar name picks NAME.cal and NAME.loc in the home directory.
constexpr int CAL_NAME_MAX = 8;
// True for a calendar name of 1 to CAL_NAME_MAX letters, digits, '_' or '-' that does not
// begin with '-' (so it can never be read as an option).
bool cal_name_ok(const char *name);
// The rule in words, for the message that refuses a name.
constexpr char cal_name_rule[] = "use 1 to 8 characters: letters, digits, _ or -, not a leading -";

// The calendar's six character fields, in record order.
struct cal_field {
    const char *name;
    std::uint8_t width;
};
constexpr int CAL_FIELDS = 6;
constexpr cal_field cal_fields[CAL_FIELDS] = {{"DATE", 8},  {"BEGIN", 4},     {"END", 4},
                                              {"TEXT", 40}, {"EXT_FILE", 14}, {"COLOR", 2}};
constexpr int CAL_DATA_LEN = 72; // data bytes of a record, after its deletion mark
constexpr int CAL_KEY_LEN = 12;  // index key: DATE + BEGIN
constexpr char cal_key_expression[] = "DATE+BEGIN";

static_assert(cal_fields[0].width + cal_fields[1].width + cal_fields[2].width +
                      cal_fields[3].width + cal_fields[4].width + cal_fields[5].width ==
                  CAL_DATA_LEN,
              "the fields fill the record");
static_assert(cal_fields[0].width + cal_fields[1].width == CAL_KEY_LEN, "the key is date + begin");

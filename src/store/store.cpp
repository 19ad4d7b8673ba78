// What both halves of the record store share: the control-block tables, the last
// error word and the little-endian 32-bit routines.
#include "store/store_int.h"

#include "platform/platform.h"

#include <cerrno>

std::uint16_t db_error = 0;
int db_os_error = 0;
dbf_file dbf_table[DB_MAX_FILES];
ndx_file ndx_table[DB_MAX_FILES];

int db_fail(std::uint16_t code, int result) {
    db_error = code;
    db_os_error = result == DB_WRITEFAIL ? errno : 0;
    return result;
}

bool db_quit_requested() {
    return plat_quit_flag != 0;
}

std::uint32_t get_u32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

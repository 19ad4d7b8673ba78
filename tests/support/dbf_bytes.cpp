// Builders of small .dbf images for the store tests.
#include "support/dbf_bytes.h"

#include "store/store.h"

#include <cstdio>

// Assembles .dbf files as byte strings and takes them apart again. dbf_image joins a 32-byte
// header, a 32-byte descriptor per field, a 0x0D terminator and the caller's records; the two
// length functions supply the sizes the header states. The calendar helpers print records to fit
// the widths listed here, so widths and format string must change together. dbf_records_in goes
// the other way, relying on the header's own lengths.
const std::vector<int> &dbf_calendar_widths() {
    static const std::vector<int> widths = {8, 4, 4, 40, 14, 2};
    return widths;
}

int dbf_header_length(const std::vector<int> &widths) {
    // The last 1 is the 0x0D after the descriptors: six calendar fields give 32 + 32 * 6 + 1 =
    // 225.
    return 32 + 32 * static_cast<int>(widths.size()) + 1;
}

int dbf_record_length(const std::vector<int> &widths) {
    // Starts at 1 for the deletion mark, so the calendar's 72 data bytes make records of 73.
    int s = 1;
    for (int w : widths)
        s += w;
    return s;
}

namespace {
void put16(std::string &b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
} // namespace

std::string dbf_image(const std::vector<int> &widths, const std::vector<std::string> &records,
                      bool eof_mark, long count) {
    std::string b(32, '\0');
    b[0] = 0x03;
    b[1] = 89; // 1989-11-01
    b[2] = 11;
    b[3] = 1;
    // A given count goes into the header alone; the records are appended regardless, so a test can
    // make the two disagree.
    unsigned long n = count < 0 ? records.size() : static_cast<unsigned long>(count);
    for (int i = 0; i < 4; ++i)
        b[DBF_HDR_COUNT + i] = static_cast<char>(n >> (8 * i) & 0xFF);
    put16(b, DBF_HDR_LENGTH, static_cast<unsigned>(dbf_header_length(widths)));
    put16(b, DBF_HDR_RECLEN, static_cast<unsigned>(dbf_record_length(widths)));
    int i = 0;
    for (int w : widths) {
        std::string d(32, '\0');
        char name[12];
        int len = std::snprintf(name, sizeof name, "F%d", ++i);
        d.replace(0, static_cast<std::size_t>(len), name);
        d[11] = 'C';
        d[16] = static_cast<char>(w);
        b += d;
    }
    b += '\x0D';
    for (const auto &r : records)
        b += r;
    if (eof_mark)
        b += '\x1A';
    return b;
}

std::string dbf_calendar_data(int n) {
    char buf[80];
    // Widths pad and precisions cut, so the text fields cannot shift what follows: 16 digits + 40
    // + 14 + 2 = 72 bytes. For n = 3 the digits are 1993 04 04 03 03 04 03, the file is E3.TXT and
    // the color is blank.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d%-40.40s%-14.14s%-2.2s",
                  1990 + n % 30, 1 + n % 12, 1 + n % 28, n % 24, n % 60, (n + 1) % 24, n % 60,
                  ("Record " + std::to_string(n)).c_str(),
                  n % 3 ? "" : ("E" + std::to_string(n) + ".TXT").c_str(), n % 5 ? "" : "1F");
    return std::string(buf, 72);
}

std::uint32_t dbf_u32(const std::string &bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down because the value is stored low byte first; the unsigned
    // cast keeps bytes from 0x80 up from sign-extending.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::vector<std::string> dbf_records_in(const std::string &bytes) {
    std::vector<std::string> out;
    if (bytes.size() < 12)
        return out;
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    std::size_t head = u16(DBF_HDR_LENGTH), len = u16(DBF_HDR_RECLEN);
    // A zero length would never advance, hence the test on len. A tail shorter than a record, such
    // as the 0x1A mark, is left out.
    for (std::size_t at = head; len > 0 && at + len <= bytes.size(); at += len)
        out.push_back(bytes.substr(at, len));
    return out;
}

void dbf_close_all() {
    for (auto &slot : dbf_table)
        if (slot.state != DBF_FREE)
            dbf_close(&slot);
}

std::string dbf_live(int n) {
    return " " + dbf_calendar_data(n);
}

std::vector<std::string> dbf_live_records(int count) {
    std::vector<std::string> r;
    for (int i = 1; i <= count; ++i)
        r.push_back(dbf_live(i));
    return r;
}

// Byte-level database files for store tests: builds small .dbf images with chosen
// field widths, records and header values, and lays out calendar records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Offsets of the header fields the tests look at.
constexpr int DBF_HDR_COUNT = 4;
constexpr int DBF_HDR_LENGTH = 8;
constexpr int DBF_HDR_RECLEN = 10;

// Field widths of the calendar's six fields: date, begin, end, text, ext_file, color.
const std::vector<int> &dbf_calendar_widths();

// A .dbf image: version 3, one character field per width, the given records (each the
// full record, deletion mark first), the header count = records.size() unless a count is
// given, and a 0x1A after the records when eof_mark is set.
std::string dbf_image(const std::vector<int> &widths, const std::vector<std::string> &records,
                      bool eof_mark = true, long count = -1);

// The 72 data bytes of a calendar record numbered n (distinct for every n).
std::string dbf_calendar_data(int n);

// Calendar record n as a live record (blank mark + data), and records 1..count.
std::string dbf_live(int n);
std::vector<std::string> dbf_live_records(int count);

// Header length and record length of an image built by dbf_image.
int dbf_header_length(const std::vector<int> &widths);
int dbf_record_length(const std::vector<int> &widths);

std::uint32_t dbf_u32(const std::string &bytes, std::size_t at);

// The records of a .dbf image in the order the file holds them (deletion mark first),
// as far as its header's lengths lay them out.
std::vector<std::string> dbf_records_in(const std::string &bytes);

// Closes every database slot a test left open (after a failed assertion), so that the
// next test starts with a free table.
void dbf_close_all();

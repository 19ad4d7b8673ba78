// The layout check of a database and index pair against the layout its program expects
// (fields, record length, index key), and the index header such a layout gives. The
// store takes the expected layout from its caller; the calendar's is in
// platform/calendar_files.h.
#include "platform/fileops.h"
#include "store/store_int.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int KEY_EXPR = 24; // offset of the key expression in the index header

int say(char *why, std::size_t n, std::uint16_t code, int result, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Sets why to the formatted reason and records the failure.
int say(char *why, std::size_t n, std::uint16_t code, int result, const char *fmt, ...) {
    if (why && n > 0) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(why, n, fmt, ap);
        va_end(ap);
    }
    return db_fail(code, result);
}

// Two names alike, apart from letter case.
bool same_word(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// A key expression without blanks, in capitals, into out (n bytes).
void plain_expression(const char *expr, std::size_t len, char *out, std::size_t n) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < len && expr[i] && k + 1 < n; ++i)
        if (expr[i] != ' ')
            out[k++] = static_cast<char>(std::toupper(static_cast<unsigned char>(expr[i])));
    out[k] = '\0';
}

// Reads the first n bytes of a file; the count read, or -1 when it cannot be opened.
long read_start(const char *name, std::uint8_t *buf, std::size_t n) {
    int fd = fs_ops->open_rw(name);
    if (fd < 0)
        return -1;
    long got = fs_ops->read(fd, buf, n);
    fs_ops->close(fd);
    return got;
}

int check_fields(const dbf_layout &l, const pair_layout *want, char *why, std::size_t n) {
    if (l.fields != want->field_count)
        return say(why, n, 3450, DB_BADFILE, "%d fields, not %d", l.fields, want->field_count);
    int record = 1;
    for (int i = 0; i < want->field_count; ++i) {
        const pair_field &f = want->fields[i];
        if (!same_word(l.name[i], f.name))
            return say(why, n, 3450, DB_BADFILE, "field %d is %.11s, not %s", i + 1, l.name[i],
                       f.name);
        if (l.type[i] != f.type)
            return say(why, n, 3450, DB_BADFILE, "%s of type %c, not %c", f.name,
                       l.type[i] >= ' ' && l.type[i] <= '~' ? l.type[i] : '?', f.type);
        record += f.width;
    }
    for (int i = 0; i < want->field_count; ++i)
        if (l.length[i] != want->fields[i].width)
            return say(why, n, 3451, DB_BADFILE, "%s %d wide, not %d; records %d bytes, not %d",
                       want->fields[i].name, l.length[i], want->fields[i].width, l.record_length,
                       record);
    return DB_OK;
}

int check_key(const std::uint8_t *head, const pair_layout *want, char *why, std::size_t n) {
    char have[NDX_BLOCK], expect[NDX_BLOCK];
    plain_expression(reinterpret_cast<const char *>(head + KEY_EXPR), NDX_BLOCK - KEY_EXPR, have,
                     sizeof have);
    plain_expression(want->key_expression, std::strlen(want->key_expression), expect,
                     sizeof expect);
    unsigned length = head[12] | head[13] << 8;
    if (have[0] == '\0' && length == 0)
        return say(why, n, 3456, DB_FAIL, "index header empty");
    if (std::strcmp(have, expect) != 0)
        return say(why, n, 3452, DB_BADFILE, "index key %.40s, not %s", have, expect);
    if (length != static_cast<unsigned>(want->key_length))
        return say(why, n, 3453, DB_BADFILE, "index key %u bytes, not %d", length,
                   want->key_length);
    bool numeric = head[16] != 0;
    if (numeric != (want->key_type == 'N'))
        return say(why, n, 3454, DB_BADFILE, "index key %s, not %s",
                   numeric ? "numeric" : "character", numeric ? "character" : "numeric");
    return DB_OK;
}

} // namespace

int db_check_layout(const char *dbf_name, const char *ndx_name, const pair_layout *want, char *why,
                    std::size_t why_n) {
    if (why && why_n > 0)
        why[0] = '\0';
    static std::uint8_t hdr[DBF_HEADER_READ];
    static dbf_layout layout;
    long got = read_start(dbf_name, hdr, sizeof hdr);
    if (got < 0)
        return say(why, why_n, 3455, DB_FAIL, "database cannot be opened");
    if (dbf_parse_header(hdr, got, &layout) != DB_OK)
        return say(why, why_n, 3455, DB_FAIL, "database header unreadable (error %u)",
                   static_cast<unsigned>(db_error));
    int r = check_fields(layout, want, why, why_n);
    if (r != DB_OK)
        return r;
    std::uint8_t head[NDX_BLOCK];
    got = read_start(ndx_name, head, sizeof head);
    if (got < 0)
        return say(why, why_n, 3456, DB_FAIL, "index cannot be opened");
    if (got < NDX_BLOCK)
        return say(why, why_n, 3456, DB_FAIL, "index of %ld bytes, shorter than its header", got);
    return check_key(head, want, why, why_n);
}

void ndx_header_image(const pair_layout *want, std::uint8_t out[NDX_BLOCK]) {
    // OFFSET SIZE CONTENT
    //    0     4  root block 1
    //    4     4  block count 2 (header + the root leaf)
    //    8     4  1: the key count + 1, as other xBase writers keep it
    //   12     2  key length
    //   14     2  keys per block: (512 - 4) / item size
    //   16     2  key type: 0 character, 1 numeric
    //   18     2  item size: 8 + key length, rounded up to 4 bytes
    //   24     -  key expression, NUL-terminated
    std::memset(out, 0, NDX_BLOCK);
    int item = (8 + want->key_length + 3) / 4 * 4;
    put_u32(out, 1);
    put_u32(out + 4, 2);
    put_u32(out + 8, 1);
    out[12] = static_cast<std::uint8_t>(want->key_length);
    out[13] = static_cast<std::uint8_t>(want->key_length >> 8);
    out[14] = static_cast<std::uint8_t>((NDX_BLOCK - 4) / item);
    out[16] = want->key_type == 'N' ? 1 : 0;
    out[18] = static_cast<std::uint8_t>(item);
    std::snprintf(reinterpret_cast<char *>(out + KEY_EXPR), NDX_BLOCK - KEY_EXPR, "%s",
                  want->key_expression);
}

// A new dBASE III database file of character fields, made whole beside its name and
// renamed into place, so that a crash leaves either no file or a complete one.
#include "store/store_int.h"

#include "platform/fileops.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int DESC_SIZE = 32;
constexpr int LANGUAGE_DRIVER = 29; // header byte naming the code page for other readers
constexpr std::uint8_t CP437 = 0x01;

} // namespace

// Builds the entire file in one memory block, then writes it with a single call. data holds count
// records packed end to end without deletion flags, so each takes record_length - 1 bytes.
// Argument, size and memory failures return before the disk is touched.
int dbf_create(const char *name, const pair_field *fields, int nfields, const std::uint8_t *data,
               std::int32_t count) {
    if (nfields < 1 || nfields > DBF_DESC_MAX || count < 0)
        return db_fail(3460, DB_FAIL);
    // Starts at 1 for the deletion flag that leads each record: widths 8 and 20 give 29.
    int record_length = 1;
    for (int i = 0; i < nfields; ++i)
        record_length += fields[i].width;
    // Fixed part, one descriptor per field and the terminator byte: two fields give 32 + 64 + 1 =
    // 97.
    const int header_length = 32 + nfields * DESC_SIZE + 1;
    // The header keeps the record length in two bytes.
    if (record_length > 0xFFFF)
        return db_fail(3460, DB_FAIL);
    char tmp[PATH_MAX];
    // A result that fills tmp or more means the name was cut short, and a cut name could denote
    // another file.
    if (std::snprintf(tmp, sizeof tmp, "%s.new", name) >= static_cast<int>(sizeof tmp))
        return db_fail(3460, DB_FAIL);
    // The cast comes first so that the product is formed in size_t, not int.
    const std::size_t body = static_cast<std::size_t>(count) * record_length;
    const std::size_t size = static_cast<std::size_t>(header_length) + body + 1;
    auto *image = static_cast<std::uint8_t *>(mem_alloc(size));
    if (!image)
        return db_fail(3460, DB_FAIL);
    // Only the header needs clearing; the loop and the end mark fill every byte after it.
    std::memset(image, 0, static_cast<std::size_t>(header_length));
    image[0] = 0x03;
    dbf_stamp(image + 1, count);
    image[8] = static_cast<std::uint8_t>(header_length);
    image[9] = static_cast<std::uint8_t>(header_length >> 8);
    image[10] = static_cast<std::uint8_t>(record_length);
    image[11] = static_cast<std::uint8_t>(record_length >> 8);
    image[LANGUAGE_DRIVER] = CP437;
    for (int i = 0; i < nfields; ++i) {
        std::uint8_t *d = image + 32 + i * DESC_SIZE;
        // At most 10 of the 11 name bytes are copied, so a zero always ends the name.
        std::memcpy(d, fields[i].name, strnlen(fields[i].name, 10));
        d[11] = static_cast<std::uint8_t>(fields[i].type);
        d[16] = fields[i].width;
    }
    image[header_length - 1] = 0x0D;
    std::uint8_t *rec = image + header_length;
    const int data_length = record_length - 1;
    for (std::int32_t r = 0; r < count; ++r, rec += record_length) {
        rec[0] = ' ';
        std::memcpy(rec + 1, data + static_cast<std::size_t>(r) * data_length,
                    static_cast<std::size_t>(data_length));
    }
    *rec = DBF_EOF_MARK;

    int result = DB_OK;
    fs_ops->remove(tmp);
    int fd = fs_ops->create(tmp);
    if (fd < 0)
        result = db_fail(3461, DB_FAIL);
    else {
        if (fs_ops->seek(fd, 0) != 0 || fs_ops->write(fd, image, size) != static_cast<long>(size))
            result = db_fail(3462, DB_WRITEFAIL);
        else if (fs_ops->sync(fd) != 0)
            result = db_fail(3462, DB_WRITEFAIL);
        // Closes even after a failed write, but keeps the earlier error.
        if (fs_ops->close(fd) != 0 && result == DB_OK)
            result = db_fail(3462, DB_WRITEFAIL);
        // Renaming waits for a successful write, sync and close, so name never refers to a partly
        // written image.
        if (result == DB_OK && (fs_ops->rename(tmp, name) != 0 || fs_ops->sync_dir(name) != 0))
            result = db_fail(3463, DB_WRITEFAIL);
        if (result != DB_OK)
            fs_ops->remove(tmp);
    }
    mem_free(image);
    return result;
}

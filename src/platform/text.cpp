// Bounded copies of text.
#include "platform/text.h"

bool str_copy(char *dst, std::size_t size, const char *src) {
    if (size == 0)
        return src == nullptr || src[0] == '\0';
    std::size_t n = 0;
    // With size 4 and "abcd", n stops at 3 and src[3] is still 'd', so the result is false.
    for (; src && n + 1 < size && src[n]; ++n)
        dst[n] = src[n];
    dst[n] = '\0';
    return src == nullptr || src[n] == '\0';
}

// Bounded copies of NUL-terminated text, the one helper every layer uses: arguments in
// snprintf's order (destination, its size, source).
#pragma once

#include <cstddef>

// Copies src into dst of size bytes, cut to fit and always NUL-terminated (nothing is
// written when size is 0; a null src copies as ""). True when the whole of src fit.
bool str_copy(char *dst, std::size_t size, const char *src);

// Bounded formatted appends for the diagnostic reports (see text_append.h).
#include "base/text_append.h"

#include <cstdarg>
#include <cstdio>

size_t text_appendf(char* buf, size_t size, size_t len, const char* fmt, ...) {
    if (len + 1 >= size) return len;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0) return len;
    // vsnprintf reports the untruncated length, hence the clamp: size 8, len 5, n 4 stores two
    // characters and returns 7.
    return len + size_t(n) < size ? len + size_t(n) : size - 1;
}

size_t text_append_whole(char* buf, size_t size, size_t len, size_t reserve, const char* fmt, ...) {
    if (len >= size) return len;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // The >= leaves a byte for the terminator: size 10, len 4, reserve 2 admits n = 3 but not 4.
    if (n < 0 || len + size_t(n) + reserve >= size) return len;
    // The measuring pass consumed ap, so it must be started again.
    va_start(ap, fmt);
    std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    return len + size_t(n);
}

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
    return len + size_t(n) < size ? len + size_t(n) : size - 1;
}

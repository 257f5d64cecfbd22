// Bounded text building for the diagnostic reports: appends formatted text at len and returns the
// new length, never writing past size - 1; once the buffer is full further appends do nothing.
#pragma once

#include <cstddef>

size_t text_appendf(char* buf, size_t size, size_t len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// Bounded text building for the diagnostic reports: appends formatted text at len and returns the
// new length, never writing past size - 1; once the buffer is full further appends do nothing.
#pragma once

#include <cstddef>

size_t text_appendf(char* buf, size_t size, size_t len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// Appends the formatted text only when all of it, and reserve more bytes, fit; otherwise nothing.
// Answers the new length (unchanged when nothing was added), so a JSON list built from such
// elements can always be closed.
size_t text_append_whole(char* buf, size_t size, size_t len, size_t reserve, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

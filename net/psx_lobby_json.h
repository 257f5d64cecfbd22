// Reading the lobby server's JSON messages the way the lobby client does: without a tree, by
// searching the message text for a quoted key. The first occurrence of the key wins (also inside
// a nested object) and its value begins after the next colon.
#pragma once

#include <cstddef>

// The text just after the colon that follows "key" (quotes added here), or null when the key or
// its colon is missing.
const char* lobby_json_value(const char* text, const char* key);
// Copies a string value into dst (cut to capacity - 1 characters, terminated), decoding \n, \r and
// \t and taking any other escaped character as itself. A missing key writes an empty string and
// answers 0; a value that is not a string leaves dst unchanged and answers -1; 1 when read.
int lobby_json_read_string(const char* text, const char* key, char* dst, size_t capacity);

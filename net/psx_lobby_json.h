// Reading the lobby server's JSON messages the way the lobby client does: without a tree, by
// searching the message text for a quoted key. The first occurrence of the key wins (also inside
// a nested object) and its value begins after the next colon. Objects and arrays of objects are
// cut out by counting braces; braces inside string values do not count, so a "{" in a lobby name
// cannot swallow the rows after it. Writing goes through one escaper, so no text a user or a peer
// typed can break a message out of its string.
#pragma once

#include <cstddef>
#include <cstdint>

// The text just after the colon that follows "key" (quotes added here), or null when the key or
// its colon is missing.
const char* lobby_json_value(const char* text, const char* key);
// Copies a string value into dst (cut to capacity - 1 characters, terminated), decoding \n, \r and
// \t and taking any other escaped character as itself. A missing key writes an empty string and
// answers 0; a value that is not a string leaves dst unchanged and answers -1; 1 when read.
int lobby_json_read_string(const char* text, const char* key, char* dst, size_t capacity);
// A decimal integer (leading white space and sign allowed, clamped to the 64-bit range): fallback
// for a missing key or colon, 0 for a value that is not a number.
int64_t lobby_json_read_i64(const char* text, const char* key, int64_t fallback);
// The same, clamped to the 32-bit range.
int32_t lobby_json_read_int(const char* text, const char* key, int32_t fallback);
// true is 1, false is 0; anything else, or a missing key, gives fallback.
int32_t lobby_json_read_bool(const char* text, const char* key, int32_t fallback);
// The object value of key (from its "{" to the matching "}") copied into dst. false when the key
// is missing, the value is not an object, it is unbalanced or it does not fit capacity - 1.
bool lobby_json_read_object(const char* text, const char* key, char* dst, size_t capacity);

// Walking an array of objects: lobby_json_array_begin answers the text after the "[" that follows
// the key (null when there is none); each lobby_json_array_next copies the next element's first
// capacity - 1 characters into dst and answers the position after it, or null once "]" or the end
// of the text (or an unbalanced element) ends the array.
const char* lobby_json_array_begin(const char* text, const char* key);
const char* lobby_json_array_next(const char* at, char* dst, size_t capacity);
// Reads one string token at p (which must be at its opening quote) into dst, decoded as above;
// *cut is set when it did not fit. The position after the closing quote, or null when p is no
// string.
const char* lobby_json_scan_string(const char* p, char* dst, size_t capacity, bool* cut);

// Escapes text for a JSON string: quote and backslash get a backslash, newline, carriage return
// and tab become \n, \r and \t, other control characters are dropped. Writes at most capacity - 1
// characters (an escape pair is never split) and answers whether the whole text fitted.
bool lobby_json_escape(const char* text, char* dst, size_t capacity);

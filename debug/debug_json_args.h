// Argument readers and small formatting helpers shared by every debug command.
//
// A request is one line of JSON, but the readers are substring searches, not a parser: a key is
// found by its first quoted occurrence anywhere in the line, and numbers are read in prefix
// notation (0x hexadecimal, a leading 0 octal, else decimal, optional minus sign). They never read
// past the request's terminator, whatever bytes it holds.
#pragma once

#include <cstdint>

extern "C" {

// The int after "key" (quoted or bare, prefix notation), or def when the key is missing or its
// value does not start with a digit or '-'. A value within 32 bits keeps its bit pattern
// (0xFFFFFFFF reads as -1, as an address's word would); one beyond saturates to INT_MIN or
// INT_MAX, so that a huge number never wraps round to a small one.
int json_get_int(const char* json, const char* key, int def);
// The whole number after "key" (quoted or bare, prefix notation, optional minus) when it lies in
// lo..hi: JSON_NUMBER_OK and *out. Otherwise JSON_NUMBER_MISSING, JSON_NUMBER_NOT_A_NUMBER (no
// digits, or other text after them) or JSON_NUMBER_OUT_OF_RANGE (*out holds what was read,
// saturated at 64 bits), and nothing else is changed.
enum : int { JSON_NUMBER_OK = 0, JSON_NUMBER_MISSING = -1, JSON_NUMBER_NOT_A_NUMBER = -2, JSON_NUMBER_OUT_OF_RANGE = -3 };
int json_get_ranged(const char* json, const char* key, long long lo, long long hi, long long* out);
// Hexadecimal text with an optional 0x/0X prefix as a 32-bit value: 1 and *out, saturated at
// 0xFFFFFFFF when wider (a wider address never wraps round to a small one); 0 with no digit.
int hex_text_value(const char* text, uint32_t* out);
// Copies the value of "key" into out (at most capacity - 1 characters) and returns out; null when
// the key is missing. A quoted value is copied as it stands (no unescaping); a bare token of
// decimal digits is rewritten as "0x%llX" so that hexadecimal readers see the number it denotes.
const char* json_get_str(const char* json, const char* key, char* out, int capacity);
// Writes text as the inside of a JSON string into a 1,024-byte buffer (escapes that do not fit are
// left out whole); null or empty text gives "".
void json_escape_string(char* out, const char* text);
// Appends ["0x%08X",...] at *position, stopping early near the end of the buffer.
void append_word_array(char* buffer, int size, int* position, const uint32_t* words, uint32_t count);

}  // extern "C"

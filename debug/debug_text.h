// A reply text of fixed capacity for the trace commands: allocated once per reply, appended to
// with printf formats, and handed to the reply buffer as one line. An append that would not fit
// is left out whole, so the text always ends at an element boundary; the commands compare
// text_len against their own budgets to stop at the record where the Part says.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct DebugText {
    char* buf;
    size_t len, cap;
};

// 0 when the capacity could be allocated, -1 otherwise (the text is then empty and unusable).
int debug_text_open(DebugText* text, size_t capacity);
// Appends; returns 0, or -1 (nothing appended) when it would not fit.
int debug_text_printf(DebugText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends the text as one reply line and frees it.
void debug_text_send(DebugText* text);
void debug_text_free(DebugText* text);

// Reads "key" as hexadecimal text ("0x" optional), saturated at 0xFFFFFFFF when wider; def when
// the key is missing. *present (may be null) tells whether it was there.
uint32_t json_get_hex(const char* json, const char* key, uint32_t def, int* present);
// Reads "key" as text in prefix notation (0x hexadecimal, leading 0 octal, else decimal).
uint64_t json_get_num(const char* json, const char* key, uint64_t def, int* present);
// json_get_num for a 32-bit field: a wider value saturates at 0xFFFFFFFF.
uint32_t json_get_num32(const char* json, const char* key, uint32_t def, int* present);
int clamp_int(int value, int lo, int hi);
// Reads "key" as a whole number in lo..hi: 1 and *out, or 0 after answering the request with the
// reason naming the key ("missing slot", "slot 12 is outside 0..11").
int debug_read_ranged(int id, const char* json, const char* key, long long lo, long long hi, long long* out);
// The two plain replies: {"id":N,"ok":true} and {"id":N,"ok":false,"error":"text"}.
void debug_reply_ok(int id);
void debug_reply_error(int id, const char* text);
// A guest word of RAM or scratchpad read without touching devices (a wild address must not read
// I/O registers); 0 where there is neither.
uint32_t debug_peek_word(uint32_t address);

}  // extern "C"

// Reply texts and the hexadecimal and number-text readers of the trace commands.
#include "debug/debug_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/debug_hex_arg.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"

// Builds reply texts in a bounded heap buffer, reads command arguments out of JSON text, and sends
// success or error replies tagged with the command's id. A reply buffer is opened, appended to,
// then either sent, which also releases it, or freed. The allocation holds one byte beyond the
// capacity, so a full text still has its terminator.
int debug_text_open(DebugText* text, size_t capacity) {
    text->len = 0;
    text->cap = capacity;
    text->buf = static_cast<char*>(std::malloc(capacity + 1));
    if (text->buf == nullptr) {
        text->cap = 0;
        return -1;
    }
    text->buf[0] = '\0';
    return 0;
}

// An append is all or nothing. With cap 10 and len 8, a three-character piece exceeds the room of
// 2, so the terminator goes back to index 8 and the earlier text survives.
int debug_text_printf(DebugText* text, const char* format, ...) {
    if (text->buf == nullptr) return -1;
    const size_t room = text->cap - text->len;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text->buf + text->len, room + 1, format, args);
    va_end(args);
    if (n < 0 || size_t(n) > room) {
        text->buf[text->len] = '\0';
        return -1;
    }
    text->len += size_t(n);
    return 0;
}

void debug_text_send(DebugText* text) {
    if (text->buf) debug_server_send_line(text->buf);
    debug_text_free(text);
}

// Clearing the fields makes a second free harmless and later appends return -1.
void debug_text_free(DebugText* text) {
    std::free(text->buf);
    text->buf = nullptr;
    text->len = text->cap = 0;
}

// A key that is present but not readable as hex yields 0, not def; def is only for an absent key.
uint32_t json_get_hex(const char* json, const char* key, uint32_t def, int* present) {
    uint32_t value = 0;
    if (json_get_hex_text(json, key, 0, &value)) {
        if (present) *present = 1;
        return value;
    }
    char text[4];
    const int found = json_get_str(json, key, text, sizeof text) != nullptr;
    if (present) *present = found;
    return found ? 0 : def;
}

uint64_t json_get_num(const char* json, const char* key, uint64_t def, int* present) {
    char value[32];
    const char* s = json_get_str(json, key, value, sizeof value);
    if (present) *present = s != nullptr;
    if (s == nullptr) return def;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8.
    return std::strtoull(s, nullptr, 0);
}

uint32_t json_get_num32(const char* json, const char* key, uint32_t def, int* present) {
    const uint64_t value = json_get_num(json, key, def, present);
    // Larger values saturate instead of losing their high bits: 0x100000000 becomes 0xFFFFFFFF.
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}

// On 0 the error reply has already been sent and *out is untouched, so the caller should just
// return.
int debug_read_ranged(int id, const char* json, const char* key, long long lo, long long hi, long long* out) {
    long long value = 0;
    char error[160];
    switch (json_get_ranged(json, key, lo, hi, &value)) {
    case JSON_NUMBER_OK: *out = value; return 1;
    case JSON_NUMBER_MISSING: std::snprintf(error, sizeof error, "missing %s", key); break;
    case JSON_NUMBER_NOT_A_NUMBER: std::snprintf(error, sizeof error, "%s must be a whole number in %lld..%lld", key, lo, hi); break;
    default: std::snprintf(error, sizeof error, "%s %lld is outside %lld..%lld", key, value, lo, hi); break;
    }
    debug_reply_error(id, error);
    return 0;
}

int clamp_int(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void debug_reply_error(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

uint32_t debug_peek_word(uint32_t address) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (crash_peek_guest(address, b, 4) != 4) return 0;
    // Lowest address is the least significant byte: 78 56 34 12 gives 0x12345678.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

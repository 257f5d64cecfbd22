// Reply texts and the hexadecimal and number-text readers of the trace commands.
#include "debug/debug_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"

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

void debug_text_free(DebugText* text) {
    std::free(text->buf);
    text->buf = nullptr;
    text->len = text->cap = 0;
}

uint32_t json_get_hex(const char* json, const char* key, uint32_t def, int* present) {
    char value[32];
    const char* s = json_get_str(json, key, value, sizeof value);
    if (present) *present = s != nullptr;
    if (s == nullptr) return def;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    return uint32_t(std::strtoul(s, nullptr, 16));
}

uint64_t json_get_num(const char* json, const char* key, uint64_t def, int* present) {
    char value[32];
    const char* s = json_get_str(json, key, value, sizeof value);
    if (present) *present = s != nullptr;
    if (s == nullptr) return def;
    return std::strtoull(s, nullptr, 0);
}

int clamp_int(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void debug_reply_error(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

uint32_t debug_peek_word(uint32_t address) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (crash_peek_guest(address, b, 4) != 4) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

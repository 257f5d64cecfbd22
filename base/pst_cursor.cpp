/*
 * Moves bytes between a device's fields and a bounded buffer, and keeps the text of the last
 * refusal. The integer helpers go through the two byte functions, which do the bounds checks and
 * advance the cursor. Refusals share one static buffer, so a message lasts until the next refusal
 * or a clear.
 */
#include "base/pst_cursor.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static char s_refusal[160];

int pst_w_bytes(PstCursor* c, const void* src, size_t n) {
    // The counting pass only adds to total and never reads src.
    if (c->cur == nullptr) {
        c->total += n;
        return 1;
    }
    if (c->end == nullptr || size_t(c->end - c->cur) < n) return 0;
    std::memcpy(c->cur, src, n);
    c->cur += n;
    c->total += n;
    return 1;
}

int pst_w_u32(PstCursor* c, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return pst_w_bytes(c, bytes, sizeof bytes);
}

int pst_r_bytes(PstCursor* c, void* dst, size_t n) {
    // Reading has no counting pass, so a null position fails here; total is left alone.
    if (c->cur == nullptr || c->end == nullptr || size_t(c->end - c->cur) < n) return 0;
    if (dst) std::memcpy(dst, c->cur, n);
    c->cur += n;
    return 1;
}

int pst_r_u16(PstCursor* c, uint16_t* out) {
    uint8_t b[2];
    // On failure out keeps its old value. Bytes 34 12 read as 0x1234.
    if (!pst_r_bytes(c, b, sizeof b)) return 0;
    *out = uint16_t(b[0] | b[1] << 8);
    return 1;
}

int pst_r_u32(PstCursor* c, uint32_t* out) {
    uint8_t b[4];
    if (!pst_r_bytes(c, b, sizeof b)) return 0;
    *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return 1;
}

int pst_refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 159 characters plus the terminator.
    std::vsnprintf(s_refusal, sizeof s_refusal, format, args);
    va_end(args);
    return 0;
}

int pst_refuse_over(const char* field, uint64_t value, uint64_t limit) {
    return pst_refuse("%s %llu is over %llu", field, (unsigned long long)value, (unsigned long long)limit);
}

int pst_field_within(const char* name, int64_t v, int64_t lo, int64_t hi) {
    // Both bounds are allowed, and success leaves an earlier refusal text in place.
    if (v >= lo && v <= hi) return 1;
    return pst_refuse("%s %lld is outside %lld..%lld", name, (long long)v, (long long)lo, (long long)hi);
}

const char* pst_refusal(void) { return s_refusal; }
void pst_refusal_clear(void) { s_refusal[0] = '\0'; }

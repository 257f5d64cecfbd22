// The device field cursor: every device writes and reads its snapshot blob through it. A null
// cursor position is the counting pass, so one emitter gives both the size and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PstCursor {
    uint8_t* cur;        // next byte; null in the counting pass
    const uint8_t* end;  // one past the last usable byte
    uint64_t total;      // bytes accounted for by the writes
};

// Each returns 1, or 0 without changing anything when the field does not fit.
int pst_w_u32(PstCursor* c, uint32_t v);
int pst_w_bytes(PstCursor* c, const void* src, size_t n);
int pst_r_u16(PstCursor* c, uint16_t* out);
int pst_r_u32(PstCursor* c, uint32_t* out);
// A null dst skips n bytes.
int pst_r_bytes(PstCursor* c, void* dst, size_t n);

// Why a reader last refused its blob: the field and the range it must be in, for the loader's one
// line. pst_refuse records it and returns 0, so a reader ends with `return pst_refuse(...)`.
int pst_refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A field outside [0, limit]: "<field> <value> is over <limit>".
int pst_refuse_over(const char* field, uint64_t value, uint64_t limit);
// 1 when lo <= v <= hi, else 0 after pst_refuse("<name> <v> is outside <lo>..<hi>").
int pst_field_within(const char* name, int64_t v, int64_t lo, int64_t hi);
const char* pst_refusal(void);
void pst_refusal_clear(void);

}  // extern "C"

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

}  // extern "C"

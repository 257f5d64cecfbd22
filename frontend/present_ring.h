// The present ring: what the host frame showed for the last 4,096 presents (display size, output
// width, path) with the widescreen model's view of the frame, for the debug server. Written by the
// present step; nothing here changes the emulation.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { PRESENT_RING_ENTRIES = 4096 };
// Present paths as the debug server names them: "blank", "native43", "wide", "canonical".
enum : uint8_t { PRESENT_PATH_BLANK = 0, PRESENT_PATH_NATIVE43 = 1, PRESENT_PATH_WIDE = 2, PRESENT_PATH_CANONICAL = 3 };

struct PresentRingRecord {
    uint32_t frame;         // host frame (low 32 bits)
    uint16_t width, height;
    uint16_t output_width;
    uint16_t wide_extra;    // native-wide extra width (negative kept as 0)
    uint8_t path;
    uint8_t fallback;       // a wide readout found no surface
    uint8_t gameplay_gate;
    uint8_t native_43;
    int32_t since_tag;      // frames since the last tagged primitive; INT32_MAX out of range
    uint16_t vertices;      // previous GTE vertex count, clamped
    uint16_t overhead;      // previous overhead primitives, clamped
};

// Records a present and returns its record (the frame corrects a wide fallback in place).
PresentRingRecord* present_ring_commit(uint8_t path, uint16_t width, uint16_t height, uint16_t output_width);
uint64_t present_ring_total(void);
// 1 and the record of sequence seq while it is among the last 4,096, else 0.
int present_ring_get(uint64_t seq, PresentRingRecord* out);
// Forgets every record (tests).
void present_ring_reset(void);

}  // extern "C"

// Diagnostic records of the OpenGL renderer, kept by the renderer and read by the debug server
// (which sits above the GPU but not above the renderers) through its video hook table.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t { GL_PERF_AGGREGATE_FIELDS = 18, GL_DIFF_SAMPLES = 8 };

// One movement of VRAM: kind 1 upload, 2 fill, 3 copy source, 4 copy destination, 5 primitive,
// 6 pack, 7 readback, 8 present, 9 CPU-to-VRAM transfer, 10 peek, 11 diff; an inclusive rectangle.
struct GlCohEntry {
    uint32_t frame;  // low 32 bits of the host frame counter
    uint8_t kind;
    uint16_t x0, y0, x1, y1;
};

// One present: path 0 VRAM, 1 wide surface, 2 CPU frame, 3 blank, 4 interpolation thread. The
// probes (window pixel at the viewport's centre before the on-screen images, GL error, scaled
// target at the source's centre on the VRAM path) are read only while PSX_GL_PRESENT_PROBE is on.
struct GlPresEntry {
    uint32_t frame, time_ms;
    uint8_t path;
    uint8_t window_rgb[3];
    uint16_t gl_error;
    uint16_t src[4], viewport[4];  // x, y, width, height
    uint8_t source_rgb[3];
    uint8_t source_valid;
};

}  // extern "C"

// A renderer-interface table for tests that records every call, in order, with its arguments.
//
// It stands behind the GPU core in place of a real renderer: drawing operations only record,
// while the VRAM operations also act on the VRAM bound by init (single pixels and rectangles,
// stored as given), so reads through the renderer see what the GPU core stored. Optional slots
// are all present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"

struct RecordedCall {
    std::string op;              // the slot's name, e.g. "draw_flat_triangle"
    std::vector<int64_t> args;   // in slot order; floats as value x 65536; pointers left out
    std::string text() const;    // "op(a,b,...)"
};

// The recording table itself (name "recording").
const RenderBackend* recording_backend_table(void);
// Makes it the GPU core's renderer and clears the log; gpu_init then binds VRAM through it.
void recording_backend_install(void);
// Restores the software table.
void recording_backend_uninstall(void);

const std::vector<RecordedCall>& recording_backend_calls(void);
void recording_backend_clear(void);
// The calls of one operation, and the calls without VRAM reads (which the mask test and GPUREAD
// make per pixel) as "op(args)" texts.
std::vector<RecordedCall> recording_backend_calls_named(const std::string& op);
std::vector<std::string> recording_backend_texts(void);

// What the debug server's video commands need from the renderers and presentation, which sit
// above the diagnostics: the front end's wiring installs the table at bring-up. A missing table or
// slot does nothing, so a debug server in a bare test host reads the CPU copy of VRAM as it is.
#pragma once

#include <cstdint>

extern "C" {

// One present as the presentation's present ring keeps it.
struct DebugPresentRecord {
    uint32_t frame;
    uint16_t display_width, display_height, presented_width, wide_extra;
    uint8_t path;  // 0 blank, 1 native43, 2 wide, 3 canonical
    uint8_t gameplay_gate, native_43;
    int32_t since_tag;
    uint16_t gte_vertices, overlay_prims;
};

struct DebugVideoHooks {
    // Write the OpenGL / Vulkan renderer's own VRAM back into the GPU's CPU copy (each does
    // nothing when its renderer is not active or holds nothing newer).
    void (*gl_sync_cpu)(void);
    void (*vk_sync_cpu)(void);
    // The present ring: records ever written, and 1 with the record of sequence seq while it is
    // still held.
    uint64_t (*present_ring_total)(void);
    int (*present_ring_get)(uint64_t seq, DebugPresentRecord* out);
    // Native-wide presentation on or off (updating the widescreen projection), and its state.
    void (*set_native_wide)(int on);
    unsigned (*get_native_wide)(void);
    // The Vulkan renderer's newest n frame timings as a JSON array; the text's length.
    int (*vk_perf_json)(char* buffer, int size, int n);
    // The OpenGL renderer's fast native-wide path.
    void (*gl_set_wide_fast)(int on);
    int (*gl_get_wide_fast)(void);
};

void debug_video_hooks_install(const DebugVideoHooks* hooks);  // null uninstalls
void debug_video_sync_gl(void);
void debug_video_sync_all(void);
// The installed table; null when none is.
const DebugVideoHooks* debug_video_hooks(void);

}  // extern "C"

// What the debug server's video commands need from the renderers and presentation, which sit
// above the diagnostics: the front end's wiring installs the table at bring-up. A missing table or
// slot does nothing, so a debug server in a bare test host reads the CPU copy of VRAM as it is.
#pragma once

#include <cstdint>

#include "gpu/render_diag.h"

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
    // The OpenGL renderer's diagnostics (their meaning: renderers/gpu_gl_renderer.h).
    uint64_t (*gl_coh_total)(void);
    int (*gl_coh_get)(uint64_t n, GlCohEntry* out);
    uint64_t (*gl_pres_total)(void);
    int (*gl_pres_get)(uint64_t n, GlPresEntry* out);
    void (*gl_batch_diag)(uint64_t out[8]);
    void (*gl_diag)(int* gpu_dirty, int uploads[5], int pack[5]);
    double (*gl_prim_split)(void);
    int (*gl_perf_aggregate)(int selector, double out[GL_PERF_AGGREGATE_FIELDS]);
    void (*gl_set_ws_ablate)(int mode);
    int (*gl_get_ws_ablate)(void);
    int (*gl_fbo_peek)(int x, int y, int w, int h, uint16_t* out);
    int (*gl_vram_diff)(int* count, int bbox[4], int samples[GL_DIFF_SAMPLES * 2], uint32_t values[GL_DIFF_SAMPLES]);
    void (*gl_interp_diag)(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                           uint64_t* swaps);
    // The presentation's starvation ring: records ever written, and the kind of record seq while
    // it is still held (1), else 0.
    uint64_t (*starvation_total)(void);
    int (*starvation_kind)(uint64_t seq, uint32_t* kind);
};

void debug_video_hooks_install(const DebugVideoHooks* hooks);  // null uninstalls
void debug_video_sync_gl(void);
void debug_video_sync_all(void);
// The installed table; null when none is.
const DebugVideoHooks* debug_video_hooks(void);

}  // extern "C"

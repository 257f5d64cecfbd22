// OpenGL renderer: the renderer-interface table of the OpenGL backend and its presenter.
//
// The GPU core draws through GL_BACKEND (gl_backend_get) as through any backend; every setter and
// CPU-side access also reaches the software renderer, so CPU VRAM stays the authority the model
// of hw_renderer_model.h describes. Primitives, fills and copies are rasterised into a scaled
// VRAM target (internal scale 1..4) once gl_renderer_init_context has made a context on the
// window; until then, or when the pipeline cannot be built, the software renderer carries
// everything. With dual raster on, every draw also runs on the software renderer, so CPU VRAM is
// exact at every instant and never read back.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "gpu/gpu_render.h"
#include "gpu/render_diag.h"

struct SDL_Window;

extern "C" {

// The "opengl" table; never null.
const RenderBackend* gl_backend_get(void);

/* Context (gl_context.cpp). */

// Makes the context, entry points, programs and images on the window: 1 on success, 0 when the
// caller must fall back to software rendering (reason on stdout).
int gl_renderer_init_context(SDL_Window* window);
// Reads GPU drawing back into CPU VRAM (outside dual raster and netplay) and destroys the context.
void gl_renderer_shutdown(void);
// 1 while a context exists; 1 while the drawing pipeline is available.
int gl_renderer_has_context(void);
int gl_renderer_raster_available(void);

/* Dual raster (gl_draw.cpp). */

void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);

/* Uploads and readback (gl_upload.cpp). */

// Readback if wanted: the CPU side is about to read VRAM.
void gl_renderer_sync_cpu(void);
// Flushes both batches and the pending uploads.
void gl_renderer_flush_cpu_uploads(void);
// CPU VRAM was replaced (savestate, rollback): the GPU images are rebuilt from it.
void gl_renderer_restage_vram_after_savestate(void);
// The six upload counters (flushes, rectangles, pixels, conversion, texture and blit ticks),
// counting only while PSX_RUNTIME_PERF_DIAG is on.
void gl_renderer_runtime_diag(uint64_t out[6]);

/* Wide surfaces (gl_wide.cpp). */

void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);

/* Presentation (gl_present.cpp). */

// A 32-bit frame the CPU read out (BGRA bytes, top row first).
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int visible_w);
// The display rectangle straight from the scaled VRAM target.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
// The wide surface of base: 1 when presented (or skipped as unchanged), 0 when there is none.
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear);
void gl_renderer_present_blank(void);
// Shows the last frame again: 1 when a frame was shown.
int gl_renderer_present_hold_last(void);
void gl_renderer_set_swap_interval(int v);
void gl_renderer_set_fmv_filter(int f);
void gl_renderer_set_display_aspect(int num, int den);
// RGBA rows of w x h; null or a non-positive size removes the bezel. 0 without a context.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel(void);
// The next presents are drawn whatever changed; the hold frame and interpolation history reset.
void gl_renderer_invalidate_present(void);
// 1 when a VRAM tile overlapping the rectangle was written since it was last presented.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
void gl_renderer_present_probe_reset(void);
// Each probe through its non-null pointer, zeroed; returns the forced presents remaining.
int gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int* forced);

/* Diagnostics (gl_diag.cpp). */

// Entries ever written, and entry n while the ring (65,536 / 4,096) still holds it: 1, else 0.
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t n, GlCohEntry* out);
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t n, GlPresEntry* out);
// Textured batches drawn, then the seven flush-reason counters.
void gl_renderer_batch_diag(uint64_t out[8]);
// Through each non-null pointer: the GPU-dirty flag; the pending upload count and their bounding
// box (zeros when none); the pack-dirty flag and rectangle.
void gl_renderer_diag(int* gpu_dirty, int uploads[5], int pack[5]);
// Textured share of the primitives queued since start (0 when none).
double gl_renderer_perf_prim_split(void);
// No per-frame GPU timing is kept: zeroes the record and returns 0 samples.
int gl_renderer_perf_aggregate(int selector, double out[GL_PERF_AGGREGATE_FIELDS]);
// Native-wide ablation: 0 normal, 1 no wide-surface drawing, 2 second draws prepared but not
// drawn, 3 second draws into the scaled VRAM target. Other values become 0.
void gl_renderer_set_ws_ablate(int v);
int gl_renderer_get_ws_ablate(void);
// The raw VRAM image of a rectangle inside VRAM, brought up to date first (w words per row);
// 1 on success, 0 without a pipeline or for a rectangle outside VRAM.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// Compares the whole raw VRAM image, brought up to date first, with CPU VRAM: the differing
// words, their bounding box (1024, 512, -1, -1 when none) and samples at the 1st, 978th, ...
// difference, each x, y and (CPU word << 16) | GPU word. 0 without a pipeline, else 1 + samples.
int gl_renderer_vram_diff(int* count, int bbox[4], int samples[GL_DIFF_SAMPLES * 2],
                          uint32_t values[GL_DIFF_SAMPLES]);

/* Frame interpolation (gl_interp.cpp). */

// A second thread with its own context sharing the main one's textures shows blends of the last
// two presented frames at the target rate (negative: uncapped; below 60: the display's refresh,
// and off on a display under 50 Hz). blend 1 is motion-adaptive, otherwise linear. host_hz is
// negative when the refresh is not known. Prints the enabled or disabled line.
void gl_renderer_set_interpolation(int enabled, int blend, double host_hz, double target_hz);
// While suspended (pauses, menus, held frames) the thread draws nothing and presents do not
// capture; a change empties the history.
void gl_renderer_set_interpolation_suspended(int on);
// Each value through its non-null pointer.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps);
// Stops the interpolation thread and waits for it; nothing when none runs. Every end of the
// process goes through it (the shutdown step, and an exit that skips it through the at-exit
// handler the thread's start registers): a thread still running when the process ends would take
// it down ("terminate called without an active exception"). The window is presented from the
// main thread again afterwards.
void gl_renderer_stop_interpolation(void);

}  // extern "C"

// Vulkan renderer: the "vulkan" table of the renderer interface and the presenter's entry points.
//
// The backend draws on the GPU at an internal scale of 1 to 4 while CPU VRAM stays the authority
// for everything the CPU side reads: CPU writes are queued and uploaded when the GPU next needs
// VRAM, and VRAM is read back before the CPU side reads it. Until vk_renderer_init_context
// succeeds the table's operations reach CPU VRAM through the software renderer only.
#pragma once

#include <cstdint>

#include "gpu/gpu_render.h"

struct SDL_Window;

extern "C" {

// The "vulkan" table (no full wide dump); never null.
const RenderBackend* vk_backend_get(void);

// Instance, surface, device, swapchain, render targets and pipelines for the window: 1 when the
// whole backend is ready, else 0 with the reason on standard output and nothing left behind.
int vk_renderer_init_context(SDL_Window* window);
// Releases everything; a later init builds the backend anew. Nothing without a device.
void vk_renderer_shutdown(void);
// 1 between a successful init and the shutdown.
int vk_renderer_active(void);

// Present-mode request for the next swapchain creation: 0 immediate (vsync off), anything else
// FIFO, which waits for the panel. FIFO stands in where immediate is missing.
void vk_renderer_set_present_mode(int mode);
// The display aspect the presenter lays unfitted frames out at (4:3 until set).
void vk_renderer_set_display_aspect(int num, int den);

// The VRAM display rectangle (1x VRAM pixels) from the scaled target; fitted to 4:3 or shown at
// the display aspect. 0 when the context is not up, else 1 (also when the frame was dropped).
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int fit_43);
// Rows y..y+h-1 of the wide surface of base x; 0 when there is none (nothing presented).
int vk_renderer_present_wide(int base_x, int y, int h, int linear);
// A w x h frame of 32-bit pixels (blue, green, red, alpha bytes) read out by the CPU.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear);
void vk_renderer_present_blank(void);
// The last picture again (the same source and placement) under the current overlays, for a pause
// that shows a panel over the game; blank when nothing was presented since bring-up.
void vk_renderer_present_hold_last(void);

// CPU VRAM brought up to date with the GPU's drawing (when the GPU is ahead).
void vk_renderer_sync_cpu(void);
// After a savestate or rollback load replaced CPU VRAM: all of it goes back onto the GPU.
void vk_renderer_restage_vram_after_savestate(void);

// The last min(n, 256) frame records as a JSON array; returns the text's length.
int vk_perf_json(char* buffer, int size, int n);

}  // extern "C"

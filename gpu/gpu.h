// GPU core: the GP0 and GP1 ports, GPUSTAT and GPUREAD, VRAM and the display description, the
// screen colour model of the display readout, and the per-VBlank hand-off to the host frame.
//
// Everything runs on the main thread inside the guest's port accesses; every command completes
// when its last word arrives and the GPU always reports itself ready.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    GPU_GP0_PORT = 0x1F801810,
    GPU_GP1_PORT = 0x1F801814,
    GPU_VRAM_WIDTH = 1024,
    GPU_VRAM_HEIGHT = 512,
    GPU_VRAM_BYTES = GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2,
    GPU_DISPLAY_MAX_WIDTH = 640,
    GPU_DISPLAY_MAX_HEIGHT = 512,
};

// What the console displays. Order and types are a contract (savestates, rollback, presenters).
struct GpuDisplayInfo {
    int32_t x;         // display start in VRAM
    int32_t y;
    int32_t width;     // pixels, at most 640
    int32_t height;    // lines, at most 512
    int32_t depth24;   // 24-bit display
    int32_t disabled;  // display blanked
};
static_assert(sizeof(GpuDisplayInfo) == 24, "six 32-bit fields");

/* Reset and ports. */

// Full reset with VRAM cleared (each time the machine is built).
void gpu_init(void);
// Resets the GPU state and rebinds the renderer backend; a non-zero argument also zeroes VRAM.
void gpu_reset_state(int clear_vram);
// Guest address of the next GP0 word (the DMA packet word, or the bus's choice for port stores);
// 0xFFFFFFFF when unknown. Each command latches the address told before its first word.
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
// Times the GPUSTAT poll hack raised the VBlank interrupt.
extern uint32_t g_pollhack_vblank_count;

/* Command statistics. */

uint32_t gpu_get_opcode_count(uint32_t opcode);
// Every GP0 word ever written.
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);

/* VRAM and display. */

// The authoritative VRAM: 1024 x 512 16-bit pixels, row stride 1024, 1 MiB.
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
// A pixel as the renderer sees it; 0 outside VRAM.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// left, top, right, bottom, offset x, offset y.
void gpu_get_draw_area(int out[6]);
// Display ranges and resolution codes; any pointer may be null.
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2);
void gpu_get_display_info(GpuDisplayInfo* out);
// The movie signal polled by presentation, rollback and rewind.
int gpu_display_is_depth24(void);
// One displayed pixel, x and y relative to the display start; 15-bit pictures go through the
// screen colour model.
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// The whole displayed picture as packed RGB rows (width x height x 3 bytes), described by *info
// when it is not null. Returns the pixels written, or -1 when capacity is too small (nothing is
// written then).
int gpu_display_read_rgb(uint8_t* out, int capacity_bytes, GpuDisplayInfo* info);

/* 24-bit pictures (movies) while they are being uploaded. */

// One 24-bit display row as 0xFFRRGGBB; pixels past the end of the VRAM row are 0xFF000000.
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
// How many of count 24-bit pixels from a VRAM x have been uploaded for this picture.
uint32_t gpu_depth24_rgb_limit(uint32_t vram_x, uint32_t count);
void gpu_depth24_upload_span_reset(void);
// 1 (and one frame less) while presentation should keep the previous picture, else 0.
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);

// Screen colour model: 0 raw, 1 crt, 2 composite, 3 trinitron (above 3 means 0).
void gpu_set_screen_kind(uint32_t kind);

/* VBlank and the present hand-off. */

// The per-VBlank step, called only by the interrupt controller: requests the VBlank interrupt and
// hands the frame to the host (in netplay it only owes a present).
void gpu_vblank_tick(void);
// Installs the host frame that each VBlank runs (null: none).
void gpu_set_vblank_callback(void (*callback)(void));
// Runs owed presents when the moment is safe; called at interrupt check points.
void gpu_vblank_flush_present(void);
// Owes one present when none is owed.
void gpu_vblank_arm_deferred_present(void);
// Forgets owed presents and releases the flush guard (start-up, state restore, rollback resume).
void gpu_vblank_clear_deferred_present(void);
// 1 while a present is owed.
int gpu_vblank_present_pending(void);
// Releases the flush guard only (after a state load that ran inside a flush).
void gpu_vblank_release_present_flush_guard(void);

// The facts the flush consults to find a safe moment. The runtime's wiring installs the machine's
// answers; tests script their own. Null restores what the GPU knows alone (no netplay, no
// compiled-code PCs).
struct GpuPresentFacts {
    int (*netplay_active)(void);
    int (*in_exception)(void);
    int (*hold_for_card)(void);
    uint32_t (*compiled_resume_pc)(void);
    uint32_t (*last_check_pc)(void);
    uint32_t (*sticky_pc)(void);
};
void gpu_vblank_set_present_facts(const GpuPresentFacts* facts);

// Smallest and largest E5 y offset and the E5 count of the frame being drawn and of the last frame
// that had any (the debug server reads them).
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

/* Vertical split-screen trace, fed by draw-area commands and aged at every VBlank. */

// Both halves drawn within the last 8 frames.
int gpu_last_frame_vertical_split_screen(void);
// Each pointer may be null.
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);

}  // extern "C"

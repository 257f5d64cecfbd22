// GPU core state shared by the GPU's own units: the ports, command execution, the display and
// VRAM code, the VBlank step and the snapshot. Only gpu/ and its tests include this.
//
// GpuState holds exactly what a GPU reset puts back: a reset assigns a value-initialised record,
// so every member initialiser below is the value after reset.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

enum : int32_t {
    GP0_IDLE = 0,
    GP0_PARAMETERS = 1,
    GP0_CPU_TO_VRAM = 2,
    GP0_MONO_POLYLINE = 3,
    GP0_SHADED_POLYLINE = 4,
};

enum : uint32_t {
    GP0_CMD_BUF_WORDS = 16,
    GP0_SOURCE_UNKNOWN = 0xFFFFFFFF,
    GPU_VRAM_PIXELS = GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT,
};

struct GpuState {
    // texture page
    int32_t texpage_x = 0;
    int32_t texpage_y = 0;
    int32_t semi_transparency = 0;
    int32_t texpage_colors = 0;
    int32_t dither_enabled = 0;
    int32_t draw_to_display = 0;
    int32_t texture_disable = 0;
    int32_t texture_window_value = 0;
    // mask
    int32_t set_mask_bit = 0;
    int32_t check_mask_bit = 0;
    // drawing area and offset
    int32_t draw_area_left = 0, draw_area_top = 0, draw_area_right = 0, draw_area_bottom = 0;
    int32_t draw_offset_x = 0, draw_offset_y = 0;
    // display
    int32_t display_area_x = 0, display_area_y = 0;
    int32_t h_display_x1 = 512, h_display_x2 = 3072;
    int32_t v_display_y1 = 16, v_display_y2 = 256;
    int32_t hres1 = 0;
    int32_t hres2 = 0;
    int32_t vres = 0;
    int32_t video_mode = 0;
    int32_t display_depth = 0;
    int32_t vertical_interlace = 0;
    int32_t reverse_flag = 0;
    int32_t display_disabled = 1;
    int32_t interlace_field = 0;
    int32_t lcf = 0;
    // misc
    int32_t irq1_flag = 0;
    int32_t dma_direction = 0;
    uint32_t gpuread_latch = 0;
    // reception
    int32_t gp0_state = GP0_IDLE;
    uint32_t gp0_cmd_buf[GP0_CMD_BUF_WORDS] = {};
    int32_t gp0_words_collected = 0, gp0_words_needed = 0;
    uint32_t gp0_next_source_addr = GP0_SOURCE_UNKNOWN;
    uint32_t gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;
    // polyline
    uint16_t polyline_color = 0, polyline_prev_c = 0;
    int32_t polyline_prev_x = 0, polyline_prev_y = 0;
    int32_t polyline_semi_trans = 0;
    int32_t polyline_has_prev = 0;
    // CPU to VRAM
    uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0;
    uint16_t vram_write_col = 0, vram_write_row = 0;
    int32_t vram_write_remaining = 0;
    // VRAM to CPU
    uint16_t vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0;
    uint16_t vram_read_col = 0, vram_read_row = 0;
    int32_t vram_read_active = 0;
    // 24-bit pictures
    int32_t s_d24_upload_x1 = 0;
    int32_t s_d24_present_hold = 0;
    int32_t s_d24_prev_disp_h = 0;
    // GPUSTAT reads since the last VBlank
    int32_t gpustat_poll_count = 0;
};

extern GpuState g_gpu;
extern uint16_t g_vram[GPU_VRAM_PIXELS];

// Display start x values seen in GP1(05), oldest first; survives resets.
enum : int32_t { WS_FB_BASE_CAP = 4 };
extern int32_t ws_fb_base[WS_FB_BASE_CAP];
extern int32_t ws_fb_n;

/* Ports (gpu.cpp). */

// Words of a GP0 command including the command word; -1 polyline, 0 no such opcode.
int gp0_command_word_count(uint32_t opcode);

/* Command execution (gpu_commands.cpp). */

// Runs the complete command held in gp0_cmd_buf.
void gp0_execute_command(void);
// Counts a command in its opcode counter (polylines are counted by the port).
void gp0_count_opcode(uint32_t opcode);
void gp0_count_draw(void);
// A polygon's own texture page attribute (high half of its second texcoord word) becomes the
// current texture page.
void gp0_store_texpage_attribute(uint32_t texcoord);
// The 9-bit texture page value passed with every textured draw.
uint32_t gp0_texpage_value(void);
// Widescreen squash of an x about a pivot: pivot + (x - pivot) * ws_xnum / ws_xden, rounded half
// away from zero.
int gp0_squash_about(int pivot, int x);
// A width squashed the same way: (width * ws_xnum + ws_xden / 2) / ws_xden, at least 1.
int gp0_squash_width(int width);

/* VRAM and display (gpu_display.cpp). */

// Hands a finished CPU-to-VRAM upload to the renderer and ends the transfer.
void gp0_commit_cpu_to_vram(void);
// The display size before its caps (the split-screen trace needs the raw values).
void gpu_display_size_unclamped(int32_t* width, int32_t* height);

/* VBlank (gpu_vblank.cpp). */

// Notes an E5 y offset in this frame's draw-offset statistics.
void gpu_vblank_note_draw_offset(int32_t y);

/* Split-screen trace (gpu_split_trace.cpp). */

void split_trace_note_draw_area(void);
void split_trace_age_at_vblank(void);
void split_trace_reset(void);

// 15-bit colour of a command or polyline word: red bits 3-7, green 11-15, blue 19-23.
static inline uint16_t gpu_color15(uint32_t word) {
    return uint16_t(((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10));
}

// Texcoord words: u bits 0-7, v bits 8-15; the first one of a primitive carries the CLUT in its
// high half (x in units of 16 halfwords, y).
static inline int gpu_tex_u(uint32_t word) { return int(word & 0xFF); }
static inline int gpu_tex_v(uint32_t word) { return int((word >> 8) & 0xFF); }
static inline uint32_t gpu_clut_x(uint32_t texcoord) { return ((texcoord >> 16) & 0x3F) * 16; }
static inline uint32_t gpu_clut_y(uint32_t texcoord) { return (texcoord >> 22) & 0x1FF; }

// Bounding box of n points (n >= 1).
static inline void gpu_bounds(const int* xs, const int* ys, int n, int* min_x, int* max_x, int* min_y, int* max_y) {
    *min_x = *max_x = xs[0];
    *min_y = *max_y = ys[0];
    for (int i = 1; i < n; ++i) {
        *min_x = xs[i] < *min_x ? xs[i] : *min_x;
        *max_x = xs[i] > *max_x ? xs[i] : *max_x;
        *min_y = ys[i] < *min_y ? ys[i] : *min_y;
        *max_y = ys[i] > *max_y ? ys[i] : *max_y;
    }
}

// Sign-extends an 11-bit field.
static inline int32_t gpu_sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

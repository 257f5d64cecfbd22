// VRAM and the display. The GPU core's VRAM is the authoritative copy; this unit commits
// CPU-to-VRAM uploads to the renderer, describes the displayed area, reads displayed pixels out
// (15-bit pictures through the screen colour model, 24-bit pictures byte-packed across VRAM rows)
// and tracks how far a 24-bit movie frame has been uploaded, so presentation shows only what has
// arrived.
#include <cstdlib>

#include "base/env_switch.h"
#include "gpu/color_lut.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"

// One VRAM row is 1024 pixels of 16 bits, hence 2048 bytes.
enum : int32_t { D24_ROW_BYTES = 2048, D24_MIN_UPLOAD_WIDTH = 256 };

static uint16_t vram_write_pixels[GPU_VRAM_PIXELS];

static int32_t s_screen_kind_cfg;
static ColorLut* s_screen_lut;
// Zero makes the next 15-bit pixel read rebuild the table. Once it is set, a null s_screen_lut
// means the plain 5-to-8-bit shift.
static int32_t s_screen_lut_init;

uint16_t* gpu_get_vram(void) { return g_vram; }
uint16_t* gpu_get_vram_ptr(void) { return g_vram; }
uint32_t gpu_get_vram_bytes(void) { return GPU_VRAM_BYTES; }

// Unsigned arguments turn a negative coordinate into a huge one, so these upper-bound tests cover
// both sides. The value comes from the current renderer.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    if (x >= GPU_VRAM_WIDTH || y >= GPU_VRAM_HEIGHT) return 0;
    return gr_vram_read(int(x), int(y));
}

void gpu_get_draw_area(int out[6]) {
    const GpuState& s = g_gpu;
    out[0] = s.draw_area_left;
    out[1] = s.draw_area_top;
    out[2] = s.draw_area_right;
    out[3] = s.draw_area_bottom;
    out[4] = s.draw_offset_x;
    out[5] = s.draw_offset_y;
}

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2) {
    const GpuState& s = g_gpu;
    if (x1) *x1 = uint32_t(s.h_display_x1);
    if (x2) *x2 = uint32_t(s.h_display_x2);
    if (y1) *y1 = uint32_t(s.v_display_y1);
    if (y2) *y2 = uint32_t(s.v_display_y2);
    if (hres1) *hres1 = uint32_t(s.hres1);
    if (hres2) *hres2 = uint32_t(s.hres2);
}

/* Upload commit */

void gp0_commit_cpu_to_vram(void) {
    GpuState& s = g_gpu;
    const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    // The data words were stored into VRAM as they arrived (mask rules applied), so the copy
    // carries exactly what the guest sent.
    uint16_t* out = vram_write_pixels;
    for (int row = 0; row < h; ++row) {
        // Rows wrap at 512 and columns at 1024: x = 1020 with w = 8 gathers columns 1020 to 1023,
        // then 0 to 3.
        const uint16_t* line = &g_vram[((y + row) & 511) * GPU_VRAM_WIDTH];
        for (int col = 0; col < w; ++col) *out++ = line[(x + col) & 1023];
    }
    gr_vram_transfer_in(x, y, w, h, vram_write_pixels);
    // Narrow uploads, and those made while the hold is running, leave the span alone. The right
    // edge stops at 1024, so x = 900 with w = 256 records 1024. The span only widens here until it
    // is reset.
    if (s.display_depth && w >= D24_MIN_UPLOAD_WIDTH && s.s_d24_present_hold <= 0) {
        const int32_t right = x + w < int32_t(GPU_VRAM_WIDTH) ? x + w : int32_t(GPU_VRAM_WIDTH);
        if (right > s.s_d24_upload_x1) s.s_d24_upload_x1 = right;
    }
    s.gp0_state = GP0_IDLE;
    s.vram_write_remaining = 0;
    g_gpu_hooks->text_xlate_vram_upload(x, y, w, h);
}

/* Display description */

void gpu_display_size_unclamped(int32_t* width, int32_t* height) {
    const GpuState& s = g_gpu;
    const uint32_t x1 = uint32_t(s.h_display_x1), x2 = uint32_t(s.h_display_x2);
    int32_t w;
    if (s.hres2) {
        // Adding 2 and clearing the low two bits rounds to a multiple of 4: a range of 2560 gives
        // 365, then 367, then 364. An empty or reversed range falls back to 368.
        w = x1 < x2 ? int32_t(((x2 - x1) / 7 + 2) & ~3u) : 368;
    } else {
        static const int32_t kBase[4] = {256, 320, 512, 640};
        static const uint32_t kDivisor[4] = {10, 8, 5, 4};
        const int32_t code = s.hres1 & 3;
        // Code 1 turns a range of 2560 into 320. A tiny range can reach 0 (8 / 8 + 2 = 3, cleared
        // to 0), which gpu_get_display_info raises to 4.
        w = x1 < x2 ? int32_t(((x2 - x1) / kDivisor[code] + 2) & ~3u) : kBase[code];
    }
    const int32_t top = s.video_mode ? 20 : 16;
    const int32_t bottom = s.video_mode ? 308 : 256;
    // Both edges are limited before subtracting: 0 to 300 with video_mode 0 becomes 16 to 256, so
    // 240 lines. Edges that clamp to the same line take the 240 fallback, and vres doubles either
    // result.
    const auto clamp = [&](int32_t v) { return v < top ? top : v > bottom ? bottom : v; };
    const int32_t y1 = clamp(s.v_display_y1), y2 = clamp(s.v_display_y2);
    int32_t h = y2 > y1 ? y2 - y1 : 240;
    if (s.vres) h *= 2;
    *width = w;
    *height = h;
}

void gpu_get_display_info(GpuDisplayInfo* out) {
    const GpuState& s = g_gpu;
    int32_t w, h;
    gpu_display_size_unclamped(&w, &h);
    if (w == 0) w = 4;
    out->x = s.display_area_x;
    out->y = s.display_area_y;
    out->width = w > int32_t(GPU_DISPLAY_MAX_WIDTH) ? int32_t(GPU_DISPLAY_MAX_WIDTH) : w;
    out->height = h > int32_t(GPU_DISPLAY_MAX_HEIGHT) ? int32_t(GPU_DISPLAY_MAX_HEIGHT) : h;
    out->depth24 = s.display_depth & 1;
    out->disabled = s.display_disabled;
}

int gpu_display_is_depth24(void) { return g_gpu.display_depth & 1; }

/* Readout */

// Byte b of a VRAM row: 16-bit pixels are stored low byte first.
static uint8_t vram_row_byte(const uint16_t* line, int b) {
    const uint16_t pixel = line[b >> 1];
    return uint8_t((b & 1) ? pixel >> 8 : pixel);
}

// One 24-bit pixel x of the picture starting at VRAM x start_x on that row; false when the pixel
// does not lie wholly inside the row (also left of the picture's start, where the row's bytes
// would be indexed backwards).
static bool depth24_pixel(int start_x, int row, int x, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (x < 0 || x >= D24_ROW_BYTES / 3) return false;
    // A 24-bit pixel spans one and a half VRAM pixels: start_x = 1 and x = 2 give bytes 8, 9 and
    // 10, the first being the low byte of VRAM pixel 4.
    const int first = 2 * (start_x & 1023) + 3 * x;
    if (first + 2 >= D24_ROW_BYTES) return false;
    const uint16_t* line = &g_vram[(row & 511) * GPU_VRAM_WIDTH];
    *r = vram_row_byte(line, first);
    *g = vram_row_byte(line, first + 1);
    *b = vram_row_byte(line, first + 2);
    return true;
}

static void screen_lut_rebuild(void) {
    // Set before creation is tried, so a table that cannot be created is not retried for every
    // pixel.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int32_t kind = s_screen_kind_cfg;
    int32_t named;
    if (screen_kind_from_name(env_text(EnvSwitchId::PSX_SCREEN), &named)) kind = named;
    if (kind == SCREEN_KIND_RAW) return;
    const ColorLutConfig config = {kind, -1.0, COLOR_LUT_GAMUT_SRGB};
    s_screen_lut = color_lut_create(&config);
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

void gpu_set_screen_kind(uint32_t kind) {
    const int32_t k = kind > 3 ? 0 : int32_t(kind);
    // Only a real change marks the table stale; the rebuild waits for the next 15-bit pixel read.
    if (k != s_screen_kind_cfg) s_screen_lut_init = 0;
    s_screen_kind_cfg = k;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (info->depth24) {
        if (!depth24_pixel(info->x, info->y + y, x, r, g, b)) *r = *g = *b = 0;
        return;
    }
    const uint16_t p = g_vram[((info->y + y) & 511) * GPU_VRAM_WIDTH + ((info->x + x) & 1023)];
    if (!s_screen_lut_init) screen_lut_rebuild();
    // Without a table each 5-bit channel is shifted up by 3, so 31 becomes 248, and bit 15 is
    // ignored.
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = uint8_t((p & 31) << 3);
    *g = uint8_t(((p >> 5) & 31) << 3);
    *b = uint8_t(((p >> 10) & 31) << 3);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

int gpu_display_read_rgb(uint8_t* out, int capacity_bytes, GpuDisplayInfo* info) {
    GpuDisplayInfo display;
    gpu_get_display_info(&display);
    // Filled before the buffer check, so a caller can pass a null out and still learn the size.
    if (info) *info = display;
    const int pixels = display.width * display.height;
    // A 320 x 240 picture needs 230400 bytes, while the value returned on success is the pixel
    // count, 76800.
    if (out == nullptr || capacity_bytes < pixels * 3) return -1;
    for (int y = 0; y < display.height; ++y)
        for (int x = 0; x < display.width; ++x, out += 3)
            gpu_display_pixel_rgb(&display, x, y, &out[0], &out[1], &out[2]);
    return pixels;
}

/* 24-bit pictures */

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count) {
    if (out == nullptr || count <= 0) return;
    const int start = 2 * (info->x & 1023);
    // Counts the pixels whose three bytes end inside the row: column 0 gives 2045 / 3 + 1 = 682.
    // Column 1023 needs its own case, because -1 / 3 truncates to 0 and the formula would allow
    // one pixel where only two bytes remain.
    const int fit = (info->x & 1023) == 1023 ? 0 : (D24_ROW_BYTES - 3 - start) / 3 + 1;
    const int n = count < fit ? count : fit;
    for (int x = 0; x < n; ++x) {
        uint8_t r, g, b;
        depth24_pixel(info->x, info->y + row, x, &r, &g, &b);
        out[x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    for (int x = n; x < count; ++x) out[x] = 0xFF000000u;
}

uint32_t gpu_depth24_rgb_limit(uint32_t vram_x, uint32_t count) {
    if (!(g_gpu.display_depth & 1) || count == 0) return count;
    const int32_t x = int32_t(vram_x & 1023);
    if (x >= g_gpu.s_d24_upload_x1) return 0;
    // Turns uploaded columns into whole 24-bit pixels at 1.5 columns each: an upload edge of 480
    // seen from column 0 allows 320.
    const uint32_t uploaded = uint32_t(2 * (g_gpu.s_d24_upload_x1 - x) / 3);
    return count < uploaded ? count : uploaded;
}

void gpu_depth24_upload_span_reset(void) { g_gpu.s_d24_upload_x1 = 0; }

// Returns 1 and uses up one step while a hold is running; until it reaches 0, commits do not
// extend the upload span.
int gpu_depth24_present_hold_tick(void) {
    if (g_gpu.s_d24_present_hold <= 0) return 0;
    --g_gpu.s_d24_present_hold;
    return 1;
}

// Ending the hold lets the next wide 24-bit upload extend the span at once; the span itself is
// kept.
void gpu_depth24_on_savestate_loaded(void) { g_gpu.s_d24_present_hold = 0; }

// Software rasteriser: the VRAM operations that do not rasterise (fill, copy, single pixels and
// rectangle transfers), the internal scale with its shadow buffer, and the 32-bit readout for
// presentation.
//
// The shadow buffer serves presentation only: texels, copy sources and reads always come from the
// 1x VRAM. Every write into VRAM is repeated into the pixel's scale x scale shadow block.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_sw_raster.h"

namespace {

uint16_t* vram_at(int x, int y) { return &g_sw.vram[(uint32_t(y) & 511) * SW_VRAM_W + (uint32_t(x) & 1023)]; }

// The shadow block of VRAM pixel (x, y), coordinates already wrapped into VRAM.
void shadow_block_fill(uint32_t x, uint32_t y, uint16_t value) {
    const SwState& s = g_sw;
    if (!s.hr) return;
    for (int32_t j = 0; j < s.scale; ++j) {
        uint16_t* line = &s.hr[(y * s.scale + uint32_t(j)) * uint32_t(s.hr_w) + x * uint32_t(s.scale)];
        for (int32_t i = 0; i < s.scale; ++i) line[i] = value;
    }
}

void mark_row(uint32_t y) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

}  // namespace

void sw_renderer_set_scale(int scale) {
    SwState& s = g_sw;
    std::free(s.hr);
    s.hr = nullptr;
    sw_wide_free_all();
    s.scale = scale <= 0 ? 1 : scale > SW_SCALE_MAX ? SW_SCALE_MAX : scale;
    if (s.scale > 1) {
        s.hr = static_cast<uint16_t*>(
            std::calloc(size_t(SW_VRAM_W) * SW_VRAM_H * size_t(s.scale) * size_t(s.scale), sizeof(uint16_t)));
        if (!s.hr) s.scale = 1;
    }
    s.hr_w = SW_VRAM_W * s.scale;
    s.hr_h = SW_VRAM_H * s.scale;
}

int sw_renderer_scale(void) { return g_sw.scale; }

void sw_fill_rect(int x, int y, int w, int h, uint16_t value) {
    SwState& s = g_sw;
    if (!s.vram || w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    for (int row = 0; row < h; ++row) {
        uint16_t* line = &s.vram[uint32_t((y + row) & 511) * SW_VRAM_W];
        for (int col = 0; col < w; ++col) line[(x + col) & 1023] = value;
    }
    gpu_vram_dirty_mark_rect(x, uint32_t(y), w, h);
    if (!s.hr) return;
    const int64_t k = s.scale;
    for (int64_t row = k * y; row < k * (int64_t(y) + h); ++row) {
        uint16_t* line = &s.hr[(row % s.hr_h) * s.hr_w];
        for (int64_t col = k * x; col < k * (int64_t(x) + w); ++col) line[col % s.hr_w] = value;
    }
}

// Each source row is read whole before the destination row is written, so overlaps within a row
// copy as if through a buffer; rows go top to bottom whatever the overlap.
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    SwState& s = g_sw;
    if (!s.vram || w <= 0 || h <= 0) return;
    if (w > SW_VRAM_W) w = SW_VRAM_W;
    const int32_t k = s.scale;
    uint16_t line[SW_VRAM_W];
    // without this buffer the shadow buffer is left out of the copy
    uint16_t* shadow = s.hr ? static_cast<uint16_t*>(std::malloc(size_t(k) * size_t(k) * size_t(w) * 2)) : nullptr;
    for (int row = 0; row < h; ++row) {
        const uint32_t src_y = uint32_t(sy + row) & 511, dst_y = uint32_t(dy + row) & 511;
        for (int i = 0; i < w; ++i) line[i] = *vram_at(sx + i, int(src_y));
        if (shadow)
            for (int32_t j = 0; j < k; ++j)
                for (int i = 0; i < w; ++i)
                    for (int32_t c = 0; c < k; ++c)
                        shadow[(size_t(j) * w + i) * k + c] =
                            s.hr[(src_y * k + j) * uint32_t(s.hr_w) + ((uint32_t(sx + i) & 1023) * k + c)];
        for (int i = 0; i < w; ++i) {
            const uint32_t x = uint32_t(dx + i) & 1023;
            uint16_t* dst = &s.vram[dst_y * SW_VRAM_W + x];
            if (s.mask_check_bit && (*dst & 0x8000)) continue;
            const uint16_t set = s.mask_set_bit ? 0x8000 : 0;
            *dst = uint16_t(line[i] | set);
            if (shadow)
                for (int32_t j = 0; j < k; ++j)
                    for (int32_t c = 0; c < k; ++c)
                        s.hr[(dst_y * k + j) * uint32_t(s.hr_w) + x * k + c] =
                            uint16_t(shadow[(size_t(j) * w + i) * k + c] | set);
        }
        mark_row(dst_y);
    }
    std::free(shadow);
}

void sw_vram_write(int x, int y, uint16_t value) {
    if (!g_sw.vram) return;
    *vram_at(x, y) = value;
    mark_row(uint32_t(y) & 511);
    shadow_block_fill(uint32_t(x) & 1023, uint32_t(y) & 511, value);
}

uint16_t sw_vram_read(int x, int y) { return g_sw.vram ? *vram_at(x, y) : 0; }

// Transfers store the values as given: the GPU core applies the mask rules to CPU data itself.
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    SwState& s = g_sw;
    if (!s.vram || !src || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == SW_VRAM_W && h == SW_VRAM_H) {
        std::memcpy(s.vram, src, size_t(SW_VRAM_W) * SW_VRAM_H * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (s.hr)
            for (uint32_t row = 0; row < uint32_t(SW_VRAM_H); ++row)
                for (uint32_t col = 0; col < uint32_t(SW_VRAM_W); ++col)
                    shadow_block_fill(col, row, s.vram[row * SW_VRAM_W + col]);
        return;
    }
    x &= 1023;
    y &= 511;
    if (!s.hr && x + w <= SW_VRAM_W && y + h <= SW_VRAM_H) {
        for (int row = 0; row < h; ++row)
            std::memcpy(&s.vram[uint32_t(y + row) * SW_VRAM_W + uint32_t(x)], src + size_t(row) * size_t(w),
                        size_t(w) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x, uint32_t(y), w, h);
        return;
    }
    for (int row = 0; row < h; ++row) {
        const uint32_t vy = uint32_t(y + row) & 511;
        for (int col = 0; col < w; ++col) {
            const uint32_t vx = uint32_t(x + col) & 1023;
            const uint16_t value = *src++;
            s.vram[vy * SW_VRAM_W + vx] = value;
            shadow_block_fill(vx, vy, value);
        }
        mark_row(vy);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!g_sw.vram || !dst || w <= 0 || h <= 0) return;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) *dst++ = *vram_at(x + col, y + row);
}

int sw_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    if (!g_sw.vram || !dst || w <= 0 || h <= 0) return 0;
    for (int row = 0; row < h; ++row) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * stride_bytes);
        for (int col = 0; col < w; ++col) out[col] = sw_argb(*vram_at(x + col, y + row));
    }
    return w * h;
}

int sw_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    const SwState& s = g_sw;
    if (!s.hr || s.scale <= 1) return sw_render_display(dst, stride_bytes, x, y, w, h);
    if (!dst || w <= 0 || h <= 0) return 0;
    const int64_t k = s.scale;
    const int64_t rows = k * h, cols = k * w;
    for (int64_t row = 0; row < rows; ++row) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * stride_bytes);
        const uint16_t* line = &s.hr[((k * y + row) % s.hr_h + s.hr_h) % s.hr_h * s.hr_w];
        for (int64_t col = 0; col < cols; ++col) out[col] = sw_argb(line[((k * x + col) % s.hr_w + s.hr_w) % s.hr_w]);
    }
    return int(rows * cols);
}

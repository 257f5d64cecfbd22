// Vulkan CPU uploads: CPU-side VRAM writes (single-pixel stores, CPU-to-VRAM transfers, fills)
// land in CPU VRAM through the software renderer and are queued as coalesced upload rectangles;
// the next GPU operation that touches the images flushes them: one 16-bit staging buffer copied
// into the raw VRAM image, one RGBA staging buffer copied into the upload staging image and blitted
// into the scaled target in two passes (mask bit clear, then set) so that the stencil mirrors the
// mask bit. While a 24-bit display shows a movie, frame-sized transfers into the scan-out area are
// not uploaded at all.
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "renderers/gpu_vk_renderer.h"
#include "renderers/vk_internal.h"

HwUploadList s_up = {{}, 0, VK_UP_RECTS};
HwDirtyRect s_pack_dirty = {};
int s_gpu_dirty = 0;
HwDepth24 s_d24 = {};

/* ------------------------------------------------------------------------ rectangle list */

// A full list is sent while the backend can reach the GPU; otherwise the model collapses it.
static void (*list_flusher(void))(void) { return s_ready ? flush_cpu_upload : nullptr; }

void up_add(int x0, int y0, int x1, int y1) { hw_up_add(&s_up, HwRect{x0, y0, x1, y1}, list_flusher()); }

void up_add_transfer(int x, int y, int w, int h) { hw_up_add_transfer(&s_up, x, y, w, h, list_flusher()); }

/* ------------------------------------------------------------------------ flush */

static uint32_t rounded_pixels(const HwRect& r) {
    const uint32_t n = uint32_t(r.x1 - r.x0 + 1) * uint32_t(r.y1 - r.y0 + 1);
    return (n + 1) & ~1u;
}

static void stage_rects(const HwRect* rects, int n, uint16_t* raw, uint8_t* rgba, VkBufferImageCopy* raw_regions,
                        VkBufferImageCopy* rgba_regions) {
    uint64_t p = 0;
    for (int i = 0; i < n; i++) {
        const HwRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint16_t* out16 = raw + p;
        uint8_t* out32 = rgba + p * 4;
        for (int row = 0; row < h; row++) {
            const uint16_t* src = s_vram + size_t(r.y0 + row) * VK_VRAM_W + size_t(r.x0);
            std::memcpy(out16 + size_t(row) * size_t(w), src, size_t(w) * 2);
            uint8_t* px = out32 + size_t(row) * size_t(w) * 4;
            for (int x = 0; x < w; x++, px += 4) {
                const uint16_t v = src[x];
                px[0] = uint8_t((v & 31) << 3);
                px[1] = uint8_t(((v >> 5) & 31) << 3);
                px[2] = uint8_t(((v >> 10) & 31) << 3);
                px[3] = (v & 0x8000) ? 255 : 0;
            }
        }
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {r.x0, r.y0, 0};
        region.imageExtent = {uint32_t(w), uint32_t(h), 1};
        region.bufferOffset = p * 2;
        raw_regions[i] = region;
        region.bufferOffset = p * 4;
        rgba_regions[i] = region;
        p += rounded_pixels(r);
    }
}

// The blit of the upload staging image into the scaled target, rectangle by rectangle.
static void blit_rects(const HwRect* rects, int n) {
    VkDescriptorSet set = vk_blit_set(s_up_view);
    VkCommandBuffer cb = vk_work_cb();
    VkPipeline pipe = get_pipeline(VK_KIND_BLIT, 0, VK_STENCIL_REPLACE, 0);
    if (!cb || !pipe) return;
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk_pass_barriers(cb, s_vram_img, s_ds_img);
    const uint32_t tw = uint32_t(VK_VRAM_W * s_scale), th = uint32_t(VK_VRAM_H * s_scale);
    vk_begin_pass(cb, s_fbo, tw, th);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    for (int i = 0; i < n; i++) {
        const HwRect& r = rects[i];
        const VkRect2D scissor{{r.x0 * s_scale, r.y0 * s_scale},
                               {uint32_t((r.x1 - r.x0 + 1) * s_scale), uint32_t((r.y1 - r.y0 + 1) * s_scale)}};
        p_vkCmdSetScissor(cb, 0, 1, &scissor);
        VkBlitPush push{};
        push.shift = 0.5f / float(s_scale) - 1.0f / 64.0f;
        push.src_div = s_scale;
        push.rect[0] = r.x0;
        push.rect[1] = r.y0;
        push.rect[2] = r.x1 + 1;
        push.rect[3] = r.y1 + 1;
        for (int pass = 1; pass <= 2; pass++) {
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(pass - 1));
            push.stp_pass = pass;
            p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof push, &push);
            p_vkCmdDraw(cb, 6, 1, 0, 0);
        }
        s_perf_cur.blit++;
    }
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

void flush_cpu_upload(void) {
    if (s_up.count == 0 || !s_ready || !s_vram) return;
    HwRect rects[VK_UP_RECTS];
    const int n = s_up.count;
    std::memcpy(rects, s_up.rects, sizeof(HwRect) * size_t(n));
    s_up.count = 0;
    vk_flush_batches();
    s_perf_cur.upload++;

    uint64_t pixels = 0;
    for (int i = 0; i < n; i++) pixels += rounded_pixels(rects[i]);
    VkBuffer b16, b32;
    VkDeviceMemory m16, m32;
    void* map16;
    void* map32;
    if (!make_staging(pixels * 2, &b16, &m16, &map16)) return;
    if (!make_staging(pixels * 4, &b32, &m32, &map32)) {
        staging_release_later(b16, m16);
        return;
    }
    VkBufferImageCopy raw_regions[VK_UP_RECTS], rgba_regions[VK_UP_RECTS];
    stage_rects(rects, n, static_cast<uint16_t*>(map16), static_cast<uint8_t*>(map32), raw_regions, rgba_regions);

    if (VkCommandBuffer cb = vk_work_cb()) {
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        p_vkCmdCopyBufferToImage(cb, b16, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), raw_regions);
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        p_vkCmdCopyBufferToImage(cb, b32, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), rgba_regions);
        s_work_pending = 1;
    }
    staging_release_later(b16, m16);
    staging_release_later(b32, m32);
    blit_rects(rects, n);
}

/* ------------------------------------------------------------------------ 24-bit display policy */

void depth24_mark_scanout_band(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    hw_dirty_grow(&s_d24.band, hw_d24_scanout_area(&info));
}

// Either transition sends what was queued before it (no readback here): those writes are real
// CPU VRAM contents, not skipped movie data. Leaving also resets the GPU core's upload span. The
// skip then follows the display.
static void depth24_transitions(void) {
    const int d24 = gpu_display_is_depth24();
    const int change = hw_d24_transition(&s_d24, d24);
    if (change != HW_D24_STEADY) flush_cpu_upload();
    if (change == HW_D24_LEAVING) gpu_depth24_upload_span_reset();
    s_d24.skip_up = d24 ? 1 : 0;
}

/* ------------------------------------------------------------------------ slots */

void vkb_vram_write(int x, int y, uint16_t pixel) {
    sw_vram_write(x, y, pixel);
    if (!s_ctx_ok) return;
    depth24_transitions();
    up_add(x & (VK_VRAM_W - 1), y & (VK_VRAM_H - 1), x & (VK_VRAM_W - 1), y & (VK_VRAM_H - 1));
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    sw_vram_transfer_in(x, y, w, h, src);
    if (!s_ctx_ok) return;
    depth24_transitions();
    if (w <= 0 || h <= 0) return;
    if (s_d24.skip_up) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        if (hw_d24_is_movie_transfer(x, y, w, h, &info) && !(w >= VK_VRAM_W && h >= VK_VRAM_H)) return;
    }
    up_add_transfer(x, y, w, h);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    if (!s_ctx_ok) return;
    up_add_transfer(x, y, w, h);
}

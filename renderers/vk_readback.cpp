// Vulkan readback, pack and restaging: keeps CPU VRAM and the GPU images together in both
// directions. The pack pass rewrites raw 16-bit VRAM from the scaled target (on the GPU); the
// readback repacks all of VRAM and copies it into CPU VRAM before the CPU side reads VRAM, at most
// once per run of reads between GPU operations (the GPU-dirty flag); the restage pushes all of CPU
// VRAM back onto the GPU after a savestate or rollback load replaced it.
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "net/psx_netplay.h"
#include "renderers/gpu_vk_renderer.h"
#include "renderers/vk_internal.h"

void depth24_mark_scanout_band(void);

void pack_flush(void) {
    if (!s_pack_dirty.valid || !s_ready) return;
    const HwRect r = s_pack_dirty.r;
    s_pack_dirty.valid = 0;
    s_perf_cur.pack++;
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) return;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const VkPackPush push{s_scale, r.x0, r.y0};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
    p_vkCmdDispatch(cb, uint32_t((r.x1 - r.x0 + 8) / 8), uint32_t((r.y1 - r.y0 + 8) / 8), 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

// CPU VRAM brought up to date with what the GPU drew, when it is behind.
static void readback_if_needed(void) {
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    if (psx_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    flush_cpu_upload();
    vk_flush_batches();
    hw_dirty_grow(&s_pack_dirty, HwRect{0, 0, VK_VRAM_W - 1, VK_VRAM_H - 1});
    pack_flush();
    const uint64_t bytes = uint64_t(VK_VRAM_W) * VK_VRAM_H * 2;
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    if (!make_staging(bytes, &buffer, &memory, &mapped)) return;
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) {
        staging_release(buffer, memory);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {VK_VRAM_W, VK_VRAM_H, 1};
    p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    s_work_pending = 1;
    vk_gpu_sync_internal();
    std::memcpy(s_vram, mapped, bytes);
    staging_release(buffer, memory);
    s_gpu_dirty = 0;
}

void vk_renderer_sync_cpu(void) {
    if (s_ctx_ok) readback_if_needed();
}

int vkb_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    readback_if_needed();
    return sw_render_display(dst, stride_bytes, x, y, w, h);
}

// The displayed area read from the scaled VRAM image, scale x scale pixels for each VRAM pixel
// into rows of stride_bytes. 0 when there is no scaled picture of it to give (an area that wraps
// VRAM's edge, rows too short for it): the caller then takes the 1x readout and says so.
int vkb_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    const int s = s_scale;
    if (!s_ready || s <= 1) {
        readback_if_needed();
        return sw_render_display_hires(dst, stride_bytes, x, y, w, h);
    }
    if (!dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > VK_VRAM_W || y + h > VK_VRAM_H ||
        stride_bytes / 4 < w * s)
        return 0;
    flush_cpu_upload();
    vk_flush_batches();
    const int W = w * s, H = h * s;
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    if (!make_staging(uint64_t(W) * uint64_t(H) * 4, &buffer, &memory, &mapped)) return 0;
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) {
        staging_release(buffer, memory);
        return 0;
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x * s, y * s, 0};
    region.imageExtent = {uint32_t(W), uint32_t(H), 1};
    p_vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    s_work_pending = 1;
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(mapped);
    for (int row = 0; row < H; row++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * size_t(stride_bytes));
        const uint8_t* px = src + size_t(row) * size_t(W) * 4;
        for (int col = 0; col < W; col++, px += 4) out[col] = hw_argb_from_rgba8(px);
    }
    staging_release(buffer, memory);
    return W * H;
}

uint16_t vkb_vram_read(int x, int y) {
    readback_if_needed();
    return s_vram ? s_vram[size_t(y & (VK_VRAM_H - 1)) * VK_VRAM_W + size_t(x & (VK_VRAM_W - 1))] : 0;
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (w <= 0 || h <= 0) return;
    readback_if_needed();
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++)
            dst[size_t(i) * size_t(w) + size_t(j)] =
                s_vram ? s_vram[size_t((y + i) & (VK_VRAM_H - 1)) * VK_VRAM_W + size_t((x + j) & (VK_VRAM_W - 1))] : 0;
}

void vk_renderer_restage_vram_after_savestate(void) {
    if (!s_ctx_ok || !s_vram) return;
    s_up.count = 0;
    s_d24 = HwDepth24{};
    up_add(0, 0, VK_VRAM_W - 1, VK_VRAM_H - 1);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        s_d24.skip_up = 1;
        depth24_mark_scanout_band();
    }
}

// Vulkan wide surfaces (native-wide widescreen): up to four surfaces, one per framebuffer base x,
// each (wide width x s) by 512s with its own mask-bit stencil. While one is current, every flushed
// batch is drawn a second time into it, moved by the surface's x offset (surface x = VRAM x - base
// + wide offset); a flat rectangle that covers the whole native centre is widened to the full
// surface width instead. Surfaces appear lazily and go when the width changes or at shutdown.
#include <cstring>

#include "renderers/gpu_vk_renderer.h"
#include "renderers/vk_internal.h"

// Manages a small table of off-screen colour and stencil surfaces whose arrays share one slot
// index; a base of -1 marks a free slot. vkb_wide_configure sets the size, vkb_wide_set_target
// finds or makes the current surface, and wide_pass_begin opens a pass on it for drawing. Clears
// address a surface by base instead, and vkb_render_wide_display copies one back to CPU memory.
// Pending batches are flushed before the size, offset or target changes, since they belong to the
// old state.
enum : int { WIDE_SLOTS = HW_WIDE_SLOTS };

// Width, offset and base are in native pixels and are multiplied by s_scale where used. s_wide_cur
// is a slot index, -1 while no surface is current.
static int s_wide_w = 0, s_wide_offset = 0, s_wide_cur = -1, s_wide_cur_base = 0;
static VkImage s_wide_img[WIDE_SLOTS] = {};
static VkDeviceMemory s_wide_mem[WIDE_SLOTS] = {};
static VkImageView s_wide_view[WIDE_SLOTS] = {};
static VkImageLayout s_wide_layout[WIDE_SLOTS] = {};
static VkImage s_wide_ds_img[WIDE_SLOTS] = {};
static VkDeviceMemory s_wide_ds_mem[WIDE_SLOTS] = {};
static VkImageView s_wide_ds_view[WIDE_SLOTS] = {};
static VkFramebuffer s_wide_fb[WIDE_SLOTS] = {};
// Needs one -1 per slot: with more slots, the missing entries would be 0 and pass for surfaces of
// base 0.
static int s_wide_base[WIDE_SLOTS] = {-1, -1, -1, -1};

VkFramebuffer vk_make_framebuffer(VkImageView colour, VkImageView stencil, uint32_t width, uint32_t height);
void vk_draw_area_rows(int* top, int* height);
void vk_flat_begin(void);
void vk_append_flat_rect(float x, float y, float w, float h, uint16_t colour);
int vk_flat_quad_apart(float x, float y, float w, float h, uint16_t colour);
int vk_flat_blend(void);
void vk_flat_stencil(int* mode, uint32_t* reference);
extern int s_geo_mirror_suppress;

int vk_wide_current(void) { return s_wide_cur >= 0; }

int vk_wide_width(void) { return s_wide_w; }
int vk_wide_offset(void) { return s_wide_offset; }

// Slot of the surface made for base, -1 when none exists.
int vk_wide_slot_of(int base) { return hw_wide_slot_find(s_wide_base, base); }

// Hands out the address of the tracked layout, so that a caller's layout change is recorded here.
// The slot is not checked and must be a valid index.
VkImage vk_wide_image(int slot, VkImageLayout** tracked) {
    *tracked = &s_wide_layout[slot];
    return s_wide_img[slot];
}

// Destroys a slot's objects (null-safe); the slot is free afterwards.
static void free_slot(int i) {
    // Without a device no destroy call can be made, and only the bookkeeping below is reset.
    if (s_dev) {
        VK_DESTROY(vkDestroyFramebuffer, s_wide_fb[i]);
        VK_DESTROY(vkDestroyImageView, s_wide_view[i]);
        VK_DESTROY(vkDestroyImage, s_wide_img[i]);
        VK_DESTROY(vkFreeMemory, s_wide_mem[i]);
        VK_DESTROY(vkDestroyImageView, s_wide_ds_view[i]);
        VK_DESTROY(vkDestroyImage, s_wide_ds_img[i]);
        VK_DESTROY(vkFreeMemory, s_wide_ds_mem[i]);
    }
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    s_wide_base[i] = -1;
}

// Leaves the width and offset alone while a device exists, so surfaces can be made again on demand
// at the same size.
void wide_free_all(void) {
    bool any = false;
    for (int i = 0; i < WIDE_SLOTS; i++) any = any || s_wide_base[i] >= 0;
    // The recorded work that draws into the surfaces completes before they go.
    if (any && s_dev) vk_gpu_sync_internal();
    for (int i = 0; i < WIDE_SLOTS; i++) free_slot(i);
    s_wide_cur = -1;
    if (!s_dev) s_wide_w = s_wide_offset = 0;
}

// Returns the slot for base, making the surface if needed, or -1 when wide mode is off, every slot
// is taken or creation fails. No existing surface is evicted to make room.
static int wide_surf_for(int base) {
    if (s_wide_w <= 0 || !s_ready) return -1;
    const int found = vk_wide_slot_of(base);
    if (found >= 0) return found;
    const int slot = hw_wide_slot_free(s_wide_base);
    if (slot < 0) return -1;
    const uint32_t w = uint32_t(s_wide_w * s_scale), h = uint32_t(VK_VRAM_H * s_scale);
    // Evaluation stops at the first failure, and free_slot then removes whatever the earlier steps
    // made.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[slot], &s_wide_mem[slot], &s_wide_view[slot]) ||
        !make_image(s_ds_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[slot],
                    &s_wide_ds_mem[slot], &s_wide_ds_view[slot]) ||
        !(s_wide_fb[slot] = vk_make_framebuffer(s_wide_view[slot], s_wide_ds_view[slot], w, h))) {
        free_slot(slot);  // nothing half-made stays in a slot
        return -1;
    }
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) {
        free_slot(slot);
        return -1;
    }
    s_wide_layout[slot] = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass loads old contents, so colour and stencil are cleared before the first pass
    // on the surface.
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk_clear_stencil_image(cb, s_wide_ds_img[slot]);
    s_work_pending = 1;
    // Set last, so that a lookup by base can only find a complete surface.
    s_wide_base[slot] = base;
    return slot;
}

// A width of 0 or less turns wide mode off. Repeating the current values does nothing.
void vkb_wide_configure(int width, int offset) {
    if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
    vk_flush_batches();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = s_wide_offset = 0;
        return;
    }
    // Only the width fixes the image size. A new offset just moves later drawing, so the surfaces
    // are kept.
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

// Asking for the current base again costs no flush. If no surface could be made, s_wide_cur stays
// -1 and the next call tries again.
void vkb_wide_set_target(int base) {
    if (!s_ready) {
        s_wide_cur = -1;
        return;
    }
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base) {
        // Flushed while the old slot is still current, so those batches reach the surface they
        // were meant for.
        vk_flush_batches();
        s_wide_cur = wide_surf_for(base);
    }
    s_wide_cur_base = base;
}

void vkb_wide_disable_target(void) {
    if (s_wide_cur < 0) return;
    vk_flush_batches();
    s_wide_cur = -1;
}

// Barriers and the render pass on a surface over its whole size, with the viewport set.
static void begin_surface_pass(VkCommandBuffer cb, int slot) {
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk_pass_barriers(cb, s_wide_img[slot], s_wide_ds_img[slot]);
    const uint32_t w = uint32_t(s_wide_w * s_scale), h = uint32_t(VK_VRAM_H * s_scale);
    vk_begin_pass(cb, s_wide_fb[slot], w, h);
}

// Needs a current surface and leaves the pass open for the caller to end. The x offset turns VRAM
// x into surface x: with base 320 and wide offset 54 it is -266, so x 320 lands at 54.
void wide_pass_begin(VkCommandBuffer cb, float* xoff, float* xhalf) {
    s_perf_cur.wide++;
    begin_surface_pass(cb, s_wide_cur);
    int top = 0, height = 0;
    vk_draw_area_rows(&top, &height);
    // Only the rows of the draw area limit drawing; its left and right edges do not apply, which
    // lets pixels reach the margins.
    const VkRect2D scissor{{0, top}, {uint32_t(s_wide_w * s_scale), uint32_t(height)}};
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
    *xoff = float(s_wide_offset - s_wide_cur_base);
    *xhalf = float(s_wide_w) / 2.0f;
}

// Returns 0 when the rectangle does not qualify and nothing was drawn, 1 when it has been dealt
// with. With width 428 and offset 54 the centre is 320 wide, so at base 0 a fill from x 0 with w
// 320 qualifies and w 319 does not.
int vk_wide_full_width_fill(int x, int y, int w, int h, uint16_t colour) {
    const int centre = s_wide_w - 2 * s_wide_offset;
    if (s_wide_cur < 0 || centre <= 0 || x > s_wide_cur_base || x + w < s_wide_cur_base + centre) return 0;
    // Earlier batches go first, to keep the drawing order.
    vk_flush_batches();
    vk_flat_begin();
    vk_append_flat_rect(float(x), float(y), float(w), float(h), colour);
    // The native rectangle goes to VRAM only; the widened quad below takes its place in the
    // surface.
    s_geo_mirror_suppress = 1;
    flush_geometry();
    // The VRAM part is already drawn by now, so this and the later early exits return 1.
    if (s_wide_cur < 0 || !s_ready) return 1;
    const int first = vk_flat_quad_apart(0.0f, float(y), float(s_wide_w), float(h), colour);
    VkCommandBuffer cb = first >= 0 ? vk_work_cb() : VK_NULL_HANDLE;
    int mode = 0;
    uint32_t reference = 0;
    vk_flat_stencil(&mode, &reference);
    VkPipeline pipe = get_pipeline(VK_KIND_FLAT, vk_flat_blend(), mode, 0);
    if (!cb || !pipe) return 1;
    // Both outputs are ignored: the quad is already in surface coordinates, so the push constants
    // below use an x offset of 0.
    float xoff = 0, xhalf = 512;
    wide_pass_begin(cb, &xoff, &xhalf);
    // Replaces the draw-area scissor that wide_pass_begin has just set.
    const VkRect2D whole{{0, 0}, {uint32_t(s_wide_w * s_scale), uint32_t(VK_VRAM_H * s_scale)}};
    p_vkCmdSetScissor(cb, 0, 1, &whole);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
    // The first value is half a scaled pixel in native units less 1/64; at scale 2 that is 0.25 -
    // 0.015625 = 0.234375.
    const VkFlatPush push{0.5f / float(s_scale) - 1.0f / 64.0f, 0.0f, float(s_wide_w) / 2.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
    p_vkCmdDraw(cb, 6, 1, uint32_t(first), 0);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
    return 1;
}

// Clears full-width rows, or with margins only the side strips: bit 1 of sides is the left one,
// bit 2 the right. Without margins, sides is ignored. The surface is created if base has none yet.
static void wide_clear_rects(int base, int y, int h, uint16_t colour, int sides, bool margins) {
    if (!s_ready || s_wide_w <= 0 || (margins && s_wide_offset <= 0)) return;
    vk_flush_batches();
    const int slot = wide_surf_for(base);
    if (slot < 0) return;
    s_perf_cur.wclr++;
    const int full_h = VK_VRAM_H * s_scale;
    // Rows are clamped to the surface: at scale 2, y 500 with h 20 gives 1000 to 1024 instead of
    // 1040.
    const int r0 = y * s_scale > 0 ? y * s_scale : 0;
    const int r1 = (y + h) * s_scale < full_h ? (y + h) * s_scale : full_h;
    if (r1 <= r0) return;
    const int m = s_wide_offset * s_scale, W = s_wide_w * s_scale;
    // The two strips would meet or overlap, leaving no centre, so nothing is cleared.
    if (margins && 2 * m >= W) return;
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) return;
    begin_surface_pass(cb, slot);
    // Colour and stencil are cleared together so that the stencil keeps matching bit 15: 0x801F
    // gives full red, alpha 1 and stencil 1.
    VkClearAttachment att[2]{};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    att[0].clearValue.color.float32[0] = float(colour & 31) / 31.0f;
    att[0].clearValue.color.float32[1] = float((colour >> 5) & 31) / 31.0f;
    att[0].clearValue.color.float32[2] = float((colour >> 10) & 31) / 31.0f;
    att[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    att[1].clearValue.depthStencil.stencil = (colour & 0x8000) ? 1 : 0;
    VkClearRect rects[2]{};
    uint32_t n = 0;
    const uint32_t rows = uint32_t(r1 - r0);
    if (!margins) {
        rects[n++] = {{{0, r0}, {uint32_t(W), rows}}, 0, 1};
    } else {
        // With width 428, offset 54 and scale 2, the left strip covers 0 to 108 and the right one
        // 748 to 856.
        if (sides & 1) rects[n++] = {{{0, r0}, {uint32_t(m), rows}}, 0, 1};
        if (sides & 2) rects[n++] = {{{W - m, r0}, {uint32_t(m), rows}}, 0, 1};
    }
    // Vulkan does not accept a clear with no rectangles, which sides 0 would produce.
    if (n > 0) p_vkCmdClearAttachments(cb, 2, att, n, rects);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

void vkb_wide_clear(int base, int y, int h, uint16_t colour) { wide_clear_rects(base, y, h, colour, 0, false); }

void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    wide_clear_rects(base, y, h, colour, sides, true);
}

// Returns the number of pixels written, or 0 if there is nothing to show; it never creates a
// surface. dst must hold every scaled row at stride_bytes apart.
int vkb_render_wide_display(uint32_t* dst, int stride_bytes, int base, int y, int h) {
    if (!s_ready || s_wide_w <= 0) return 0;
    const int slot = vk_wide_slot_of(base);
    if (slot < 0) return 0;
    flush_cpu_upload();
    // Still needed after the upload flush, which returns before flushing batches when its list is
    // empty.
    vk_flush_batches();
    const int r0 = y * s_scale > 0 ? y * s_scale : 0;
    int n = h * s_scale;
    if (n > VK_VRAM_H * s_scale - r0) n = VK_VRAM_H * s_scale - r0;
    if (n <= 0) return 0;
    const int W = s_wide_w * s_scale;
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    if (!make_staging(uint64_t(n) * uint64_t(W) * 4, &buffer, &memory, &mapped)) return 0;
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) {
        // No recorded command uses the buffer yet, so it can be released at once.
        staging_release(buffer, memory);
        return 0;
    }
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {0, r0, 0};
    region.imageExtent = {uint32_t(W), uint32_t(n), 1};
    p_vkCmdCopyImageToBuffer(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    s_work_pending = 1;
    // The copy must have finished on the GPU before the mapped memory is read; it also makes the
    // release at the end possible.
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(mapped);
    for (int row = 0; row < n; row++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * size_t(stride_bytes));
        const uint8_t* px = src + size_t(row) * size_t(W) * 4;
        // Turns R, G, B, A bytes into 0xFFRRGGBB: 248, 0, 0 becomes 0xFFF80000. The stored alpha,
        // which carries the mask bit, is replaced by 255.
        for (int x = 0; x < W; x++, px += 4)
            out[x] = 0xFF000000u | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | uint32_t(px[2]);
    }
    staging_release(buffer, memory);
    return W * n;
}

// Vulkan presentation: puts one frame per host frame on the window through the swapchain, straight
// from the scaled VRAM target, from a wide surface, from a 32-bit frame the CPU read out, or black.
// Every present is transfer work only (clear, blit, buffer-to-image copy) recorded into the frame
// slot's own command buffer; at most two presents are in flight. An out-of-date swapchain is
// re-created at the next acquire and that frame is dropped. Each finished present closes one record
// of per-frame counters into a ring of 256 that vk_perf_json reports.
#include <cstdio>
#include <cstring>

#include "base/latency_ring.h"
#include "base/present_count.h"
#include "renderers/gpu_vk_renderer.h"
#include "renderers/osd_sources.h"
#include "renderers/vk_internal.h"
#include "renderers/vk_sdl.h"

// PERF_RING divides 2^32, so the ring index stays continuous even when the 32-bit record count
// wraps. PERF_JSON_RESERVE is the free space, in bytes, at which vk_perf_json stops adding
// records.
enum : int { PERF_RING = 256, PERF_JSON_RESERVE = 256 };

static VkFrameRecord s_perf_ring[PERF_RING];
// Counts every record closed since the start and is reduced modulo PERF_RING only when indexing,
// so it also tells how many slots hold real data while the ring is still filling.
static uint32_t s_perf_head = 0;
static uint32_t s_present_idx = 0;
static int s_aspect_num = 4, s_aspect_den = 3;
// The swapchain no longer matches the window: the driver said suboptimal or out of date at an
// acquire or a present. Drivers that copy the image into the window unscaled (Mesa's X11 path)
// answer a resize with suboptimal only, so a kept swapchain would show a cropped picture.
static int s_sc_stale = 0;

static VkImage s_cpres_img = VK_NULL_HANDLE;
static VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
static VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
static VkBuffer s_cpres_buf = VK_NULL_HANDLE;
static VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
static void* s_cpres_map = nullptr;
// Both sizes become non-zero only after the staging buffer and the image exist, so 0 x 0 means
// there is nothing to reuse and forces the next CPU frame to allocate.
static int s_cpres_w = 0, s_cpres_h = 0;

// Overlay staging buffer: grows only (its capacity in bytes, 0 when there is none).
static VkBuffer s_osd_buf = VK_NULL_HANDLE;
static VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
static void* s_osd_map = nullptr;
static uint64_t s_osd_cap = 0;

// collect_overlays adds at most one entry for each of its four sources and does no bounds check,
// so another source needs a larger value here.
enum : int { MAX_OVERLAYS = 4 };

int vk_wide_width(void);
int vk_wide_offset(void);
// A negative result means that no wide surface serves this base; vk_renderer_present_wide then
// declines the frame.
int vk_wide_slot_of(int base);
VkImage vk_wide_image(int slot, VkImageLayout** tracked);

// Only stores the request; the current swapchain is left as it is.
void vk_renderer_set_present_mode(int mode) { s_present_mode_req = mode; }

// Used by VRAM presents whose fit_43 is 0. If either number is not positive the pair falls back to
// 4:3, which also keeps the divisors in vk_fit_frame above zero.
void vk_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

/* ------------------------------------------------------------------------ frame records */

static void close_record(void) {
    // The counters gather in s_perf_cur until a present finishes, and the reset below opens the
    // next record. A dropped frame closes none, so its work and acquire time are added to the next
    // frame that gets through.
    s_perf_cur.f = s_present_idx++;
    s_perf_cur.qpc = SDL_GetPerformanceCounter();
    s_perf_ring[s_perf_head % PERF_RING] = s_perf_cur;
    s_perf_head++;
    s_perf_cur = VkFrameRecord{};
}

// Writes the newest n records, oldest first, as a JSON array and returns its length without the
// terminator. A negative n gives an empty array, and n is capped by the records closed and by the
// ring size.
int vk_perf_json(char* buffer, int size, int n) {
    if (!buffer || size <= 0) return 0;
    uint32_t count = n < 0 ? 0 : uint32_t(n);
    if (count > s_perf_head) count = s_perf_head;
    if (count > PERF_RING) count = PERF_RING;
    int len = std::snprintf(buffer, size_t(size), "[");
    for (uint32_t i = 0; i < count && len < size - 1; i++) {
        // With 300 records closed and count 256, the first index is (300 - 256) % 256 = 44, the
        // oldest surviving record; the walk then wraps past 255 and ends at 43.
        const VkFrameRecord& r = s_perf_ring[(s_perf_head - count + i) % PERF_RING];
        len += std::snprintf(buffer + len, size_t(size - len),
                             "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
                             "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,"
                             "\"upload\":%u,\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
                             i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us,
                             r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy,
                             r.geo, r.tex, r.wide, r.wclr);
        // snprintf returns the length it wanted to write, which can exceed the space left. Without
        // this clamp the next size - len could turn negative and become a huge size_t.
        if (len >= size - 1) len = size - 1;
        // Records go out oldest first, so a buffer that fills up loses the newest ones.
        if (len >= size - PERF_JSON_RESERVE) break;
    }
    if (len < size - 1) len += std::snprintf(buffer + len, size_t(size - len), "]");
    if (len >= size) len = size - 1;
    return len;
}

/* ------------------------------------------------------------------------ geometry */

// The largest num:den rectangle centred in a W x H window (divisions truncate).
VkRect2D vk_fit_frame(int W, int H, int num, int den) {
    // m is the height the picture needs at full window width. For 4:3 in 1920 x 1080 it is 1440,
    // too tall, so the width becomes 4 * 1080 / 3 = 1440 with 240 black columns on each side. In
    // 600 x 800 it is 450, which fits, with 175 rows above. The products are 64-bit to avoid
    // overflow.
    const int m = int(int64_t(den) * W / num);
    if (H < m) {
        const int o = int(int64_t(num) * H / den);
        return {{(W - o) / 2, 0}, {uint32_t(o), uint32_t(H)}};
    }
    return {{0, (H - m) / 2}, {uint32_t(W), uint32_t(m)}};
}

/* ------------------------------------------------------------------------ acquire and finish */

struct PresentTarget {
    VkImage image;
    VkCommandBuffer cb;
    // The index names the swapchain image the driver handed out, while the slot selects the fence,
    // semaphores and command buffer. The two advance independently and must not be swapped.
    uint32_t index;
    int slot;
};

// On true the slot's command buffer is recording and its fence is unsignalled, so the caller must
// go on to finish_present: only that submit signals the fence again, and without it the next wait
// on this slot would never end. On false the frame is dropped and s_frame_idx stays put.
static bool acquire_present(PresentTarget* t) {
    if (!s_swapchain) {
        // Re-creation failed earlier: try again, and drop this frame either way.
        if (p_vkDeviceWaitIdle(s_dev) == VK_SUCCESS) create_swapchain();
        return false;
    }
    if (s_sc_stale) {
        // Re-made like an out-of-date one; this frame is dropped.
        s_sc_stale = 0;
        // Earlier presents may still be using the swapchain images, so the device has to be idle
        // before they are destroyed.
        vk_ok(p_vkDeviceWaitIdle(s_dev), "vkDeviceWaitIdle");
        destroy_swapchain();
        create_swapchain();
        return false;
    }
    const int slot = int(s_frame_idx & 1);
    // Once this slot's previous submit has finished, its command buffer may be reset and its
    // acquire semaphore used again. The timer starts after this wait, so acquire_us covers the
    // acquire call alone.
    if (!vk_ok(p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX), "vkWaitForFences")) return false;
    const uint64_t started = SDL_GetPerformanceCounter();
    uint32_t index = 0;
    const VkResult r =
        p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[slot], VK_NULL_HANDLE, &index);
    s_perf_cur.acquire_us += vk_elapsed_us(started, SDL_GetPerformanceCounter());
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        vk_ok(p_vkDeviceWaitIdle(s_dev), "vkDeviceWaitIdle");
        destroy_swapchain();
        create_swapchain();
        return false;
    }
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        vk_ok(r, "vkAcquireNextImageKHR");
        return false;
    }
    // A suboptimal acquire still delivers an image and signals the semaphore, so the frame is
    // carried through and the swapchain is re-made at the next acquire.
    if (r == VK_SUBOPTIMAL_KHR) s_sc_stale = 1;  // this frame still presents
    // Reset only now that an image is in hand. Had the early returns above left the fence
    // unsignalled with no submit to follow, the next wait on this slot would block forever.
    vk_ok(p_vkResetFences(s_dev, 1, &s_fence[slot]), "vkResetFences");
    VkCommandBuffer cb = s_cmd[slot];
    vk_ok(p_vkResetCommandBuffer(cb, 0), "vkResetCommandBuffer");
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk_ok(p_vkBeginCommandBuffer(cb, &bi), "vkBeginCommandBuffer(present)");
    *t = PresentTarget{s_sc_images[index], cb, index, slot};
    return true;
}

// The swapchain image ready for transfers; cleared to black unless the picture will cover all of
// it (a frame covering the whole image makes the clear wasted work).
static void open_swapchain_image(const PresentTarget& t, const VkRect2D* frame = nullptr) {
    // The undefined old layout lets the driver discard what the image held, so every pixel must
    // come from the clear below or from the picture.
    vk_image_barrier(t.cb, t.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    // A 4:3 frame in a 640 x 480 window fits as 640 x 480 at 0,0 and skips the clear; in 1920 x
    // 1080 it starts at x 240, so the bars need it. Without a frame the image is always cleared.
    if (frame && frame->offset.x <= 0 && frame->offset.y <= 0 &&
        int64_t(frame->offset.x) + frame->extent.width >= s_sc_extent.width &&
        int64_t(frame->offset.y) + frame->extent.height >= s_sc_extent.height)
        return;
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(t.cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
}

// The pixels are borrowed from the overlay's source and are read only until draw_overlays has
// copied them into the staging buffer.
struct Overlay {
    const uint32_t* pixels;  // blue, green, red, alpha bytes
    int w, h, x, y;
};

// The on-screen images this frame, in drawing order, placed in the W x H swapchain image at their
// own size: the banner at the top-left, the volume bar at the right edge, the rewind panel slid up
// from the bottom, the save-state menu at the centre.
static int collect_overlays(Overlay* out, int W, int H) {
    // Each source is optional and counts only when its callback returns non-zero and supplies
    // pixels, so the result may be 0.
    const OsdSources& osd = renderer_osd_sources();
    int n = 0;
    OsdImage im{};
    constexpr int kMargin = 8;
    if (osd.message && osd.message(&im) && im.pixels) out[n++] = {im.pixels, im.w, im.h, kMargin, kMargin};
    // The bar keeps an 8-pixel margin from the right edge: 40 pixels wide in a 1280-pixel image,
    // it starts at 1232. If it would not fit, it starts at the margin instead and is cut on the
    // right.
    if (osd.volume && osd.volume(&im) && im.pixels)
        out[n++] = {im.pixels, im.w, im.h, im.w + kMargin < W ? W - im.w - kMargin : kMargin,
                    im.h < H ? (H - im.h) / 2 : kMargin};
    float slide = 0;
    if (osd.rewind_bar && osd.rewind_bar(&im, &slide) && im.pixels) {
        // slide is the fraction of the panel that is showing. With H 720, a height of 100 and
        // slide 0.25, 25 rows show and y is 695. At 0 the panel sits just below the image, and
        // draw_overlays cuts it to nothing.
        const int y = H - int(float(im.h) * slide + 0.5f);
        out[n++] = {im.pixels, im.w, im.h, im.w < W ? (W - im.w) / 2 : 0, y > 0 ? y : 0};
    }
    if (osd.savestate_menu && osd.savestate_menu(&im) && im.pixels)
        out[n++] = {im.pixels, im.w, im.h, im.w < W ? (W - im.w) / 2 : 0, im.h < H ? (H - im.h) / 2 : 0};
    return n;
}

// No submitted copy may still be reading the buffer when this runs; draw_overlays waits for the
// queue first.
static void destroy_overlay_buffer(void) {
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
}

// Copies the overlays into the swapchain image (transfer-destination layout), cut at its edges.
// Only B8G8R8A8 swapchains take them: other formats would misread their bytes.
static void draw_overlays(const PresentTarget& t) {
    if (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB) return;
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    Overlay overlays[MAX_OVERLAYS];
    const int n = collect_overlays(overlays, W, H);
    if (n == 0) return;
    uint64_t bytes = 0;
    // Negative sizes count as zero, matching the copy loop, which skips those overlays without
    // advancing its offset. The offsets therefore stay within this total.
    for (int i = 0; i < n; i++) bytes += uint64_t(overlays[i].w > 0 ? overlays[i].w : 0) * uint64_t(overlays[i].h > 0 ? overlays[i].h : 0) * 4;
    if (bytes > s_osd_cap) {
        // The other slot's present may still be copying from the old buffer. This frame has not
        // recorded any use of it yet, so waiting for submitted work is enough.
        vk_ok(p_vkQueueWaitIdle(s_queue), "vkQueueWaitIdle");
        destroy_overlay_buffer();
        if (!make_staging(bytes, &s_osd_buf, &s_osd_mem, &s_osd_map)) {
            // The capacity is already 0 here, so the next frame with overlays tries again; this
            // one is presented without them.
            s_osd_buf = VK_NULL_HANDLE;
            return;
        }
        s_osd_cap = bytes;
    }
    // The other slot's present may still read the buffer: it finishes before the buffer is rewritten.
    vk_ok(p_vkWaitForFences(s_dev, 1, &s_fence[t.slot ^ 1], VK_TRUE, UINT64_MAX), "vkWaitForFences");
    uint64_t offset = 0;
    for (int i = 0; i < n; i++) {
        const Overlay& o = overlays[i];
        if (o.w <= 0 || o.h <= 0 || !o.pixels) continue;
        const uint64_t size = uint64_t(o.w) * uint64_t(o.h) * 4;
        std::memcpy(static_cast<uint8_t*>(s_osd_map) + offset, o.pixels, size_t(size));
        // Only the visible part is drawn: an overlay 100 wide at x 600 in a 640-pixel image gives
        // 40 columns.
        const int w = o.x + o.w > W ? W - o.x : o.w, h = o.y + o.h > H ? H - o.y : o.h;
        if (w > 0 && h > 0) {
            VkBufferImageCopy region{};
            region.bufferOffset = offset;
            // The buffer holds whole rows, so the stride must be the uncut width; using the cut
            // one would skew the picture.
            region.bufferRowLength = uint32_t(o.w);
            region.bufferImageHeight = uint32_t(o.h);
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageOffset = {o.x, o.y, 0};
            region.imageExtent = {uint32_t(w), uint32_t(h), 1};
            p_vkCmdCopyBufferToImage(t.cb, s_osd_buf, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        }
        offset += size;
    }
}

// Ends what acquire_present began: overlays go on top of the picture, then the image changes to
// the present layout and the slot's commands are submitted and presented.
static void finish_present(const PresentTarget& t) {
    latency_ring_mark(2);
    draw_overlays(t);
    const OsdSources& osd = renderer_osd_sources();
    // Runs after draw_overlays has finished with the sources' pixels, but before the frame is
    // submitted.
    if (osd.present_done) osd.present_done();
    vk_image_barrier(t.cb, t.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
    vk_ok(p_vkEndCommandBuffer(t.cb), "vkEndCommandBuffer(present)");
    // The first writes to the swapchain image are transfers, so the transfer stage has to wait
    // until the acquire semaphore says the image is available.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s_sem_acquire[t.slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &t.cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s_sem_render[t.slot];
    // The fence signals when these commands complete; acquire_present waits on it before reusing
    // the slot, and draw_overlays before rewriting the overlay buffer.
    vk_ok(p_vkQueueSubmit(s_queue, 1, &si, s_fence[t.slot]), "vkQueueSubmit(present)");
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_sem_render[t.slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &t.index;
    const uint64_t started = SDL_GetPerformanceCounter();
    const VkResult presented = p_vkQueuePresentKHR(s_queue, &pi);
    // The swapchain is not touched here; acquire_present re-makes it before the next frame.
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) s_sc_stale = 1;
    if (presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) present_count_note();
    s_perf_cur.present_us += vk_elapsed_us(started, SDL_GetPerformanceCounter());
    latency_ring_mark(3);
    // Moving on only here means a dropped frame retries with the same slot.
    s_frame_idx++;
    close_record();
}

// The source must already be in transfer-source layout and the swapchain image in
// transfer-destination layout; no barrier is recorded here.
static void blit_to(const PresentTarget& t, VkImage src, int sx0, int sy0, int sx1, int sy1, const VkRect2D& dst,
                    int linear) {
    VkImageBlit region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.srcOffsets[0] = {sx0, sy0, 0};
    region.srcOffsets[1] = {sx1, sy1, 1};
    region.dstOffsets[0] = {dst.offset.x, dst.offset.y, 0};
    region.dstOffsets[1] = {dst.offset.x + int32_t(dst.extent.width), dst.offset.y + int32_t(dst.extent.height), 1};
    // Vulkan reads reversed offsets as a mirrored blit, so an empty or reversed source is skipped,
    // leaving the target as open_swapchain_image prepared it.
    if (sx1 <= sx0 || sy1 <= sy0 || dst.extent.width == 0 || dst.extent.height == 0) return;
    p_vkCmdBlitImage(t.cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                     &region, linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Presents that show VRAM or a wide surface pass true so that pending CPU writes reach the GPU
// first. Blank and CPU frames take nothing from VRAM and pass false.
static void sync_for_present(bool with_uploads) {
    if (with_uploads) flush_cpu_upload();
    vk_flush_batches();
    vk_gpu_sync_internal();
}

/* ------------------------------------------------------------------------ presents */

// The last picture's source, so that a pause can show it again under its overlays.
enum LastPresentKind { LAST_NONE, LAST_VRAM, LAST_WIDE, LAST_CPU };
// For LAST_CPU the pixels themselves remain in the staging buffer, and w and h tell whether it
// still matches. LAST_WIDE keeps the base in x and leaves w at 0, since the surface supplies its
// own width.
static struct {
    LastPresentKind kind;
    int x, y, w, h, linear, fit_43;
} s_last;

static void present_cpu_staged(int w, int h, int linear);

// Returns 0 only when there is no context; 1 means the frame was handled, even if it was dropped.
// The source is noted before the acquire, so a dropped picture can still be shown by
// vk_renderer_present_hold_last.
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int fit_43) {
    if (!s_ctx_ok) return 0;
    s_last = {LAST_VRAM, x, y, w, h, linear, fit_43};
    sync_for_present(true);
    PresentTarget t;
    if (!acquire_present(&t)) return 1;
    // The display rectangle never reads past VRAM's right or bottom edge.
    if (x + w > VK_VRAM_W) w = VK_VRAM_W - x;
    if (y + h > VK_VRAM_H) h = VK_VRAM_H - y;
    const VkRect2D frame = fit_43 ? vk_fit_frame(int(s_sc_extent.width), int(s_sc_extent.height), 4, 3)
                                  : vk_fit_frame(int(s_sc_extent.width), int(s_sc_extent.height), s_aspect_num,
                                                 s_aspect_den);
    // If the clamping left no area, blit_to will draw nothing, so the frame is withheld to force
    // the clear.
    open_swapchain_image(t, w > 0 && h > 0 && x >= 0 && y >= 0 ? &frame : nullptr);
    const int s = s_scale;
    // VRAM coordinates become texels of the scaled target: 320 x 240 at scale 4 reads 1280 x 960.
    blit_to(t, s_vram_img, x * s, y * s, (x + w) * s, (y + h) * s, frame, linear);
    finish_present(t);
    return 1;
}

void vk_renderer_present_blank(void) {
    if (!s_ctx_ok) return;
    // A hold after this stays black instead of bringing back an older picture.
    s_last.kind = LAST_NONE;
    sync_for_present(false);
    PresentTarget t;
    if (!acquire_present(&t)) return;
    open_swapchain_image(t);
    finish_present(t);
}

// Each handle is tested on its own, so this also cleans up when only one of the two allocations
// succeeded. The GPU must have finished with them, and the layout returns to undefined because a
// new image starts there.
static void free_cpu_present(void) {
    if (s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_imem) p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_w = s_cpres_h = 0;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void vk_present_release(void) {
    s_last.kind = LAST_NONE;
    if (s_dev) {
        free_cpu_present();
        destroy_overlay_buffer();
    }
    // The flag describes the swapchain in use until now; left set, it would cost the next one a
    // needless rebuild and a dropped frame.
    s_sc_stale = 0;
}

// Expects w * h tightly packed 32-bit pixels in blue, green, red, alpha byte order. They are
// copied before the call returns, and missing or empty input shows black.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear) {
    if (!s_ctx_ok) return;
    if (!pixels || w < 1 || h < 1) {
        vk_renderer_present_blank();
        return;
    }
    sync_for_present(false);
    if (w != s_cpres_w || h != s_cpres_h) {
        vk_ok(p_vkQueueWaitIdle(s_queue), "vkQueueWaitIdle");
        free_cpu_present();
        if (!make_staging(uint64_t(w) * uint64_t(h) * 4, &s_cpres_buf, &s_cpres_mem, &s_cpres_map) ||
            !make_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(w), uint32_t(h),
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &s_cpres_img, &s_cpres_imem, nullptr)) {
            free_cpu_present();
            vk_renderer_present_blank();
            return;
        }
        s_cpres_w = w;
        s_cpres_h = h;
    }
    // The previous CPU present waited for the queue to go idle, so the GPU is no longer reading
    // this buffer and one copy serves both frame slots.
    std::memcpy(s_cpres_map, pixels, size_t(w) * size_t(h) * 4);
    s_last = {LAST_CPU, 0, 0, w, h, linear, 0};
    present_cpu_staged(w, h, linear);
}

// The CPU frame in the staging buffer (w x h), copied to its image and shown letterboxed.
static void present_cpu_staged(int w, int h, int linear) {
    // Takes its pixels from the staging buffer alone, which lets a hold show the same frame again
    // without the caller's data.
    PresentTarget t;
    if (!acquire_present(&t)) return;
    img_to(t.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {uint32_t(w), uint32_t(h), 1};
    p_vkCmdCopyBufferToImage(t.cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    img_to(t.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    open_swapchain_image(t);
    VkRect2D dst = vk_fit_frame(int(s_sc_extent.width), int(s_sc_extent.height), 4, 3);
    // Frames under 240 lines keep their line height instead of being stretched. With 224 lines in
    // a rectangle 1080 high, the height becomes 224 * 1080 / 240 = 1008 and the top moves down 36.
    // A result that would round to 0 becomes 1 row.
    if (h < 240) {
        const int a = int(dst.extent.height);
        int m2 = h * a / 240;
        if (h * a < 240) m2 = 1;
        dst.offset.y += (a - m2) / 2;
        dst.extent.height = uint32_t(m2);
    }
    blit_to(t, s_cpres_img, 0, 0, w, h, dst, linear);
    finish_present(t);
    // Makes the staging buffer free to overwrite as soon as the call returns, at the cost of
    // waiting for the GPU on each CPU frame.
    vk_ok(p_vkQueueWaitIdle(s_queue), "vkQueueWaitIdle");
}

// Returns 0, with nothing recorded or presented, when no wide surface serves base_x, so the caller
// can show something else. As with VRAM presents, 1 also covers a dropped frame.
int vk_renderer_present_wide(int base_x, int y, int h, int linear) {
    if (!s_ctx_ok || !s_ready || vk_wide_width() <= 0) return 0;
    const int slot = vk_wide_slot_of(base_x);
    if (slot < 0) return 0;
    s_last = {LAST_WIDE, base_x, y, 0, h, linear, 0};
    sync_for_present(true);
    PresentTarget t;
    if (!acquire_present(&t)) return 1;
    open_swapchain_image(t);
    VkImageLayout* tracked = nullptr;
    VkImage image = vk_wide_image(slot, &tracked);
    img_to(t.cb, image, tracked, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const int ww = vk_wide_width();
    int vw = ww - 2 * vk_wide_offset();
    if (vw <= 0) vw = ww;
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    // Scales so that the middle vw columns come out at 4:3 and the margins extend beyond them.
    // With ww 400 and offset 40, vw is 320; in 1920 x 1080 m is 1152, too tall, so g is 1800 and x
    // is 60. The middle then covers 1440 x 1080.
    const int m = int(int64_t(3) * vw * W / (int64_t(4) * ww));
    VkRect2D dst;
    if (H < m) {
        const int g = int(int64_t(4) * ww * H / (int64_t(3) * vw));
        dst = {{(W - g) / 2, 0}, {uint32_t(g), uint32_t(H)}};
    } else {
        dst = {{0, (H - m) / 2}, {uint32_t(W), uint32_t(m)}};
    }
    const int s = s_scale;
    // Rows are limited to the surface's scaled height, since a blit may not read outside its
    // source image.
    const int sy0 = y * s > 0 ? y * s : 0;
    const int sy1 = (y + h) * s < VK_VRAM_H * s ? (y + h) * s : VK_VRAM_H * s;
    blit_to(t, image, 0, sy0, ww * s, sy1, dst, linear);
    // Puts the surface back in the layout used for drawing into it; tracked keeps the recorded
    // layout in step with the image.
    img_to(t.cb, image, tracked, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(t);
    return 1;
}

// Runs the whole present again from the remembered source, so the overlays are collected afresh
// and a VRAM picture shows what VRAM holds now. If the source is gone the result is black, and
// later holds stay black too.
void vk_renderer_present_hold_last(void) {
    if (!s_ctx_ok) return;
    switch (s_last.kind) {
    case LAST_VRAM:
        vk_renderer_present_vram(s_last.x, s_last.y, s_last.w, s_last.h, s_last.linear, s_last.fit_43);
        return;
    case LAST_WIDE:
        if (vk_renderer_present_wide(s_last.x, s_last.y, s_last.h, s_last.linear)) return;
        break;
    case LAST_CPU:
        if (s_cpres_img && s_cpres_w == s_last.w && s_cpres_h == s_last.h) {
            sync_for_present(false);
            present_cpu_staged(s_last.w, s_last.h, s_last.linear);
            return;
        }
        break;
    case LAST_NONE: break;
    }
    vk_renderer_present_blank();
}

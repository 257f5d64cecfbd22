// Vulkan command recording: the one work command buffer, layout transitions, the sync point that
// submits and waits, the staging cache with its pending-release list, the blit descriptor ring and
// the per-frame counters the operations add to.
//
// Between two sync points every operation records into the same one-time command buffer; the
// sync point submits it alone, waits for the queue to go idle, resets the transient pool and only
// then gives back what the recorded work used: staging buffers queued for release, the blit ring
// and the vertex range already drawn (pending vertices move to the start of their buffer).
#include <cstdio>
#include <cstring>

#include "renderers/vk_internal.h"
#include "renderers/vk_sdl.h"

// The command buffer being recorded, null when none is open. A sync closes it, so a caller must
// not keep the handle across anything that can sync.
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
// Non-zero when the work pool still needs an idle wait and a reset; vk_gpu_sync_internal clears it
// after doing both.
int s_work_pending = 0;
VkStagingEntry s_staging_cache[VK_STAGING_CACHE] = {};
VkBuffer s_pending_buf[VK_PENDING_RELEASE] = {};
VkDeviceMemory s_pending_mem[VK_PENDING_RELEASE] = {};
int s_pending_n = 0;
VkFrameRecord s_perf_cur = {};

int vk_make_transfer_buffer(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);

/* ------------------------------------------------------------------------ results */

// Each failing call is reported once: a device that keeps failing must not flood the log.
enum { VK_FAILURE_NAMES = 32 };
// Holds the callers' pointers, not copies, so the text passed to vk_ok must live as long as the
// program, as string literals do.
static const char* s_failed_names[VK_FAILURE_NAMES];
static int s_failed_count = 0;

// Only VK_SUCCESS passes. Positive codes such as VK_INCOMPLETE count as failures here, so code
// that accepts them compares the result itself. The name alone identifies a call: a second failure
// under the same name stays silent even if its result code differs.
bool vk_ok(VkResult result, const char* what) {
    if (result == VK_SUCCESS) return true;
    for (int i = 0; i < s_failed_count; i++)
        if (std::strcmp(s_failed_names[i], what) == 0) return false;
    if (s_failed_count < VK_FAILURE_NAMES) s_failed_names[s_failed_count++] = what;
    std::printf("krovaneth: vulkan: %s failed (VkResult %d)\n", what, int(result));
    return false;
}

// Turns performance-counter ticks into microseconds, multiplying before dividing to keep the
// precision: 25000 ticks at 10000000 per second give 2500. The 32-bit result holds a little over
// 71 minutes.
uint32_t vk_elapsed_us(uint64_t from, uint64_t to) {
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    if (frequency == 0) return 0;
    return uint32_t((to - from) * 1000000ull / frequency);
}

/* ------------------------------------------------------------------------ work command buffer */

VkCommandBuffer vk_work_cb(void) {
    s_perf_cur.oneshot++;
    if (s_work_cb) return s_work_cb;
    if (!s_dev || !s_work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = s_work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!vk_ok(p_vkAllocateCommandBuffers(s_dev, &ai, &cb), "vkAllocateCommandBuffers(work)")) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!vk_ok(p_vkBeginCommandBuffer(cb, &bi), "vkBeginCommandBuffer(work)")) {
        p_vkFreeCommandBuffers(s_dev, s_work_pool, 1, &cb);
        return VK_NULL_HANDLE;
    }
    // Stored only once recording has begun, so a non-null s_work_cb can be recorded into at once.
    s_work_cb = cb;
    return cb;
}

/* ------------------------------------------------------------------------ layouts */

static void layout_masks(VkImageLayout layout, VkPipelineStageFlags* stage, VkAccessFlags* access) {
    switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        *access = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        *access = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    default:  // undefined and the depth-stencil layouts
        *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        *access = 0;
        break;
    }
}

// The tracked value is the layout the image will have once the commands recorded so far have run,
// so each transition of that image has to update it. From undefined to transfer destination, the
// source becomes top-of-pipe with no access and the destination a transfer write.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout layout) {
    // No barrier is recorded here, so two writes in the same layout are not ordered by this call;
    // vk_pass_barriers does that for consecutive passes.
    if (*tracked == layout) return;
    VkPipelineStageFlags src_stage, dst_stage;
    VkAccessFlags src_access, dst_access;
    layout_masks(*tracked, &src_stage, &src_access);
    layout_masks(layout, &dst_stage, &dst_access);
    // A source of top-of-pipe with no access is only an execution dependency on nothing; a
    // destination of top-of-pipe would not wait for the transition, so it waits at all commands.
    if (dst_stage == VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT) dst_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    vk_image_barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, *tracked, layout, src_stage, src_access, dst_stage,
                     dst_access);
    *tracked = layout;
}

void vk_image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                      VkImageLayout to, VkPipelineStageFlags src_stage, VkAccessFlags src_access,
                      VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // First mip level and first layer only, which is all that make_image creates.
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The mask-bit stencil images have a depth component too, and take barriers on both aspects.
static void stencil_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                            VkPipelineStageFlags src_stage, VkAccessFlags src_access, VkPipelineStageFlags dst_stage,
                            VkAccessFlags dst_access) {
    vk_image_barrier(cb, image, VK_IMAGE_ASPECT_STENCIL_BIT | VK_IMAGE_ASPECT_DEPTH_BIT, from, to, src_stage,
                     src_access, dst_stage, dst_access);
}

// Starts from the undefined layout, which lets the driver drop the old contents; the clear
// overwrites the whole image anyway. It ends in the attachment layout that vk_pass_barriers
// expects.
void vk_clear_stencil_image(VkCommandBuffer cb, VkImage image) {
    stencil_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkClearDepthStencilValue zero{0.0f, 0};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_STENCIL_BIT | VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    stencil_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

// Old and new layouts are equal, so nothing is transitioned: these barriers only make the writes
// of an earlier pass visible to the next one. Without them, overlapping draws in two passes could
// read stale stencil or colour values.
void vk_pass_barriers(VkCommandBuffer cb, VkImage colour, VkImage stencil) {
    stencil_barrier(cb, stencil, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    vk_image_barrier(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
}

// No clear values are given, so the attachments of s_rpass must not ask for a clear on load. The
// viewport covers the whole framebuffer and is set per pass, which needs pipelines that declare it
// as dynamic state; the scissor is not set here.
void vk_begin_pass(VkCommandBuffer cb, VkFramebuffer framebuffer, uint32_t width, uint32_t height) {
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = s_rpass;
    rp.framebuffer = framebuffer;
    rp.renderArea = {{0, 0}, {width, height}};
    p_vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{0, 0, float(width), float(height), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
}

/* ------------------------------------------------------------------------ sync point */

void vk_gpu_sync_internal(void) {
    s_perf_cur.sync++;
    if (s_work_cb) {
        VkCommandBuffer cb = s_work_cb;
        // Cleared first, whether or not the submit works, so the next vk_work_cb opens a new
        // buffer instead of recording into a closed one.
        s_work_cb = VK_NULL_HANDLE;
        if (vk_ok(p_vkEndCommandBuffer(cb), "vkEndCommandBuffer(work)")) {
            VkSubmitInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cb;
            if (vk_ok(p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit(work)")) s_perf_cur.submit++;
        }
        s_work_pending = 1;  // the pool is reset below in every case
    }
    if (s_work_pending) {
        const uint64_t started = SDL_GetPerformanceCounter();
        vk_ok(p_vkQueueWaitIdle(s_queue), "vkQueueWaitIdle");
        s_perf_cur.wait_us += vk_elapsed_us(started, SDL_GetPerformanceCounter());
        // A pool may not be reset while one of its buffers is still executing, so the wait comes
        // first.
        vk_ok(p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT),
              "vkResetCommandPool(work)");
        s_work_pending = 0;
    }
    for (int i = 0; i < s_pending_n; i++) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    // Source and destination can overlap, hence memmove: with s_vbase 10 and s_vcount 60, vertices
    // 10 to 69 move to 0 to 59. The pointer advances in 4-byte units, so the stride is divided by
    // 4, while the length is in bytes.
    if (s_vcount > 0 && s_vbase > 0 && s_vmap)
        std::memmove(s_vmap, s_vmap + size_t(s_vbase) * (VK_FLAT_STRIDE / 4),
                     size_t(s_vcount) * VK_FLAT_STRIDE);
    s_vbase = 0;
    if (s_tcount > 0 && s_tbase > 0 && s_tmap)
        std::memmove(s_tmap, s_tmap + size_t(s_tbase) * (VK_TEX_STRIDE / 4), size_t(s_tcount) * VK_TEX_STRIDE);
    s_tbase = 0;
}

/* ------------------------------------------------------------------------ staging cache */

int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    // Best fit: the smallest free entry that is large enough. For 5000 bytes with free entries of
    // 4096, 8192 and 65536, the first is skipped, 8192 becomes best and 65536 does not beat it,
    // which leaves the large one for a large request.
    int best = -1;
    for (int i = 0; i < VK_STAGING_CACHE; i++) {
        const VkStagingEntry& e = s_staging_cache[i];
        if (!e.buffer || e.in_use || e.size < size) continue;
        if (best < 0 || e.size < s_staging_cache[best].size) best = i;
    }
    if (best >= 0) {
        VkStagingEntry& e = s_staging_cache[best];
        e.in_use = 1;
        *buffer = e.buffer;
        *memory = e.memory;
        *mapped = e.mapped;
        return 1;
    }
    if (!vk_make_transfer_buffer(size, buffer, memory, mapped)) return 0;
    s_perf_cur.alloc++;
    s_perf_cur.alloc_kb += uint32_t(size / 1024);
    // With every slot taken the buffer stays outside the cache; it still works, and
    // staging_release destroys it instead of keeping it.
    for (VkStagingEntry& e : s_staging_cache) {
        if (e.buffer) continue;
        e = VkStagingEntry{*buffer, *memory, size, *mapped, 1};
        break;
    }
    return 1;
}

static VkStagingEntry* staging_entry(VkBuffer buffer) {
    for (VkStagingEntry& e : s_staging_cache)
        if (e.buffer == buffer) return &e;
    return nullptr;
}

// The GPU must have finished with the buffer. Clearing the entry frees its slot for make_staging.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    if (!buffer) return;
    VkStagingEntry* e = staging_entry(buffer);
    if (!e || e->mapped) p_vkUnmapMemory(s_dev, memory);
    p_vkDestroyBuffer(s_dev, buffer, nullptr);
    p_vkFreeMemory(s_dev, memory, nullptr);
    if (e) *e = VkStagingEntry{};
}

// For buffers the GPU no longer uses, since make_staging may hand one out again at once; otherwise
// staging_release_later is the call to use.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    if (!buffer) return;
    if (VkStagingEntry* e = staging_entry(buffer)) {
        e->in_use = 0;
        return;
    }
    staging_destroy(buffer, memory);
}

void staging_release_later(VkBuffer buffer, VkDeviceMemory memory) {
    // The sync empties the list, so the new pair lands at index 0 and waits for the following
    // sync.
    if (s_pending_n >= VK_PENDING_RELEASE) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

/* ------------------------------------------------------------------------ blit ring */

VkDescriptorSet vk_blit_set(VkImageView view) {
    // Recorded draws may refer to the sets handed out since the last sync, so those must not be
    // rewritten yet. A full ring therefore forces a sync, which restarts at 0 and also closes the
    // open work buffer; a handle taken from vk_work_cb before this call may then be stale.
    if (s_ds_blit_idx >= VK_BLIT_RING) vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = 0;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    return set;
}

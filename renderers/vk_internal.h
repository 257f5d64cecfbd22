// Vulkan backend, shared inside the backend: the entry-point table, the device, the images of the
// hardware renderer model, the fixed objects, the command-recording model and the coherence state.
//
// The backend is one unit split by concern (device, render targets, pipelines, commands, uploads,
// drawing, readback, wide surfaces, presentation); its state is declared here once and defined in
// the file of its concern. Nothing outside renderers/ includes this header: the rest of the
// runtime sees only gpu_vk_renderer.h.
//
// Recording model: every GPU operation between two sync points is recorded into one work command
// buffer (`s_work_cb`), opened on demand; the sync point submits it alone, waits for the queue and
// recycles what the recorded work used (staging buffers, the blit descriptor ring, the vertex
// buffers' consumed ranges). Presents use their own per-slot command buffers (two frames in flight).
// Everything runs on the emulation thread.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

#include "renderers/hw_renderer_model.h"

struct SDL_Window;

/* ------------------------------------------------------------------------ entry points */

// Resolved through the instance (after vkCreateInstance).
#define VK_INSTANCE_FUNCS(X)                      \
    X(vkDestroyInstance)                          \
    X(vkEnumeratePhysicalDevices)                 \
    X(vkGetPhysicalDeviceProperties)              \
    X(vkGetPhysicalDeviceQueueFamilyProperties)   \
    X(vkGetPhysicalDeviceMemoryProperties)        \
    X(vkGetPhysicalDeviceFormatProperties)        \
    X(vkGetPhysicalDeviceFeatures)                \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)       \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)       \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)  \
    X(vkCreateDevice)                             \
    X(vkDestroySurfaceKHR)                        \
    X(vkGetDeviceProcAddr)

// Resolved through the device.
#define VK_DEVICE_FUNCS(X)                                                                                        \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)         \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)             \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements) \
    X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements)                    \
    X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory)                     \
    X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers)              \
    X(vkFreeCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer)                 \
    X(vkQueueSubmit) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence)                \
    X(vkWaitForFences) X(vkResetFences) X(vkCmdPipelineBarrier) X(vkCmdClearColorImage)                           \
    X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage)          \
    X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                         \
    X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)            \
    X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines) X(vkDestroyPipeline)      \
    X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)                      \
    X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)           \
    X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                        \
    X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                \
    X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

#define VK_DECLARE_POINTER(name) extern PFN_##name p_##name;
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;
extern PFN_vkCreateInstance p_vkCreateInstance;
extern PFN_vkEnumerateInstanceExtensionProperties p_vkEnumerateInstanceExtensionProperties;
extern PFN_vkEnumerateInstanceLayerProperties p_vkEnumerateInstanceLayerProperties;
VK_INSTANCE_FUNCS(VK_DECLARE_POINTER)
VK_DEVICE_FUNCS(VK_DECLARE_POINTER)
#undef VK_DECLARE_POINTER

// Resolves the instance-level entry points through p_vkGetInstanceProcAddr (the global ones with a
// null instance first). Returns 0, or -1 after printing "missing <name>".
int vk_resolve_global(void);
int vk_resolve_instance(VkInstance instance);
int vk_resolve_device(VkDevice device);
// Every pointer back to null.
void vk_dispatch_clear(void);

/* ------------------------------------------------------------------------ caps and sizes */

enum : int {
    VK_FRAME_SLOTS = 2,
    VK_MAX_SC_IMAGES = 8,
    VK_MAX_DEVICES = 8,
    VK_MAX_QUEUE_FAMILIES = 16,
    VK_MAX_SURFACE_FORMATS = 16,
    VK_MAX_PRESENT_MODES = 8,
    VK_MAX_INSTANCE_EXTENSIONS = 16,
    VK_STAGING_CACHE = 16,
    VK_PENDING_RELEASE = 1024,
    VK_BLIT_RING = 64,
    VK_UP_RECTS = 64,
    VK_PIPE_CACHE = 180,
    VK_FLAT_VERTS = 65536,
    VK_FLAT_STRIDE = 24,
    VK_TEX_VERTS = 24576,
    VK_TEX_STRIDE = 76,
    VK_VRAM_W = 1024,
    VK_VRAM_H = 512,
};
static_assert(VK_FLAT_VERTS * VK_FLAT_STRIDE == 1572864, "flat vertex buffer size");
static_assert(VK_TEX_VERTS * VK_TEX_STRIDE == 1867776, "textured vertex buffer size");

/* ------------------------------------------------------------------------ context */

extern SDL_Window* s_win;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern uint32_t s_qfam;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern int s_ctx_ok, s_ready;
extern int s_scale;
extern uint16_t* s_vram;

/* ------------------------------------------------------------------------ commands */

extern VkCommandPool s_cmd_pool, s_work_pool;
extern VkCommandBuffer s_cmd[VK_FRAME_SLOTS];
extern VkCommandBuffer s_work_cb;
extern int s_work_pending;
extern uint32_t s_frame_idx;
extern VkSemaphore s_sem_acquire[VK_FRAME_SLOTS], s_sem_render[VK_FRAME_SLOTS];
extern VkFence s_fence[VK_FRAME_SLOTS];

/* ------------------------------------------------------------------------ swapchain */

extern VkSwapchainKHR s_swapchain;
extern VkImage s_sc_images[VK_MAX_SC_IMAGES];
extern uint32_t s_sc_count;
extern VkExtent2D s_sc_extent;
extern VkFormat s_sc_format;
extern int s_present_mode_req;

/* ------------------------------------------------------------------------ images */

extern VkImage s_vram_img, s_ds_img, s_raw_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_vram_mem, s_ds_mem, s_raw_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_vram_view, s_ds_view, s_raw_view, s_scratch_view, s_up_view;
extern VkImageLayout s_vram_layout, s_raw_layout, s_scratch_layout, s_up_layout;
extern VkFormat s_ds_format;

/* ------------------------------------------------------------------------ fixed objects */

extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack;
extern VkDescriptorSet s_ds_blit_ring[VK_BLIT_RING];
extern int s_ds_blit_idx;

/* ------------------------------------------------------------------------ pipelines */

extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f;
extern VkPipeline s_pipe_cache[VK_PIPE_CACHE];
extern VkPipeline s_pipe_pack;

enum : int { VK_KIND_FLAT = 0, VK_KIND_TEX = 1, VK_KIND_BLIT = 2 };
enum : int { VK_STENCIL_REPLACE = 0, VK_STENCIL_EQUAL_KEEP = 1, VK_STENCIL_EQUAL_INVERT = 2 };

// Push-constant blocks, byte for byte what the shaders declare.
struct VkFlatPush {
    float shift, xoff, xhalf;
};
struct VkTexPush {
    float shift, xoff, xhalf;
    int32_t semipass, maskset, filter;
    int32_t pad[2];
    int32_t twin[4];
};
struct VkBlitPush {
    float shift;
    int32_t stp_pass, maskset, src_div;
    int32_t src_off[2];
    int32_t pad[2];
    int32_t rect[4];
};
struct VkPackPush {
    int32_t scale, x0, y0;
};
static_assert(sizeof(VkFlatPush) == 12 && sizeof(VkTexPush) == 48 && sizeof(VkBlitPush) == 48 &&
                  sizeof(VkPackPush) == 12,
              "push-constant blocks");

// Pipeline layouts, the six graphics modules and the pack pipeline. 0, or -1 after its message.
int vk_pipelines_create(void);
// The cached graphics pipeline of a key, created on first request; null when creation failed.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int colour_off);
void vk_pipelines_destroy(void);

/* ------------------------------------------------------------------------ staging */

struct VkStagingEntry {
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint64_t size;
    void* mapped;
    int32_t in_use;
};
extern VkStagingEntry s_staging_cache[VK_STAGING_CACHE];
extern VkBuffer s_pending_buf[VK_PENDING_RELEASE];
extern VkDeviceMemory s_pending_mem[VK_PENDING_RELEASE];
extern int s_pending_n;

// A mapped host-visible, host-coherent transfer buffer of at least size bytes: the smallest free
// cached one that fits, or a new one (cached when an entry is free). 1, or 0 when none can be had.
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
// Back to the cache (uncached buffers are destroyed).
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
// Releases a staging buffer once the recorded work that reads it has completed (next sync point).
void staging_release_later(VkBuffer buffer, VkDeviceMemory memory);

/* ------------------------------------------------------------------------ vertex buffers */

extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vmem, s_tmem;
extern float* s_vmap;
extern float* s_tmap;
extern int s_vbase, s_vcount, s_tbase, s_tcount;

/* ------------------------------------------------------------------------ device helpers */

// First memory type allowed by type_bits whose flags hold wanted; -1 when none.
int vk_memory_type(uint32_t type_bits, VkMemoryPropertyFlags wanted);
int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view);
int create_buffer_mapped(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
int create_swapchain(void);
void destroy_swapchain(void);
// Render targets, fixed objects, pipelines and vertex buffers (end: ready). 1, or 0 after its message.
int create_render_targets(void);

/* ------------------------------------------------------------------------ recording */

// The open work command buffer (opened when needed); counts one "oneshot". Null when it cannot be
// opened (the caller records nothing).
VkCommandBuffer vk_work_cb(void);
// Layout transition with the stage and access masks of the old and new layouts; nothing when
// the tracked layout already matches.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout layout);
// One image memory barrier over the given aspects (mip 0, layer 0).
void vk_image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                      VkImageLayout to, VkPipelineStageFlags src_stage, VkAccessFlags src_access,
                      VkPipelineStageFlags dst_stage, VkAccessFlags dst_access);
// Begins s_rpass on a framebuffer over its whole width x height, attachments loaded, with the
// viewport set to it.
void vk_begin_pass(VkCommandBuffer cb, VkFramebuffer framebuffer, uint32_t width, uint32_t height);
// Undefined-to-attachment set-up of a stencil image: cleared to 0, in depth-stencil layout.
void vk_clear_stencil_image(VkCommandBuffer cb, VkImage image);
// Submit, wait and recycle (see the top of this file).
void vk_gpu_sync_internal(void);
// The next free set of the blit ring, written with the sampler and view (sync point first when
// the ring is used up).
VkDescriptorSet vk_blit_set(VkImageView view);
// Logs a failing Vulkan call (once per call name) and answers whether it succeeded.
bool vk_ok(VkResult result, const char* what);
// "krovaneth: vulkan: <message>" on standard output.
void vk_log(const char* message);

/* ------------------------------------------------------------------------ frame counters */

struct VkFrameRecord {
    uint32_t f;
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
        tex, wide, wclr;
};
extern VkFrameRecord s_perf_cur;
// Microseconds between two performance-counter readings (0 without a frequency).
uint32_t vk_elapsed_us(uint64_t from, uint64_t to);

/* ------------------------------------------------------------------------ coherence */

// The model's bookkeeping (hw_renderer_model.h): the upload list (64 entries here), the
// pack-dirty rectangle, the GPU-dirty flag and the 24-bit upload skip with its scan-out band.
extern HwUploadList s_up;
extern HwDirtyRect s_pack_dirty;
extern int s_gpu_dirty;
extern HwDepth24 s_d24;

// Queues CPU VRAM rectangles; a full list is flushed first while the backend is ready.
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload(void);

/* ------------------------------------------------------------------------ drawing and the rest */

void flush_geometry(void);
void flush_tex_batch(void);
// Flushes the textured batch, then the flat batch.
void vk_flush_batches(void);
void pack_flush(void);
void vk_drawing_reset(void);
// Wide surfaces: freeing, and the second-draw hooks the batch flushes call.
void wide_free_all(void);
int vk_wide_current(void);
// Begins a pass on the current wide surface (viewport, scissor) and fills the x constants.
void wide_pass_begin(VkCommandBuffer cb, float* xoff, float* xhalf);
void vk_present_release(void);
// Stage and access of the stencil and colour barriers before a pass.
void vk_pass_barriers(VkCommandBuffer cb, VkImage colour, VkImage stencil);

/* ------------------------------------------------------------------------ backend slots */

void vkb_init(uint16_t* vram);
void vkb_set_scale(int scale);
int vkb_scale(void);
void vkb_set_texture_filter(int filter);
int vkb_texture_filter(void);
void vkb_set_semi_transparency(int on, int mode);
void vkb_set_mask_bits(int set, int check);
void vkb_set_texture_window(uint32_t value);
void vkb_set_color_modulation(int r, int g, int b, int raw);
void vkb_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2);
void vkb_set_perspective_triangle(int on, float q0, float q1, float q2);
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int vkb_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
void vkb_vram_write(int x, int y, uint16_t pixel);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void vkb_set_draw_area(int x1, int y1, int x2, int y2);
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void vkb_set_draw_offset(int x, int y);
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_target(int base);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int base, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int vkb_render_wide_display(uint32_t* dst, int stride_bytes, int base, int y, int h);

/* ------------------------------------------------------------------------ choices (tests reach them) */

int vk_pick_device(void);
VkSurfaceFormatKHR vk_choose_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count);
VkPresentModeKHR vk_choose_present_mode(int request, const VkPresentModeKHR* modes, uint32_t count);
uint32_t vk_choose_image_count(const VkSurfaceCapabilitiesKHR* caps);
VkExtent2D vk_choose_extent(const VkSurfaceCapabilitiesKHR* caps, int window_w, int window_h);
VkRect2D vk_fit_frame(int W, int H, int num, int den);
// Whether the raw VRAM format can be the pack pass's storage image on s_phys; sets the device
// feature it needs in enable. 0 after the message when it cannot.
int vk_storage_format_supported(VkPhysicalDeviceFeatures* enable);

#define VK_DESTROY(fn, handle)                      \
    do {                                            \
        if (handle) p_##fn(s_dev, handle, nullptr); \
        handle = VK_NULL_HANDLE;                    \
    } while (0)

// Vulkan render targets and fixed objects: the raw VRAM image, the mask-bit stencil, the scratch
// and upload staging images, the render pass and framebuffer on the scaled target, the sampler,
// the descriptor sets (texture source, pack images, the blit ring), the pipelines and the two
// persistently mapped vertex buffers. Created once per context; the first upload then copies all
// of CPU VRAM onto the GPU.
#include "renderers/vk_internal.h"

// Creates, and later destroys, the long-lived Vulkan objects that the backend draws with, keeping
// them in globals shared with its other files. create_render_targets runs the steps in order of
// need: images and views first, then the render pass, framebuffer and descriptor sets built on
// those views, then pipelines and vertex buffers. The first failing step ends it with 0, leaving
// what was already made in the globals for vk_targets_destroy. The new images get their first
// clears and layout changes in the shared work command buffer, so these must be recorded before
// any pass or upload uses them.
VkImage s_ds_img = VK_NULL_HANDLE, s_raw_img = VK_NULL_HANDLE, s_scratch_img = VK_NULL_HANDLE,
        s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_ds_mem = VK_NULL_HANDLE, s_raw_mem = VK_NULL_HANDLE, s_scratch_mem = VK_NULL_HANDLE,
               s_up_mem = VK_NULL_HANDLE;
VkImageView s_vram_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE, s_raw_view = VK_NULL_HANDLE,
            s_scratch_view = VK_NULL_HANDLE, s_up_view = VK_NULL_HANDLE;
// The layout each image will have once the recorded commands have run. img_to reads and updates
// these, so a layout change made without it would leave them wrong.
VkImageLayout s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
// Chosen in create_images before the render pass is made. The wide surfaces use it as well,
// because their framebuffers are built against the same s_rpass.
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;

VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool s_dpool = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
VkDescriptorSet s_ds_blit_ring[VK_BLIT_RING] = {};
int s_ds_blit_idx = 0;

VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
VkDeviceMemory s_vmem = VK_NULL_HANDLE, s_tmem = VK_NULL_HANDLE;
float* s_vmap = nullptr;
float* s_tmap = nullptr;
int s_vbase = 0, s_vcount = 0, s_tbase = 0, s_tcount = 0;

// Logs and returns 0, the failure value of the create functions here, so that a caller can write
// "return fail(...)".
static int fail(const char* message) {
    vk_log(message);
    return 0;
}

// Tests optimal tiling only; support for linear tiling does not count.
static bool stencil_attachable(VkFormat format) {
    VkFormatProperties fp{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, format, &fp);
    return (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// Expects s_vram_img to exist already and adds only a view to it. The raw and upload images have
// native VRAM size, while the stencil and scratch images are s_scale times larger in both
// directions, matching the scaled target.
static int create_images(void) {
    const uint32_t sw = uint32_t(VK_VRAM_W * s_scale), sh = uint32_t(VK_VRAM_H * s_scale);
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = s_vram_img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Vulkan leaves the output handle undefined when a create call fails, so it is set back to
    // null before vk_targets_destroy can see it.
    if (p_vkCreateImageView(s_dev, &vi, nullptr, &s_vram_view) != VK_SUCCESS) {
        s_vram_view = VK_NULL_HANDLE;
        return fail("vram image view failed");
    }
    // An unsigned integer format keeps all 16 bits of a VRAM pixel exact. Sampled usage serves
    // s_ds_tex, storage usage serves binding 1 of s_ds_pack.
    if (!make_image(VK_FORMAT_R16_UINT, VK_VRAM_W, VK_VRAM_H,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    // Starts from the 24-bit format each time, so that a second creation chooses afresh. The
    // 32-bit float one is taken only if the first cannot be attached and it can; Vulkan requires
    // every device to support at least one of the two.
    s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
    if (!stencil_attachable(s_ds_format) && stencil_attachable(VK_FORMAT_D32_SFLOAT_S8_UINT))
        s_ds_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
    if (!make_image(s_ds_format, sw, sh, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, sw, sh, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, VK_VRAM_W, VK_VRAM_H,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_up_img, &s_up_mem, &s_up_view))
        return 0;
    // A new image starts in the undefined layout whatever an earlier one was in, so the tracked
    // values have to start over with it.
    s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    VkCommandBuffer cb = vk_work_cb();
    if (!cb) return fail("work command buffer could not be opened");
    // A colour clear outside a render pass needs the transfer layout. Afterwards the image moves
    // to the shader-read layout, the one that the s_ds_tex descriptor names.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The render pass loads the stencil instead of clearing it, so it needs defined contents
    // before the first pass.
    vk_clear_stencil_image(cb, s_ds_img);
    s_work_pending = 1;
    return 1;
}

// One subpass with colour as attachment 0 and depth/stencil as attachment 1. It uses s_ds_format,
// so create_images must have run. The caller owns the result, which is null on failure.
VkRenderPass vk_make_render_pass(void) {
    VkAttachmentDescription att[2]{};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Earlier pixels are loaded because each pass draws only part of VRAM and the rest has to
    // survive.
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass itself changes none. Whoever begins it must
    // first bring the image into this layout, as blit_rects does with img_to.
    att[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = s_ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth values are dropped after every pass; only the stencil, which holds the mask bit,
    // carries over from one pass to the next.
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    // No subpass dependencies are declared for ordering against earlier work, so callers record
    // vk_pass_barriers before they begin the pass.
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    sub.pDepthStencilAttachment = &depth;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 2;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (p_vkCreateRenderPass(s_dev, &ci, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// Needs s_rpass. The view order must match the attachment order of vk_make_render_pass: colour
// first, then stencil. Width and height are in scaled pixels, and the result is null on failure.
VkFramebuffer vk_make_framebuffer(VkImageView colour, VkImageView stencil, uint32_t width, uint32_t height) {
    VkImageView views[2] = {colour, stencil};
    VkFramebufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    ci.renderPass = s_rpass;
    ci.attachmentCount = 2;
    ci.pAttachments = views;
    ci.width = width;
    ci.height = height;
    ci.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (p_vkCreateFramebuffer(s_dev, &ci, nullptr, &fb) != VK_SUCCESS) return VK_NULL_HANDLE;
    return fb;
}

// Both bindings are always filled in, but bindingCount decides how many Vulkan reads: with_storage
// 0 gives the sampler alone, 1 adds the storage image at binding 1.
static VkDescriptorSetLayout make_set_layout(int with_storage, VkShaderStageFlags stage) {
    VkDescriptorSetLayoutBinding b[2]{};
    b[0].binding = 0;
    b[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b[0].descriptorCount = 1;
    b[0].stageFlags = stage;
    b[1].binding = 1;
    b[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    b[1].descriptorCount = 1;
    b[1].stageFlags = stage;
    VkDescriptorSetLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    ci.bindingCount = with_storage ? 2 : 1;
    ci.pBindings = b;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

// The order matters: the framebuffer reads s_rpass, the sets need their layouts and the pool, and
// the descriptor writes need the sets, the sampler and the image views.
static int create_fixed_objects(void) {
    if (!(s_rpass = vk_make_render_pass())) return fail("render pass failed");
    if (!(s_fbo = vk_make_framebuffer(s_vram_view, s_ds_view, uint32_t(VK_VRAM_W * s_scale),
                                      uint32_t(VK_VRAM_H * s_scale))))
        return fail("framebuffer failed");
    VkSamplerCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering is required for the raw image, since integer formats cannot be filtered
    // linearly.
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (p_vkCreateSampler(s_dev, &si, nullptr, &s_samp) != VK_SUCCESS) {
        s_samp = VK_NULL_HANDLE;
        return fail("sampler failed");
    }
    if (!(s_dsl_tex = make_set_layout(0, VK_SHADER_STAGE_FRAGMENT_BIT))) return fail("dsl tex");
    if (!(s_dsl_blit = make_set_layout(0, VK_SHADER_STAGE_FRAGMENT_BIT))) return fail("dsl blit");
    if (!(s_dsl_pack = make_set_layout(1, VK_SHADER_STAGE_COMPUTE_BIT))) return fail("dsl pack");
    // One sampler descriptor each for s_ds_tex and s_ds_pack plus one per ring set, and a single
    // storage image for s_ds_pack. A ring of 8 would need 10 sampler descriptors and 10 sets.
    // Another set or binding must be counted here too.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 + VK_BLIT_RING},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 2 + VK_BLIT_RING;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_dpool) != VK_SUCCESS) {
        s_dpool = VK_NULL_HANDLE;
        return fail("desc pool");
    }
    // The position in this array decides which result is which: sets[0] is the texture set,
    // sets[1] the pack set.
    VkDescriptorSetLayout two[2] = {s_dsl_tex, s_dsl_pack};
    VkDescriptorSet sets[2] = {};
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = s_dpool;
    ai.descriptorSetCount = 2;
    ai.pSetLayouts = two;
    if (p_vkAllocateDescriptorSets(s_dev, &ai, sets) != VK_SUCCESS) return fail("desc set alloc");
    s_ds_tex = sets[0];
    s_ds_pack = sets[1];
    // Vulkan wants one layout per allocated set, so the same layout is repeated for the whole
    // ring.
    VkDescriptorSetLayout ring_layouts[VK_BLIT_RING];
    for (VkDescriptorSetLayout& l : ring_layouts) l = s_dsl_blit;
    ai.descriptorSetCount = VK_BLIT_RING;
    ai.pSetLayouts = ring_layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &ai, s_ds_blit_ring) != VK_SUCCESS) return fail("blit set alloc");
    s_ds_blit_idx = 0;

    // The layouts named here must hold when a shader runs. The raw image appears in two of them,
    // shader-read for drawing and general for the pack output, so it has to change layout between
    // those uses. The ring sets are not written here.
    const VkDescriptorImageInfo raw{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo packsrc{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo packdst{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w[3]{};
    // Sets the values common to the three writes; w[2] then replaces the type and binding. The
    // others stay at binding 0 through the zero initialisation.
    for (VkWriteDescriptorSet& x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.descriptorCount = 1;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    w[0].dstSet = s_ds_tex;
    w[0].pImageInfo = &raw;
    w[1].dstSet = s_ds_pack;
    w[1].pImageInfo = &packsrc;
    w[2].dstSet = s_ds_pack;
    w[2].dstBinding = 1;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w[2].pImageInfo = &packdst;
    p_vkUpdateDescriptorSets(s_dev, 3, w, 0, nullptr);
    return 1;
}

// Returns 1 on success and 0 on failure. It does not undo a partial creation itself.
int create_render_targets(void) {
    if (!create_images()) return 0;
    if (!create_fixed_objects()) return 0;
    // Unlike the other steps, this one reports success with 0.
    if (vk_pipelines_create() != 0) return 0;
    void* vmap = nullptr;
    void* tmap = nullptr;
    // The size is in bytes and is multiplied in 64 bits, so that a large vertex count cannot
    // overflow.
    if (!create_buffer_mapped(uint64_t(VK_FLAT_VERTS) * VK_FLAT_STRIDE, &s_vbuf, &s_vmem, &vmap)) return 0;
    if (!create_buffer_mapped(uint64_t(VK_TEX_VERTS) * VK_TEX_STRIDE, &s_tbuf, &s_tmem, &tmap)) return 0;
    s_vmap = static_cast<float*>(vmap);
    s_tmap = static_cast<float*>(tmap);
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    vk_gpu_sync_internal();
    // Has to be set before the upload below, because flush_cpu_upload returns at once while
    // s_ready is 0.
    s_ready = 1;
    // Rectangle corners are inclusive, hence the -1 on both sides.
    up_add(0, 0, VK_VRAM_W - 1, VK_VRAM_H - 1);
    flush_cpu_upload();
    return 1;
}

// Does not wait for the GPU, so no submitted work may still use these objects. The image
// s_vram_img stays; only its view goes here.
void vk_targets_destroy(void) {
    // Destroying the pool frees every set allocated from it, so the set handles below are only
    // cleared.
    VK_DESTROY(vkDestroyDescriptorPool, s_dpool);
    s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
    for (VkDescriptorSet& set : s_ds_blit_ring) set = VK_NULL_HANDLE;
    s_ds_blit_idx = 0;
    VK_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_tex);
    VK_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_blit);
    VK_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_pack);
    VK_DESTROY(vkDestroySampler, s_samp);
    VK_DESTROY(vkDestroyFramebuffer, s_fbo);
    VK_DESTROY(vkDestroyRenderPass, s_rpass);
    // Views go before their images, and further down the images and buffers before the memory
    // bound to them.
    VK_DESTROY(vkDestroyImageView, s_vram_view);
    VK_DESTROY(vkDestroyImageView, s_raw_view);
    VK_DESTROY(vkDestroyImageView, s_ds_view);
    VK_DESTROY(vkDestroyImageView, s_scratch_view);
    VK_DESTROY(vkDestroyImageView, s_up_view);
    // The mapped pointer also tells whether there is a mapping to undo, so it is tested before it
    // is cleared.
    if (s_vmap) p_vkUnmapMemory(s_dev, s_vmem);
    if (s_tmap) p_vkUnmapMemory(s_dev, s_tmem);
    s_vmap = s_tmap = nullptr;
    VK_DESTROY(vkDestroyBuffer, s_vbuf);
    VK_DESTROY(vkDestroyBuffer, s_tbuf);
    VK_DESTROY(vkFreeMemory, s_vmem);
    VK_DESTROY(vkFreeMemory, s_tmem);
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    VK_DESTROY(vkDestroyImage, s_raw_img);
    VK_DESTROY(vkDestroyImage, s_ds_img);
    VK_DESTROY(vkDestroyImage, s_scratch_img);
    VK_DESTROY(vkDestroyImage, s_up_img);
    VK_DESTROY(vkFreeMemory, s_raw_mem);
    VK_DESTROY(vkFreeMemory, s_ds_mem);
    VK_DESTROY(vkFreeMemory, s_scratch_mem);
    VK_DESTROY(vkFreeMemory, s_up_mem);
    s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

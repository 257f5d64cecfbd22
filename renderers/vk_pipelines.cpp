// Vulkan pipelines: the four pipeline layouts, the six graphics shader modules (SPIR-V compiled
// from shaders/ at build time), the pack compute pipeline, and the cache of graphics pipelines.
//
// A graphics pipeline is keyed by kind (flat, textured, blit), blend (0 opaque, 1..4 the PS1
// semi-transparency modes 0..3), stencil mode (replace, equal-keep, equal-invert) and a
// colour-off flag, and built on its first request: start-up creates none. All per-draw values
// travel as push constants; the stencil reference, viewport and scissor are dynamic.
#include <cstddef>

#include "renderers/vk_internal.h"
#include "shaders/blit.frag.spv.h"
#include "shaders/blit.vert.spv.h"
#include "shaders/geo.frag.spv.h"
#include "shaders/geo.vert.spv.h"
#include "shaders/pack.comp.spv.h"
#include "shaders/tex.frag.spv.h"
#include "shaders/tex.vert.spv.h"

// Creates and owns the backend's pipeline objects. vk_pipelines_create must run once the device
// and the three descriptor set layouts exist; it makes the pipeline layouts, the shader modules
// and the compute pipeline. Graphics pipelines come later: get_pipeline turns a key into a slot of
// s_pipe_cache and calls build_pipeline when the slot is null, which also needs s_rpass.
// vk_pipelines_destroy releases everything and nulls the handles, so it also cleans up after a
// creation that stopped halfway.
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
// Kept for as long as the cache is in use, because a pipeline may be built from them at any later
// draw.
VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
               s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
// A null slot means not built yet, or that the last attempt failed.
VkPipeline s_pipe_cache[VK_PIPE_CACHE] = {};
VkPipeline s_pipe_pack = VK_NULL_HANDLE;

// Sizes of two key dimensions. With 3 kinds and 2 colour-off states the cache needs 3 * 10 * 3 * 2
// = 180 slots. The number of kinds is a literal both in the assertion below and in get_pipeline's
// range check, so a new kind has to change both.
enum : int { BLEND_VALUES = 10, STENCIL_MODES = 3 };
static_assert(3 * BLEND_VALUES * STENCIL_MODES * 2 == VK_PIPE_CACHE, "pipeline cache index");

static int fail(const char* message) {
    vk_log(message);
    return -1;
}

// The size is in bytes although the code is passed as 32-bit words, so callers must apply sizeof
// to the array itself, not to a pointer.
static VkShaderModule make_module(const uint32_t* words, size_t bytes) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule module = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

// Builds a layout with at most one descriptor set (none when set is null) and one push-constant
// range starting at offset 0. Code that pushes constants must name the same stages as given here,
// since Vulkan requires the flags to match the range.
static VkPipelineLayout make_layout(const VkDescriptorSetLayout* set, uint32_t bytes, VkShaderStageFlags stages) {
    VkPushConstantRange range{stages, 0, bytes};
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ci.setLayoutCount = set ? 1 : 0;
    ci.pSetLayouts = set;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

// Stops at the first failure and leaves what was already made in the globals for
// vk_pipelines_destroy. It overwrites the handles without releasing them, so a second call needs a
// destroy in between.
int vk_pipelines_create(void) {
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    if (!(s_pl_geo = make_layout(nullptr, sizeof(VkFlatPush), VK_SHADER_STAGE_VERTEX_BIT))) return fail("pl geo");
    if (!(s_pl_tex = make_layout(&s_dsl_tex, sizeof(VkTexPush), vf))) return fail("pl tex");
    if (!(s_pl_blit = make_layout(&s_dsl_blit, sizeof(VkBlitPush), vf))) return fail("pl blit");
    if (!(s_pl_pack = make_layout(&s_dsl_pack, sizeof(VkPackPush), VK_SHADER_STAGE_COMPUTE_BIT)))
        return fail("pl pack");
    s_mod_geo_v = make_module(spv_geo_vert, sizeof spv_geo_vert);
    s_mod_geo_f = make_module(spv_geo_frag, sizeof spv_geo_frag);
    s_mod_tex_v = make_module(spv_tex_vert, sizeof spv_tex_vert);
    s_mod_tex_f = make_module(spv_tex_frag, sizeof spv_tex_frag);
    s_mod_blit_v = make_module(spv_blit_vert, sizeof spv_blit_vert);
    s_mod_blit_f = make_module(spv_blit_frag, sizeof spv_blit_frag);
    // Tested only after all six attempts; modules that did succeed stay in their globals and are
    // released by vk_pipelines_destroy.
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
        return fail("shader module failed");
    VkShaderModule pack = make_module(spv_pack_comp, sizeof spv_pack_comp);
    if (!pack) return fail("pack module failed");
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = pack;
    ci.stage.pName = "main";
    ci.layout = s_pl_pack;
    const VkResult made = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &ci, nullptr, &s_pipe_pack);
    // A pipeline no longer needs its module once creation has returned, so this one is dropped on
    // success and failure alike.
    p_vkDestroyShaderModule(s_dev, pack, nullptr);
    if (made != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return fail("pack pipeline failed");
    }
    return 0;
}

/* ------------------------------------------------------------------------ graphics pipelines */

struct VertexLayout {
    // Bytes from one vertex to the next; count below says how many of the 9 attribute slots are
    // filled.
    uint32_t stride;
    uint32_t count;
    VkVertexInputAttributeDescription attributes[9];
};

// Two floats at 0 and four at 8: 8 + 16 = 24 bytes, the flat stride. Locations and offsets must
// match the vertex shader's inputs and the code that fills the buffer.
static const VertexLayout kFlatLayout = {
    VK_FLAT_STRIDE, 2, {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}}};

// Tightly packed floats: each offset is the previous one plus that attribute's size, and the last
// ends at 72 + 4 = 76, the textured stride.
static const VertexLayout kTexLayout = {VK_TEX_STRIDE,
                                        9,
                                        {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                         {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
                                         {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
                                         {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
                                         {4, 0, VK_FORMAT_R32G32_SFLOAT, 40},
                                         {5, 0, VK_FORMAT_R32_SFLOAT, 48},
                                         {6, 0, VK_FORMAT_R32_SFLOAT, 52},
                                         {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
                                         {8, 0, VK_FORMAT_R32_SFLOAT, 72}}};

// Blend value -> colour factors, operation and constant (PS1 modes 0..3 are blends 1..4).
struct BlendRow {
    VkBlendFactor src, dst;
    VkBlendOp op;
    // Copied to all four blend constants; the CONSTANT_ALPHA factors read the fourth.
    float constant;
};
// For source 0.4 over destination 0.6, rows 0 to 4 give 0.4, 0.5, 1.0, 0.2 and 0.7. Reverse
// subtract means destination minus source.
static const BlendRow kBlend[5] = {
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 1.0f},
    {VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_ADD, 0.5f},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 1.0f},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f},
    {VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0.25f},
};

// Expects a key already range-checked by get_pipeline: a kind that is neither flat nor textured is
// treated as blit.
static VkPipeline build_pipeline(int kind, int blend, int stencil_mode, int colour_off) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (VkPipelineShaderStageCreateInfo& s : stages) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[0].module = kind == VK_KIND_FLAT ? s_mod_geo_v : kind == VK_KIND_TEX ? s_mod_tex_v : s_mod_blit_v;
    stages[1].module = kind == VK_KIND_FLAT ? s_mod_geo_f : kind == VK_KIND_TEX ? s_mod_tex_f : s_mod_blit_f;

    // Blit has no vertex input: the state below keeps zero bindings and attributes, so its draws
    // need no vertex buffer.
    const VertexLayout* vl = kind == VK_KIND_FLAT ? &kFlatLayout : kind == VK_KIND_TEX ? &kTexLayout : nullptr;
    VkVertexInputBindingDescription binding{0, vl ? vl->stride : 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    if (vl) {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &binding;
        vi.vertexAttributeDescriptionCount = vl->count;
        vi.pVertexAttributeDescriptions = vl->attributes;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // Only the counts are fixed here; the values are dynamic, so the pointers may stay null.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles are drawn whichever way they wind, which is also why front and back share one
    // stencil state.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkStencilOpState st{};
    st.failOp = VK_STENCIL_OP_KEEP;
    st.depthFailOp = VK_STENCIL_OP_KEEP;
    // Only stencil bit 0 is compared and written. With equal-invert and reference 0, the first
    // fragment on a pixel holding 0 passes and flips it to 1, so a second one on that pixel fails;
    // with reference 1 it works the other way round.
    st.compareMask = 1;
    st.writeMask = 1;
    st.compareOp = stencil_mode == VK_STENCIL_REPLACE ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
    st.passOp = stencil_mode == VK_STENCIL_REPLACE        ? VK_STENCIL_OP_REPLACE
                : stencil_mode == VK_STENCIL_EQUAL_INVERT ? VK_STENCIL_OP_INVERT
                                                          : VK_STENCIL_OP_KEEP;
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Depth testing stays off from the zero initialisation, so only the stencil test can reject a
    // fragment here.
    ds.stencilTestEnable = VK_TRUE;
    ds.front = st;
    ds.back = st;

    // Blend values 5 to 9 pass get_pipeline's check but have no row; they use row 0, whose factors
    // one and zero yield the plain source colour even with blending enabled.
    const BlendRow& row = kBlend[blend >= 0 && blend <= 4 ? blend : 0];
    VkPipelineColorBlendAttachmentState att{};
    att.blendEnable = blend > 0 ? VK_TRUE : VK_FALSE;
    att.srcColorBlendFactor = row.src;
    att.dstColorBlendFactor = row.dst;
    att.colorBlendOp = row.op;
    // Alpha is never blended: the shader's alpha replaces the stored one in every mode.
    att.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    att.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    att.alphaBlendOp = VK_BLEND_OP_ADD;
    // With colour off the draw still runs its stencil test and update.
    att.colorWriteMask = colour_off ? 0
                                    : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                          VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    for (float& c : cb.blendConstants) c = row.constant;

    // These three must be set in the command buffer before drawing; in return, changing them needs
    // no further cache key.
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;

    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = &ds;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = kind == VK_KIND_FLAT ? s_pl_geo : kind == VK_KIND_TEX ? s_pl_tex : s_pl_blit;
    // The pipeline can only be used in render passes compatible with s_rpass; the subpass is 0 by
    // zero initialisation.
    ci.renderPass = s_rpass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline) != VK_SUCCESS) {
        vk_log("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    return pipeline;
}

// Mixed-radix index with steps of 60, 6, 2 and 1. Textured, blend 2, equal-keep, colour on gives
// 60 + 12 + 2 + 0 = 74; the largest key gives 120 + 54 + 4 + 1 = 179. Any nonzero colour_off
// counts as 1.
int vk_pipeline_index(int kind, int blend, int stencil_mode, int colour_off) {
    return kind * (BLEND_VALUES * STENCIL_MODES * 2) + blend * (STENCIL_MODES * 2) + stencil_mode * 2 +
           (colour_off ? 1 : 0);
}

VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int colour_off) {
    // An out-of-range value would otherwise alias another key's slot or index past the array.
    if (kind < 0 || kind > 2 || blend < 0 || blend >= BLEND_VALUES || stencil_mode < 0 || stencil_mode >= STENCIL_MODES)
        return VK_NULL_HANDLE;
    // Taken by reference so that the new pipeline lands in the cache. A failed build leaves null,
    // and the next request for that key tries again.
    VkPipeline& entry = s_pipe_cache[vk_pipeline_index(kind, blend, stencil_mode, colour_off)];
    if (!entry) entry = build_pipeline(kind, blend, stencil_mode, colour_off);
    return entry;
}

// Needs s_dev still alive and no submitted work using these pipelines. Null handles are skipped,
// so repeating the call does nothing.
void vk_pipelines_destroy(void) {
    for (VkPipeline& p : s_pipe_cache) VK_DESTROY(vkDestroyPipeline, p);
    VK_DESTROY(vkDestroyPipeline, s_pipe_pack);
    VK_DESTROY(vkDestroyShaderModule, s_mod_geo_v);
    VK_DESTROY(vkDestroyShaderModule, s_mod_geo_f);
    VK_DESTROY(vkDestroyShaderModule, s_mod_tex_v);
    VK_DESTROY(vkDestroyShaderModule, s_mod_tex_f);
    VK_DESTROY(vkDestroyShaderModule, s_mod_blit_v);
    VK_DESTROY(vkDestroyShaderModule, s_mod_blit_f);
    VK_DESTROY(vkDestroyPipelineLayout, s_pl_geo);
    VK_DESTROY(vkDestroyPipelineLayout, s_pl_tex);
    VK_DESTROY(vkDestroyPipelineLayout, s_pl_blit);
    VK_DESTROY(vkDestroyPipelineLayout, s_pl_pack);
}

// Vulkan renderer. Not built yet: its table carries the name "vulkan" and stands on the software
// table's operations; like the real one it has no full wide dump.
#include "renderers/gpu_vk_renderer.h"

static const RenderBackend VK_BACKEND = [] {
    RenderBackend table = SW_BACKEND;
    table.name = "vulkan";
    table.wide_dump_full = nullptr;
    return table;
}();

const RenderBackend* vk_backend_get(void) { return &VK_BACKEND; }

// Vulkan renderer: the renderer-interface table of the Vulkan backend.
#pragma once

#include "gpu/gpu_render.h"

extern "C" {

// The "vulkan" table (no full wide dump); never null.
const RenderBackend* vk_backend_get(void);

}  // extern "C"

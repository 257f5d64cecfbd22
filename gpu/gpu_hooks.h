// Calls from the GPU up into the layers built on it: the mod runtime's per-frame turn, game-text
// translation of VRAM uploads and the hardware renderers' backend tables.
//
// The runtime's wiring installs the real table at bring-up. Until then every entry is neutral:
// the mod turn and the translation do nothing, and no hardware renderer exists, so asking for one
// keeps the software renderer.
#pragma once

#include "gpu/gpu_render.h"

extern "C" {

struct GpuHookTable {
    void (*mod_runtime_on_vblank)(void);
    // 1 when the upload at x, y of w x h was a translated text block and was replaced.
    int (*text_xlate_vram_upload)(int x, int y, int w, int h);
    const RenderBackend* (*gl_backend_get)(void);
    const RenderBackend* (*vk_backend_get)(void);
};

// The table in force; never null.
extern const GpuHookTable* g_gpu_hooks;
// Installs a table (every entry set); null puts the neutral one back.
void gpu_hooks_install(const GpuHookTable* table);

}  // extern "C"

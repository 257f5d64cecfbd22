// What the debug server's video commands need from the renderers and presentation, which sit
// above the diagnostics: the front end's wiring installs the table at bring-up. A missing table or
// slot does nothing, so a debug server in a bare test host reads the CPU copy of VRAM as it is.
#pragma once

extern "C" {

struct DebugVideoHooks {
    // Write the OpenGL / Vulkan renderer's own VRAM back into the GPU's CPU copy (each does
    // nothing when its renderer is not active or holds nothing newer).
    void (*gl_sync_cpu)(void);
    void (*vk_sync_cpu)(void);
};

void debug_video_hooks_install(const DebugVideoHooks* hooks);  // null uninstalls
void debug_video_sync_gl(void);
void debug_video_sync_all(void);

}  // extern "C"

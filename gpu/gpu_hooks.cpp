/*
 * Backs the GPU's upward calls with one swappable table pointer, so callers need not test whether
 * a table was installed.
 */
#include "gpu/gpu_hooks.h"

static void neutral_mod_vblank(void) {}
static int neutral_text_upload(int, int, int, int) { return 0; }
static const RenderBackend* no_backend(void) { return nullptr; }

static const GpuHookTable kNeutral = {neutral_mod_vblank, neutral_text_upload, no_backend, no_backend};

const GpuHookTable* g_gpu_hooks = &kNeutral;

void gpu_hooks_install(const GpuHookTable* table) { g_gpu_hooks = table ? table : &kNeutral; }

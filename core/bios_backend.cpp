// BIOS backends and dispatch: the registry, activation and the two dispatch entry points.
#include "core/bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"
#include "core/run_status.h"

const PsxBiosBackend* const* psx_bios_registry = nullptr;
uint32_t psx_bios_registry_count = 0;

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;

int32_t g_psx_call_bail = 0;

void psx_bios_registry_set(const PsxBiosBackend* const* entries, uint32_t count) {
    psx_bios_registry = entries;
    psx_bios_registry_count = entries ? count : 0;
}

/* ------------------------------------------------------------------------ dispatch */

// A dispatch means the guest goes on: an earlier interpreter stop did not end the run.
void psx_dispatch(GuestCpuContext* ctx, uint32_t pc) {
    run_stop_clear();
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(ctx, pc);
}

void psx_dispatch_call(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc) {
    run_stop_clear();
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(ctx, target, return_pc);
}

/* ------------------------------------------------------------------------ registry scans */

// The i-th registry entry when it is usable (present and described), else null.
static const PsxBiosBackend* registry_usable(uint32_t i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    return (b && b->image) ? b : nullptr;
}

const PsxBiosBackend* psx_bios_find(const char* id) {
    if (!id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = registry_usable(i);
        if (b && b->image->image_id && std::strcmp(b->image->image_id, id) == 0) return b;
    }
    return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = registry_usable(i);
        if (b && b->image->bundled) return b;
    }
    return nullptr;
}

int psx_bios_has_selectable(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = registry_usable(i);
        if (b && !b->image->bundled) return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------------ activation */

int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    // The HLE layer reads anchors from the image; the boot plan turns features back on.
    psx_bios_hle_configure(0, 0);
    return 1;
}

/* ------------------------------------------------------------------------ fixed answers */

int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }

void interp_init(void) {}
int interp_step(void) { return 0; }
int interp_run(uint32_t) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
int interp_trace_get(int, uint32_t*) { return 0; }

// GPU core. Not drawing yet: GPUSTAT reports the idle, ready state it has after reset,
// GPUREAD reads 0 and command words are accepted and dropped. The VBlank hand-off to the host
// frame works.
#include "gpu/gpu.h"

#include "core/interrupts.h"
#include "net/psx_netplay.h"

static constexpr uint32_t kGpuStatAfterReset = 0x14800000;

uint32_t gpu_read_gpuread(void) { return 0; }
uint32_t gpu_read_gpustat(void) { return kGpuStatAfterReset; }
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
static void (*s_vblank_callback)(void);
static int32_t s_present_pending;  // presents owed; <= 0 means none

void gpu_set_vblank_callback(void (*callback)(void)) { s_vblank_callback = callback; }

// Offline the host frame runs as the tick's last action. In netplay it must not run inside guest
// code a rollback could cut short, so the tick only owes one present for a safe point to pay.
void gpu_vblank_tick(void) {
    psx_irq_raise(IRQ_VBLANK, 0);
    if (s_vblank_callback == nullptr) return;
    if (!psx_netplay_active())
        s_vblank_callback();
    else if (s_present_pending <= 0)
        s_present_pending = 1;
}

void gpu_vblank_clear_deferred_present(void) { s_present_pending = 0; }

// Presents are only owed in netplay, whose safe-point rules come with the netplay session.
void gpu_vblank_flush_present(void) {
    if (s_vblank_callback == nullptr) s_present_pending = 0;
}
int gpu_vblank_present_pending(void) { return s_present_pending > 0; }

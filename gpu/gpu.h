// GPU ports: GP0 (commands and VRAM data) and GP1 (display control), GPUREAD and GPUSTAT.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { GPU_GP0_PORT = 0x1F801810, GPU_GP1_PORT = 0x1F801814 };

uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);
// Where the next GP0 word came from (the port, or the RAM word a BIOS copy loop reads).
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
// The GPU's per-VBlank step, called by the interrupt controller once per VBlank: requests the
// VBlank interrupt and hands the frame to the host through the VBlank callback.
void gpu_vblank_tick(void);
// Installs the host frame that each VBlank runs (null: none).
void gpu_set_vblank_callback(void (*callback)(void));
// Runs owed presents when the moment is safe; called at interrupt check points.
void gpu_vblank_flush_present(void);
// 1 while a present is owed (netplay runs the host frame at a safe point instead of in the tick).
int gpu_vblank_present_pending(void);
// Forgets presents owed by earlier VBlanks (start-up, state restore, rollback resume).
void gpu_vblank_clear_deferred_present(void);

}  // extern "C"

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

}  // extern "C"

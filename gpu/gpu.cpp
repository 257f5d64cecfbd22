// GPU core. Not drawing yet: GPUSTAT reports the idle, ready state it has after reset,
// GPUREAD reads 0 and command words are accepted and dropped.
#include "gpu/gpu.h"

static constexpr uint32_t kGpuStatAfterReset = 0x14800000;

uint32_t gpu_read_gpuread(void) { return 0; }
uint32_t gpu_read_gpustat(void) { return kGpuStatAfterReset; }
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}

// GTE: the geometry coprocessor (COP2), its registers and commands.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// command = instruction bits 0 to 24.
void gte_execute(GuestCpuContext* ctx, uint32_t command);
uint32_t gte_read_data(GuestCpuContext* ctx, uint32_t reg);
uint32_t gte_read_ctrl(GuestCpuContext* ctx, uint32_t reg);
void gte_write_data(GuestCpuContext* ctx, uint32_t reg, uint32_t value);
void gte_write_ctrl(GuestCpuContext* ctx, uint32_t reg, uint32_t value);
// SWC2 stored GTE data register reg at address: the precision tracker follows the word.
void gte_precision_store_word(uint32_t address, uint32_t reg);

}  // extern "C"

// Savestates: save slots and their safe-point step.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// At a safe point: performs a pending save (resuming at check_pc) or a pending load.
void savestate_poll(GuestCpuContext* context, uint32_t check_pc);

// Sets the save-state root and its BIOS-token folder.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t shipped_word_sum);
// Queues a load of slot 0..11 for the next safe point; 0 when staged, -1 when refused.
int savestate_request_load(int slot);

}  // extern "C"

// Overlay capture: records code blocks the game loads into RAM, as evidence for later shard
// generation.
#pragma once

#include <cstdint>

extern "C" {

// A CD-ROM block transfer is about to overwrite [address, address + length).
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// A CD-ROM block transfer loaded length bytes (src points at them in RAM) at address.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* src);

}  // extern "C"

// Overlay capture: records code blocks the game loads into RAM, as evidence for later shard
// generation.
#pragma once

#include <cstdint>

extern "C" {

// A CD-ROM block transfer is about to overwrite [address, address + length).
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// A CD-ROM block transfer loaded length bytes (src points at them in RAM) at address.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* src);

// Per-frame autocapture step; at exit the writers are joined and the capture index committed.
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);

}  // extern "C"

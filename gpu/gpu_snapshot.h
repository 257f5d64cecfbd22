// GPU snapshot: the GPU core's registers as one flat little-endian blob of GPU_SNAPSHOT_BYTES
// (VRAM is saved separately by the machine state), written and read with the device field cursor.
//
// One emitter serves the counting pass (null cursor) and the write pass, so the size and the
// layout cannot drift apart; the reader mirrors it field by field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pst_cursor.h"

extern "C" {

enum : uint32_t { GPU_SNAPSHOT_BYTES = 288 };

uint32_t gpu_snapshot_bytes(void);
// buf holds gpu_snapshot_bytes() bytes.
void gpu_snapshot_write(void* buf);
// 1 when the blob was applied; 0 (nothing changed) for a wrong length, a null buffer or a field
// outside the range the GPU itself can reach. The renderer's drawing area, mask bits, texture
// window and draw offset follow the restored state.
int gpu_snapshot_read(const void* buf, uint32_t len);

// The same blob for a co-simulation harness, and a text form of its fields.
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(void* buf);
void gpu_cosim_dump(char* buf, int cap);

}  // extern "C"

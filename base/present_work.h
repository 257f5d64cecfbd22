// What the presentation did on the host per frame: readbacks of the GPU's VRAM image or a wide
// surface into CPU memory, uploads of CPU pixels to the GPU, program or pipeline binds, waits for
// the GPU (a finish, a fence, an idle queue), next to the presents that present_count.h counts.
// The presenters note each as it happens; the presentation benchmark divides them by frames, so
// work that runs whether or not the frame needs it shows up as a per-frame rate.
#pragma once

#include <cstdint>

enum class PresentWork : uint8_t { Readback, Upload, Bind, Wait, Count };

// One piece of work of this kind happened now (main thread).
void present_work_note(PresentWork kind);
uint64_t present_work_total(PresentWork kind);
// Forgets every count (tests, benchmarks).
void present_work_reset(void);

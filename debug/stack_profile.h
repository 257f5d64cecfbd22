// Guest stack profile: one sample every 128 host frames in a ring of 512, for the run report.
// The runtime does not measure stack use, so every sample's size is 0 KiB.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { STACK_PROFILE_STRIDE = 128, STACK_PROFILE_RING_SIZE = 512 };

// Called once per host frame with the new frame number.
void stack_profile_note_frame(uint64_t frame);
// {"now":{"f":F,"kb":K},"max_kb":0,"stride":128,"count":N,"samples":[{"f":F,"kb":K},...]}, oldest
// first; samples stop when fewer than 48 bytes remain. Returns the length (0 when it cannot start).
int stack_profile_json(char* buf, int size);
// Forgets every sample (a new session).
void stack_profile_reset(void);

}  // extern "C"

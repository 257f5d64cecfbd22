// The rollback engine's millisecond clock: the monotonic clock as seconds x 1000 plus
// nanoseconds / 1,000,000, truncated to 32 bits. It wraps after about 49.7 days, so every user
// compares two readings by unsigned difference (now - then), which stays right across the wrap.
#pragma once

#include <cstdint>

extern "C" {

uint32_t rbe_mono_ms(void);

}  // extern "C"

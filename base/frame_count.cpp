// Storage of the host frame counter (see frame_count.h).
#include "base/frame_count.h"

uint64_t s_frame_count = 0;

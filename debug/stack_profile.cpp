// Guest stack profile ring.
#include "debug/stack_profile.h"

#include <cstdio>

#include "base/frame_count.h"

// Keeps the frame numbers that are multiples of the stride in a ring and prints them as JSON; the
// running count picks the slot to write and tells the reader how many samples are held and where
// the oldest lies.
struct StackSample {
    uint64_t frame;
    uint32_t kb;
};
static StackSample s_samples[STACK_PROFILE_RING_SIZE];
static uint64_t s_sample_count;

void stack_profile_note_frame(uint64_t frame) {
    if (frame % STACK_PROFILE_STRIDE != 0) return;
    s_samples[s_sample_count % STACK_PROFILE_RING_SIZE] = StackSample{frame, 0};
    s_sample_count++;
}

void stack_profile_reset(void) { s_sample_count = 0; }

int stack_profile_json(char* buf, int size) {
    if (buf == nullptr || size <= 0) return 0;
    int pos = std::snprintf(buf, size_t(size), "{\"now\":{\"f\":%llu,\"kb\":0},\"max_kb\":0,\"stride\":%u,\"count\":%llu,\"samples\":[",
                            (unsigned long long)s_frame_count, STACK_PROFILE_STRIDE, (unsigned long long)s_sample_count);
    if (pos < 0 || pos >= size) return 0;
    const uint64_t held = s_sample_count < STACK_PROFILE_RING_SIZE ? s_sample_count : uint64_t(STACK_PROFILE_RING_SIZE);
    // A sample takes at most 43 characters, so the 48-byte test leaves room for the closing
    // brackets and terminator.
    for (uint64_t i = 0; i < held && size - pos >= 48; i++) {
        // After 600 samples 512 are held, and the oldest is in slot 600 - 512 = 88.
        const StackSample& s = s_samples[(s_sample_count - held + i) % STACK_PROFILE_RING_SIZE];
        pos += std::snprintf(buf + pos, size_t(size - pos), "%s{\"f\":%llu,\"kb\":%u}", i ? "," : "",
                             (unsigned long long)s.frame, s.kb);
    }
    if (size - pos < 3) return 0;
    pos += std::snprintf(buf + pos, size_t(size - pos), "]}");
    return pos;
}

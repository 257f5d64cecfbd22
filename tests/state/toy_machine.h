// A small deterministic stand-in for the console in rollback tests: 4 KiB of state that a seeded
// generator evolves every tick, mixed with the pads delivered for that tick, with snapshot and
// restore to malloc'd bytes (as the ring expects) and a CRC-32 digest.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "state/rbe_input_hist.h"

struct ToyMachine {
    static constexpr uint32_t kWords = 1024;
    static constexpr uint32_t kTouchedPerTick = 64;
    uint32_t words[kWords];
    uint64_t rng;
    uint32_t ticks_run;
};

inline void toy_reset(ToyMachine& m, uint64_t seed) {
    std::memset(&m, 0, sizeof m);
    m.rng = seed | 1;
    for (uint32_t i = 0; i < ToyMachine::kWords; ++i) m.words[i] = i * 0x9E3779B9u;
}

inline uint64_t toy_next(ToyMachine& m) {
    m.rng ^= m.rng << 13;
    m.rng ^= m.rng >> 7;
    m.rng ^= m.rng << 17;
    return m.rng;
}

// One tick: every pad bit and axis feeds the generator, so any input difference changes the state.
inline void toy_step(ToyMachine& m, const RbeInputFrame* pads, int count) {
    for (int s = 0; s < count; ++s) {
        uint64_t pad = uint64_t(pads[s].buttons) | uint64_t(uint8_t(pads[s].stick_x)) << 16 |
                       uint64_t(uint8_t(pads[s].stick_y)) << 24 | uint64_t(pads[s].analog) << 32;
        m.rng ^= (pad + 1) * 0x100000001B3ull * uint64_t(s + 1);
    }
    for (uint32_t i = 0; i < ToyMachine::kTouchedPerTick; ++i) {
        uint64_t r = toy_next(m);
        m.words[r % ToyMachine::kWords] ^= uint32_t(r >> 32) + m.words[(r >> 20) % ToyMachine::kWords];
    }
    ++m.ticks_run;
}

inline void* toy_snapshot(const ToyMachine& m, uint64_t* size) {
    void* blob = std::malloc(sizeof m);
    std::memcpy(blob, &m, sizeof m);
    *size = sizeof m;
    return blob;
}

inline bool toy_restore(ToyMachine& m, const void* blob, uint64_t size) {
    if (!blob || size != sizeof m) return false;
    std::memcpy(&m, blob, sizeof m);
    return true;
}

inline uint32_t toy_digest(const void* blob, uint64_t size) { return crc32_compute(blob, size); }

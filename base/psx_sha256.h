// SHA-256 (FIPS 180-4), used to fingerprint discs, files and mod patch targets and to check
// downloads against their published digests.
//
// Incremental use: psx_sha256_init, any number of psx_sha256_update calls, psx_sha256_final.
// psx_sha256_compute does all three for one buffer. A context belongs to one caller at a time;
// the functions themselves keep no state.
#pragma once

#include <cstdint>

extern "C" {

struct PsxSha256Context {
    uint32_t state[8];     // chaining values H0..H7
    uint64_t length;       // message bytes seen so far
    uint8_t buffer[64];    // partial block waiting for more input
    uint64_t buffered;     // bytes used in buffer, always < 64 between calls
};

void psx_sha256_init(PsxSha256Context* ctx);
void psx_sha256_update(PsxSha256Context* ctx, const void* data, uint64_t length);
void psx_sha256_final(PsxSha256Context* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]);

}  // extern "C"

// Internal, for tests: true makes every block go through the portable code even where the CPU
// has the SHA instructions; false restores the run-time choice. The accelerated query says
// whether that choice would use the faster path on this machine.
void psx_sha256_force_portable(bool on);
bool psx_sha256_accelerated_available();

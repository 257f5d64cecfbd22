// CRC-32 as zlib and PNG compute it: reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF. It names BIOS images, checks shard manifests and captured code, digests the
// machine state for netplay and the self-check, and verifies downloaded archives.
//
// crc32_update moves the raw register over more bytes without any inversion, so callers can
// chain buffers: start from 0xFFFFFFFF, update per buffer, invert once at the end (which is
// what crc32_compute does for a single buffer). The functions keep no state; their tables are
// built at compile time, so any thread may call them at any time.
#pragma once

#include <cstdint>

extern "C" {

uint32_t crc32_update(uint32_t reg, const void* data, uint64_t length);
uint32_t crc32_compute(const void* data, uint64_t length);

}  // extern "C"

// Internal, for tests: true makes every call take the portable table path even where the CPU
// offers carry-less multiply; false restores the run-time choice. The accelerated query says
// whether that choice would use the faster path on this machine.
void crc32_force_portable(bool on);
bool crc32_accelerated_available();

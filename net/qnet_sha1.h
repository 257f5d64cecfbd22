// SHA-1 (FIPS 180-4) in one call, for the WebSocket accept key. Not for anything that needs
// collision resistance.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t { QNET_SHA1_BYTES = 20 };

// The big-endian digest of any length of input, including 0; data may be null when length is 0.
void qnet_sha1(const void* data, size_t length, uint8_t out[QNET_SHA1_BYTES]);

}  // extern "C"

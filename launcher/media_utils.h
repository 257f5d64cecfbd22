// Checksums and a blank memory card for the launcher's media checks. The model hashes a chosen
// cartridge image against the digests the game declares, keeps a SHA-1 text of it, and writes a
// fresh card when a player asks for one. CRC-32 and SHA-256 are the runtime's own routines;
// SHA-1 lives here because only the launcher needs it. One-shot over a memory buffer, no state.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t { MIRVEKUI_MEMCARD_BYTES = 131072 };

// CRC-32 (reflected polynomial 0xEDB88320, initial and final inversion); 0 for an empty buffer.
uint32_t mirvekui_crc32_compute(const void* data, size_t length);
void mirvekui_sha256_compute(const void* data, size_t length, uint8_t out[32]);
void mirvekui_sha1_compute(const void* data, size_t length, uint8_t out[20]);
// 40 lower-case hex digits and a NUL; out may overlap the digest.
void mirvekui_sha1_hex(const uint8_t digest[20], char out[41]);
// A freshly formatted 131,072-byte card image at path, replacing the file as a whole (a failed
// write leaves any old file as it was). 0 written, -1 failed (null or empty path, missing
// directory, write failure).
int mirvekui_memcard_format_file(const char* path);

}  // extern "C"

// Patches for cartridge ROM images, applied in memory: IPS, its 32-bit-offset form IPS32, and BPS
// version 1. A run takes the source image and the patch and, on success, hands back a new buffer
// (allocated with malloc; the caller frees it) with its length. Nothing touches the disk here.
//
// The patch is untrusted input: every field is checked against the bytes that remain, so a cut or
// hostile patch fails (0) instead of reading or writing out of bounds. A failed run frees what it
// allocated and leaves the out parameters untouched. BPS checks the patch CRC-32 and the source
// CRC-32 before any work, and the target CRC-32 at the end.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int { kRomPatchUnknown = 0, kRomPatchIps = 1, kRomPatchIps32 = 2, kRomPatchBps = 3 };

// The kind by the first bytes: "PATCH" 1, "IPS32" 2, "BPS1" 3, anything else (or fewer than 4
// bytes) 0.
int ips_detect_format(const uint8_t* patch, size_t patch_length);
// 1 applied (*out and *out_length set), 0 refused.
int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
// IPS or IPS32 by a "PATCH"/"IPS32" header, BPS by "BPS1"; anything else is refused.
int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length);

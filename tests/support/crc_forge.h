// Test images with a chosen CRC-32: four bytes of a buffer are set so that the whole buffer's
// CRC-32 becomes the target. Lets the BIOS tests make a file that a check accepts by size and
// CRC-32 without any real BIOS bytes in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Overwrites data[offset..offset+3]; offset + 4 must not exceed the size.
void crc32_forge(std::vector<uint8_t>& data, size_t offset, uint32_t target);

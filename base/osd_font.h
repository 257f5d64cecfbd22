// The overlay's 8x8 bitmap font: the printable characters 0x20..0x7E, one byte per row from the
// top, bit 0 the leftmost pixel. The glyphs are those of the public-domain font8x8 basic set,
// derived from the IBM PC BIOS font.
#pragma once

#include <cstdint>

enum : int { FONT8X8_FIRST = 0x20, FONT8X8_LAST = 0x7E, FONT8X8_GLYPHS = FONT8X8_LAST - FONT8X8_FIRST + 1 };

extern const uint8_t FONT8X8[FONT8X8_GLYPHS][8];

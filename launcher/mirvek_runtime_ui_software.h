// What the settings overlay's software renderer lets its tests and hosts measure: the
// palette chosen by a platform id, the panel geometry for a buffer size, and the two drawing
// primitives (a clipped, optionally blended rectangle and a string in the built-in 5x7 font).
// Colours are 0xRRGGBB; every pixel written has alpha 0xFF.
#pragma once

#include <cstdint>

#include <cstddef>

struct MirvekRuntimeUi;
struct MirvekRuntimeUiItem;

namespace mirvek_soft {

struct Palette {
    uint32_t panel, divider, highlight, accent, muted, text;
};

// Where the overlay draws in a buffer of width x height (before any subtitle wrap).
struct Layout {
    int scale;                     // height / 224, at least 1
    int panel_x, panel_y, panel_w, panel_h;
    int content_left, content_right;
};

// Case-insensitive on the first two or three characters of the id; null or unknown: the default.
Palette palette_for(const char* platform_id);
Layout layout_for(int width, int height);

// Fills the rectangle clipped to the buffer: alpha 255 writes rgb opaque, any other alpha blends
// each channel as (alpha * src + (255 - alpha) * dst) / 255.
void rect(uint32_t* pixels, int width, int height, int pitch, int x, int y, int w, int h, uint32_t rgb, int alpha);
// Draws text from (x, y); stops before the first glyph that would pass clip_right. Bytes of 128 and
// above take no room; lower case draws as capitals.
void draw_text(uint32_t* pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t rgb,
               const char* text, int clip_right);
// The width text takes at a scale: 6 * scale per byte below 128.
int text_width(const char* text, int scale);
// The value column of an item row (">", "On", a choice label, "?", the number).
void value_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* out, size_t size);
// The packed 5x7 glyph drawn for a byte (the fallback glyph for codes outside the font).
uint64_t glyph_for(unsigned char c);

}  // namespace mirvek_soft

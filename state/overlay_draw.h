// Drawing for the state overlays (the save-state menu and the rewind panel): fixed-size ARGB
// images drawn on the CPU with an 8 x 8 bitmap font and the console-button glyphs the hints use.
// Everything is clipped to the image.
#pragma once

#include <cstdint>

extern "C" {

struct OverlayImage {
    uint32_t* pixels;  // row-major 0xAARRGGBB
    int width, height;
};

// Characters 32..90 of the overlay font (base/osd_font.h); row bytes, bit 0 the leftmost pixel.
// Lower case is drawn as upper case, anything else as '?'.
const uint8_t* overlay_glyph(char c);

void overlay_fill(OverlayImage* image, int x0, int y0, int x1, int y1, uint32_t colour);  // inclusive
void overlay_frame(OverlayImage* image, int x0, int y0, int x1, int y1, int thickness, uint32_t colour);
// Text at (x, y), 8 pixels per character at scale 1.
void overlay_text(OverlayImage* image, int x, int y, const char* text, uint32_t colour, int scale);

// Button glyphs, each drawn from its left x, centred on (x + 9, cy) with the caption row's
// geometry: the D-pad plus, the cross, the square outline and the circle ring (whose centre takes
// hole_colour).
void overlay_glyph_dpad(OverlayImage* image, int x, int cy, uint32_t colour);
void overlay_glyph_cross(OverlayImage* image, int x, int cy, uint32_t colour);
void overlay_glyph_square(OverlayImage* image, int x, int cy, uint32_t colour);
void overlay_glyph_circle(OverlayImage* image, int x, int cy, uint32_t colour, uint32_t hole_colour);

// Nearest-neighbour copy of a src_w x src_h picture into the w x h box at (x, y), alpha forced
// opaque when opaque is set.
void overlay_blit_scaled(OverlayImage* image, int x, int y, int w, int h, const uint32_t* src, int src_w, int src_h,
                         int opaque);

enum : int { OVERLAY_HOTKEY_LABEL_MAX = 32 };

// The label of the first key bound to a host hotkey action ("F7", "Ctrl+S"), or fallback when
// it has none. The text lives until the next call.
const char* overlay_hotkey_label(int action, const char* fallback);

}  // extern "C"

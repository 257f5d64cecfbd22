// OpenGL presentation: the picture's shape in the window and where the on-screen images go, as
// pure rules (the images come from renderers/osd_sources.h).
#pragma once

#include <cstdint>

extern "C" {

// A rectangle in window pixels from the window's top-left corner.
struct GlPresentRect {
    int x, y, w, h;
};

// The picture at num:den fitted into a W x H window: full height and centred horizontally when
// the window is wider, else full width and centred vertically (halves rounded down).
GlPresentRect gl_present_fit(int W, int H, int num, int den);

// Scale factor and margin of the on-screen images for a window H pixels high.
struct GlOsdPlacement {
    int scale, margin;
};
GlOsdPlacement gl_osd_scale(int H);
// Top-left of the volume image of w x h: its right edge margin pixels from the window's right
// edge and centred vertically, at margin where that does not fit.
void gl_osd_volume_position(int W, int H, int w, int h, int margin, int* x, int* y);

}  // extern "C"

// OpenGL presentation: the picture's shape in the window and where the on-screen images go, as
// pure rules, and the sources the on-screen images are drawn from.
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

// One on-screen image: 32-bit BGRA pixels, top row first.
struct GlOsdImage {
    const uint32_t* pixels;
    int w, h;
};

// Where the on-screen images come from; each answers 1 with an image to draw. Null entries draw
// nothing. The frontend installs its sources when it has them.
struct GlOsdSources {
    int (*needs_present)(void);           // an image changed: an unchanged frame is still presented
    int (*message)(GlOsdImage* out);      // the toast, at the top-left margin
    int (*volume)(GlOsdImage* out);       // the volume bar, right edge, centred vertically
    int (*rewind_bar)(GlOsdImage* out, float* slide);  // full width, slid up from the bottom
    int (*savestate_menu)(GlOsdImage* out);            // over the whole window
    void (*present_done)(void);           // after every swap
};
void gl_renderer_set_osd_sources(const GlOsdSources* sources);

}  // extern "C"

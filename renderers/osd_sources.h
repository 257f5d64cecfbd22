// Where the presenters find the host's on-screen images (message banner, volume bar, rewind
// panel, save-state menu) that they draw over the picture. The frontend owns the images and
// installs its sources once; OpenGL and Vulkan only read them.
#pragma once

#include <cstdint>

extern "C" {

// One on-screen image: 32-bit pixels with the bytes blue, green, red, alpha, top row first.
struct OsdImage {
    const uint32_t* pixels;
    int w, h;
};

// Each source answers 1 with an image to draw. Null entries draw nothing.
struct OsdSources {
    int (*needs_present)(void);                      // an image changed: an unchanged frame is still presented
    int (*message)(OsdImage* out);                   // the toast, at the top-left margin
    int (*volume)(OsdImage* out);                    // the volume bar, right edge, centred vertically
    int (*rewind_bar)(OsdImage* out, float* slide);  // slid up from the bottom by slide (0 to 1)
    int (*savestate_menu)(OsdImage* out);            // centred over the picture
    void (*present_done)(void);                      // after every present
};

// Null removes them.
void renderer_set_osd_sources(const OsdSources* sources);
const OsdSources& renderer_osd_sources(void);

}  // extern "C"

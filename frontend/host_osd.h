// On-screen messages and the host volume.
//
// The overlay shows three things over the game picture: a short-lived toast ("Saved slot 1",
// "Fast forward: 4x"), a persistent status line (the FPS readout) and a volume bar after a volume
// change. Text is rasterised with a built-in 8x8 font at twice its size into a small ARGB image
// (dark background, white glyphs); the bar is a 32 x 240 ARGB image. The SDL presenter draws them
// with host_osd_draw_sdl, scaled by the logical height; the hardware presenters fetch the same
// images. Expiry is evaluated lazily whenever a presenter asks, on SDL's millisecond clock as a
// signed 32-bit difference, so it survives the counter wrapping; when the last overlay expires one
// more present is asked for, to draw the picture without it. The module also owns the host output
// volume (0..100) that the audio pump applies. Main thread only.
#pragma once

#include <cstdint>

struct SDL_Renderer;

extern "C" {

enum : int32_t {
    OSD_TEXT_MAX = 63,          // characters of a toast or status line kept
    OSD_RASTER_MAX = 64,        // characters a text image holds
    OSD_TEXT_H = 24,            // text image height; its width is 16 x characters + 8
    OSD_TEXT_MAX_W = 16 * OSD_RASTER_MAX + 8,
    OSD_BAR_W = 32,
    OSD_BAR_H = 240,
    OSD_BAR_BORDER = 4,
    OSD_DEFAULT_MS = 2000,
};

// Shows a toast for ms (0 or less: 2,000); it replaces the one shown. Null or empty is ignored.
void host_osd_push(const char* text, int ms);
// The newest toast's text and duration as pushed ("" and 0 before the first; kept after expiry).
const char* host_osd_last_text(void);
uint32_t host_osd_last_ms(void);
// Sets the status line; null or empty clears it.
void host_osd_set_status(const char* text);
// Shows the volume bar at percent (clamped 0..100) for ms (0 or less: 2,000).
void host_osd_show_volume(int percent, int ms);

int host_volume_get(void);
// Clamps to 0..100; shows nothing.
void host_volume_set(int percent);
// Changes the volume by delta (clamped 0..100), shows the bar for 2,000 ms; the new volume.
int host_volume_adjust(int delta);

// Whether an overlay must be drawn this frame (the rewind panel, the save-state menu, a live
// toast, status line or volume bar, or one more present after the last one expired).
int host_osd_needs_present(void);
// The toast's (or else the status line's) image: 1 with its pixels and size, 0 (null, 0, 0) when
// nothing is shown. The pixels stay valid until the next call into this module.
int host_osd_image(uint32_t** pixels, int* width, int* height);
// The volume bar's image, the same way.
int host_osd_volume_image(uint32_t** pixels, int* width, int* height);
// After a presenter drew the overlays: whether any toast, status or bar is still live.
int host_osd_present_done(void);
// Draws every overlay with SDL's renderer (text, volume bar, rewind panel, save-state menu).
void host_osd_draw_sdl(SDL_Renderer* renderer);

// Scale k and margin m of the overlays at a logical height: 1 and 8 below 480, else
// k = height / 480 and m = 8k, up to 8 and 64.
void host_osd_scale_for_height(int height, int* scale, int* margin);

// Destroys the cached SDL textures (before the renderer they belong to goes).
void host_osd_release_sdl(void);

// Test entry: every overlay gone, volume 100, no cached textures.
void host_osd_reset_for_test(void);

}  // extern "C"

// Presentation: turns the emulated display into a picture in the window once per host frame.
//
// Each presented frame is sampled (display description, 24-bit movie cut-over), classified (blank,
// native 4:3, wide or normal; fitted to 4:3 or not; a split-screen half or not), read out into the
// 32-bit staging buffer, optionally smoothed to 60 FPS, and drawn with SDL's 2D renderer into a
// letterboxed logical area of (aspect x 480p) by 480p. The hardware presenters take their own
// branch once they exist; until a hardware context is active every frame takes the SDL path.
//
// The SDL present resources (renderer, streaming texture of 640p x 512p, staging buffer of
// 640 x 512 x p x p pixels, p the present scale) are created on first need and live until the
// session's host side is torn down. Main thread only.
#pragma once

#include <cstdint>

#include "audio_input/sdl_compat.h"

extern "C" {

/* Host objects of the session (the window belongs to the host set-up). */
extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern uint32_t* sdl_pixel_buf;
extern int32_t g_gl_active, g_vk_active;
extern int32_t g_logical_w;  // logical width of the SDL presentation (its height is 480p)

/* Presentation settings and state. */
extern int32_t g_ws_native_wide;
extern int32_t g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;  // last applied; -1 none
extern int32_t g_ws_anchor_addr, g_ws_hud_sprt;
extern int32_t g_ws_engaged;  // widescreen presentation engaged (once the game has started)
extern int32_t g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int32_t g_present_slow_count;  // SDL presents slower than 250 ms

enum : int32_t {
    PRESENT_LOGICAL_HEIGHT = 480,  // logical lines of the presentation at scale 1
    PRESENT_TEXTURE_W = 640,       // texture and staging size at scale 1
    PRESENT_TEXTURE_H = 512,
    PRESENT_BLACK_PAD = 2560,      // pixels of the guard row below the picture
    PRESENT_SLOW_MS = 250,
    PRESENT_SLOW_BEFORE_VSYNC_OFF = 3,
    PRESENT_BLEND_MAX_PIXELS = 327680,
};

// The present step of the host frame.
void present_frame(void);
// Adaptive display aspect (a step of the host frame): follows the window's shape up to the
// adaptive maximum when the adaptive view is on.
void present_adaptive_aspect_step(void);
// Applies the widescreen projection for the current aspect once widescreen is engaged.
void refresh_widescreen_projection(void);
// The displayed picture, width pixels of each display line, one pixel at a time through the
// screen colour model (the scale-1 readout), packed at pitch width.
struct GpuDisplayInfo;
void present_readout_per_pixel(const GpuDisplayInfo* info, int width, uint32_t* buffer);
// The netplay local viewport: with the local viewport mode and an aspect preset, and netplay
// enabled, the GPU shows the local slot's half of a split screen widened to the preset's aspect
// (16:9, 21:9, or 16:9 that adapts up to 21:9); otherwise the local viewport is off.
void apply_netplay_local_viewport_aspect(bool enabled);
// Shows the last frame again while a pause loop runs.
void rewind_pause_present(void);
// The SDL window's last software picture again, with the on-screen layers; 1 when presented, 0
// without a renderer, a texture or a picture presented before.
int present_sdl_hold_last(void);

// 0 when the SDL renderer, texture and staging buffer exist (creating what is missing), else -1.
int ensure_sw_sdl_present(void);
void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst);
// Blacks out the columns a 24-bit picture has not filled (always its last 8), or the whole frame
// while the cut-over blanking after a movie start lasts.
void depth24_fix_trailing_margin(uint32_t* pixels, int width, int height, int display_x);

// Frame-level reset of every session pass, and the state-load hook: the next present is forced,
// the 24-bit cut-over state and the smoothing history start over.
void present_session_reset(void);
void present_note_state_loaded(void);
// After a rollback snapshot load; movie: a movie is playing or streaming.
void present_note_snapshot_loaded(int movie);
// Destroys the SDL texture and renderer and frees the staging buffer (the window is the host
// set-up's).
void present_release_sdl(void);

/* SDL present resources, shared by the host set-up (which treats failures as fatal) and the
 * on-demand creation above (which logs and retries next frame). */

// Present scale p: 1 under any netplay presentation switch, else g_video_scale.
int present_scale(void);
// Creates the renderer (one retry); *first_try set when the first attempt succeeded. Null on failure.
SDL_Renderer* present_create_renderer(int* first_try);
// Letterboxed logical presentation of (p x num x 480 / den) x 480p; stores g_logical_w.
void present_set_logical(SDL_Renderer* renderer, int p, int num, int den);
SDL_Texture* present_create_texture(SDL_Renderer* renderer, int p);
uint32_t* present_alloc_staging(int p);

/* The shape rules, on their own. */

struct PresentRect {
    int x, y, w, h;
};
// Destination of the picture in the logical area: fitted to 4:3 (640p wide, centred; lines below
// 240 keep their proportion and are centred vertically) or the whole logical area.
PresentRect present_dest_rect(int fit_43, int display_height, int p, int logical_w);
// The shape of one enabled frame: native 4:3, read from a native-wide surface, the local player's
// half of a vertical split screen (netplay with the local viewport mode), its width and whether
// it is fitted to 4:3, and the present ring's path code.
struct PresentShape {
    int native_43;
    int wide;        // read out from a wide surface, output_w columns
    int crop_slot;   // 0 or 1: only that half of the split screen is shown; -1 none
    int local_wide;  // the local viewport's own wide surface holds the half (no crop needed)
    int output_w;
    int fit_43;
    uint8_t path;
};
// local_slot: the netplay local slot while netplay is active, else -1.
PresentShape present_classify(const GpuDisplayInfo* info, int local_slot);
// The crop of a read-out frame of *width x height pixels: keeps the shape's half and returns 1
// (the new width in *width), or returns 0 when the shape needs none.
int present_apply_crop(uint32_t* pixels, int* width, int height, const PresentShape* shape);
// Keeps one half of each row of a W x H frame (slot 0 the left, 1 the right), packed at pitch W/2.
// Returns the new width.
int present_crop_half(uint32_t* pixels, int width, int height, int slot);
// The aspect the adaptive view wants for a w x h window: the maximum for windows wider than 4:3
// (or the window's own reduced ratio when it is narrower than the maximum), else 4:3.
void adaptive_aspect_target(int w, int h, int max_num, int max_den, int* num, int* den);
// Black column where a 24-bit picture of this width ends: width - 8, or the uploaded limit when
// that is positive and smaller.
int depth24_black_column(int width, uint32_t limit);

}  // extern "C"

// Presentation paths.
//
// One frame: sample the display (and notice a 24-bit movie starting, whose first two pictures are
// shown black while the upload catches up), present a blank once per disabled stretch, classify
// the frame, read it out of VRAM into the staging buffer at the readout scale, keep the local half
// of a split screen, smooth it, and draw it with SDL. The destination inside the logical area
// depends only on the fit-4:3 decision and the display height; SDL letterboxes the logical area
// into the window.
#include "frontend/present_paths.h"

#include <cstdlib>
#include <numeric>
#include <vector>

#include "base/env_switch.h"
#include "base/latency_ring.h"
#include "base/present_count.h"
#include "base/present_work.h"
#include "disc/mdec.h"
#include "frontend/frame_pacer.h"
#include "frontend/frame_smoothing.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/mod_settings.h"
#include "frontend/present_ring.h"
#include "frontend/session_pass.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gte.h"
#include "gpu/ws_config.h"
#include "net/psx_netplay.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/gpu_vk_renderer.h"
#include "state/psx_rewind.h"

// Not created here: ensure_sw_sdl_present fails while it is null, and present_release_sdl leaves
// it alone.
SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
// Staging pixels, 32-bit ARGB, allocated with malloc and freed by present_release_sdl. Rows are
// packed at the current frame's width, so the stride changes from frame to frame.
uint32_t* sdl_pixel_buf = nullptr;
int32_t g_gl_active = 0;
int32_t g_vk_active = 0;
int32_t g_logical_w = PRESENT_TEXTURE_W;

int32_t g_ws_native_wide = 0;
// The projection last handed on by refresh_widescreen_projection. Mode -1 equals none of the real
// modes (0 for 4:3, 1 for squash, 2 for native wide), so the first refresh is not taken for a
// repeat.
int32_t g_ws_projection_mode = -1, g_ws_projection_num = 0, g_ws_projection_den = 0;
int32_t g_ws_anchor_addr = 0, g_ws_hud_sprt = 0;
int32_t g_ws_engaged = 0;
int32_t g_ws_adaptive_view = 0, g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int32_t g_present_slow_count = 0;

enum : int {
    D24_TRAILING_BLACK = 8,   // a 24-bit row's last columns are never valid picture
    D24_CUTOVER_FRAMES = 2,   // black readouts after a movie start
    D24_RECENT_FRAMES = 3,
    D24_GAP_FRAMES = 30,
    FIT_SHORT_LINES = 240,    // displays shorter than this keep their proportion when fitted
    FIT_MIN_SCALED = 225,
};
static constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Staging capacity and the texture's size belong to the scale they were made at.
static int s_staging_scale = 0;
// sdl_present sizes its destination by this scale, not by the current setting, so picture and
// texture agree after a setting change.
static int s_texture_scale = 0;

// Where the last picture lies in the texture and where it went on screen. sdl_present_held draws
// it again from these, which works only while the texture keeps its contents.
static SDL_Rect s_sw_hold_src, s_sw_hold_dst;
static bool s_sw_hold_valid = false;
// The filter now set on the texture: 1 nearest, 0 linear, -1 not known, which makes the next
// apply_scale_mode call set it.
static int s_sw_scale_nearest = -1;
// Set once a blank has been handled, cleared by the next frame with a picture; in between, further
// blanks are not presented.
static int s_disabled_frame_presented = 0;
// Set by a load and used up by the next present: it lets a blank through again and makes
// present_frame flush the OpenGL uploads first.
static int s_force_present_after_load = 0;
// In order: whether a movie was already decoding at the last look, whether a break was seen since
// the last movie start, and how many black readouts are still owed.
static int s_d24_prev_mdec = 0, s_d24_saw_gap = 0, s_d24_cutover_blank = 0;

// PSX_FRAME_BLEND history.
static std::vector<uint32_t> s_blend_history;
static uint32_t s_blend_count = 0;

/* ------------------------------------------------------------------------ shape rules */

PresentRect present_dest_rect(int fit_43, int display_height, int p, int logical_w) {
    const int full_h = PRESENT_LOGICAL_HEIGHT * p;
    // Without the 4:3 fit the picture is stretched over the whole logical area, whatever its
    // height.
    if (!fit_43) return {0, 0, logical_w, full_h};
    PresentRect r{(logical_w - PRESENT_TEXTURE_W * p) / 2, 0, PRESENT_TEXTURE_W * p, full_h};
    if (display_height < FIT_SHORT_LINES) {
        const int scaled = display_height * full_h;
        // A display of 120 lines gets 120/240, half of the full height, and the line below centres
        // it with a quarter free above and below. The lower bound keeps a tiny display at one
        // line.
        r.h = scaled < FIT_MIN_SCALED ? 1 : scaled / FIT_SHORT_LINES;
        r.y = (full_h - r.h) / 2;
    }
    return r;
}

// Compacts the chosen half in place, so the result has a stride of half, not width. With width 640
// and slot 1, row 1 is read from index 960 and written at 320. An odd width loses its middle
// column: width 5 keeps columns 0-1 or 3-4.
int present_crop_half(uint32_t* pixels, int width, int height, int slot) {
    const int half = width / 2;
    const int from = slot == 0 ? 0 : width - half;
    for (int row = 0; row < height; row++) {
        const uint32_t* src = pixels + size_t(row) * size_t(width) + from;
        uint32_t* dst = pixels + size_t(row) * size_t(half);
        for (int x = 0; x < half; x++) dst[x] = src[x];  // forward copy: dst never passes src
    }
    return half;
}

// Holds the window's shape between 4:3 and the given maximum. With a maximum of 16:9, 1280x800 is
// inside the range and gives 8:5, 1920x800 is too wide and gives 16:9, and 800x800 gives 4:3. The
// ratios are compared by 64-bit cross-multiplication, which neither rounds nor overflows.
void adaptive_aspect_target(int w, int h, int max_num, int max_den, int* num, int* den) {
    if (4LL * h < 3LL * w) {
        if (int64_t(w) * max_den < int64_t(h) * max_num) {
            // Reducing the fraction lets present_adaptive_aspect_step see that a resized window
            // has kept its shape.
            const int g = std::gcd(w, h);
            *num = w / g;
            *den = h / g;
        } else {
            *num = max_num;
            *den = max_den;
        }
        return;
    }
    *num = 4;
    *den = 3;
}

// First column to paint black. For width 320 a limit of 0 means none and gives 312, a limit of 300
// gives 300, and a limit of 315 still gives 312.
int depth24_black_column(int width, uint32_t limit) {
    const int column = width - D24_TRAILING_BLACK;
    if (limit > 0 && int64_t(limit) < width && int64_t(limit) < column) return int(limit);
    return column;
}

void depth24_fix_trailing_margin(uint32_t* pixels, int width, int height, int display_x) {
    if (width < D24_TRAILING_BLACK || height <= 0 || !pixels) return;
    // Counts readouts, not host frames: each 24-bit picture that gets here while some are owed is
    // blacked out whole and uses one up.
    if (s_d24_cutover_blank > 0) {
        s_d24_cutover_blank--;
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; i++) pixels[i] = kOpaqueBlack;
        return;
    }
    const int column = depth24_black_column(width, gpu_depth24_rgb_limit(uint32_t(display_x), uint32_t(width)));
    for (int row = 0; row < height; row++)
        for (int x = column; x < width; x++) pixels[size_t(row) * size_t(width) + size_t(x)] = kOpaqueBlack;
}

/* ------------------------------------------------------------------------ SDL resources */

static bool netplay_switch_on(void) {
    // Any one of these three switches holds presentation at scale 1, whatever the video setting
    // says.
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

int present_scale(void) { return netplay_switch_on() ? 1 : (g_video_scale < 1 ? 1 : g_video_scale); }

// Tries twice and reports through first_try which attempt worked. VSync is requested only for a
// renderer from the first attempt, and only when the effective swap interval is not 0.
SDL_Renderer* present_create_renderer(int* first_try) {
    SDL_Renderer* renderer = SDL_CreateRenderer(sdl_window, nullptr);
    *first_try = renderer != nullptr;
    if (!renderer) renderer = SDL_CreateRenderer(sdl_window, nullptr);
    if (renderer && *first_try && present_effective_swap_interval() != 0) SDL_SetRenderVSync(renderer, 1);
    return renderer;
}

void present_set_logical(SDL_Renderer* renderer, int p, int num, int den) {
    // Multiplies before dividing, since 16 / 9 in integers would already be 1. A denominator of 0
    // or less falls back to the texture width.
    int width = den > 0 ? p * num * PRESENT_LOGICAL_HEIGHT / den : 0;
    if (width <= 0) width = PRESENT_TEXTURE_W;
    // present_dest_rect centres its 4:3 box within this width, so it must change together with
    // SDL's logical size.
    g_logical_w = width;
    SDL_SetRenderLogicalPresentation(renderer, width, PRESENT_LOGICAL_HEIGHT * p, SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

static void apply_scale_mode(int nearest) {
    // Skips the SDL call when nothing changes. Without a texture nothing is remembered either, so
    // the mode is not wrongly taken as set.
    if (nearest == s_sw_scale_nearest || !sdl_texture) return;
    SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
    s_sw_scale_nearest = nearest;
}

SDL_Texture* present_create_texture(SDL_Renderer* renderer, int p) {
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             PRESENT_TEXTURE_W * p, PRESENT_TEXTURE_H * p);
    if (!texture) return nullptr;
    SDL_SetTextureScaleMode(texture, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    // Keeps the remembered mode in step with the one just given to the new texture.
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    s_texture_scale = p;
    return texture;
}

// The size grows with the square of p: scale 2 needs four times the memory of scale 1. On failure
// it returns null and leaves the recorded scale alone; on success the contents are uninitialised.
uint32_t* present_alloc_staging(int p) {
    uint32_t* buffer =
        static_cast<uint32_t*>(std::malloc(size_t(PRESENT_TEXTURE_W) * PRESENT_TEXTURE_H * 4 * size_t(p) * size_t(p)));
    if (buffer) s_staging_scale = p;
    return buffer;
}

// Creates whatever is missing of renderer, texture and staging buffer, and returns 0, or -1 on the
// first failure. What was made before a failure is kept, so a later call carries on from there.
int ensure_sw_sdl_present(void) {
    if (!sdl_window) return -1;
    const int p = present_scale();
    if (!sdl_renderer) {
        int first_try = 0;
        sdl_renderer = present_create_renderer(&first_try);
        if (!sdl_renderer) {
            std::printf("krovaneth: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        present_set_logical(sdl_renderer, p, g_video_aspect_num, g_video_aspect_den);
    }
    if (!sdl_texture) {
        sdl_texture = present_create_texture(sdl_renderer, p);
        if (!sdl_texture) {
            std::printf("krovaneth: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
    }
    if (!sdl_pixel_buf) {
        sdl_pixel_buf = present_alloc_staging(p);
        if (!sdl_pixel_buf) {
            std::printf("krovaneth: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

// SDL 3 draws with float rectangles. Both pointers are dereferenced, so null does not mean "the
// whole texture" here.
void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
    const SDL_FRect fsrc{float(src->x), float(src->y), float(src->w), float(src->h)};
    const SDL_FRect fdst{float(dst->x), float(dst->y), float(dst->w), float(dst->h)};
    SDL_RenderTexture(renderer, texture, &fsrc, &fdst);
}

void present_release_sdl(void) {
    // The on-screen layers go first, while the renderer still exists. The texture also has to go
    // before the renderer, because SDL frees a renderer's textures along with it.
    host_osd_release_sdl();
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    std::free(sdl_pixel_buf);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_pixel_buf = nullptr;
    s_staging_scale = s_texture_scale = 0;
    s_sw_scale_nearest = -1;
    // The held picture lived in the texture destroyed above.
    s_sw_hold_valid = false;
}

/* ------------------------------------------------------------------------ frame state */

void present_session_reset(void) {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    // The SDL objects outlive a session, but the picture in the texture belongs to the old one and
    // must not be held into the next.
    s_sw_hold_valid = false;
    s_d24_prev_mdec = s_d24_saw_gap = s_d24_cutover_blank = 0;
    g_ws_engaged = 0;
    smooth_60_reset();
}

// The hardware renderers take VRAM again from the CPU copy a load has just replaced.
static void restage_renderers_after_load(void) {
    if (g_vk_active) vk_renderer_restage_vram_after_savestate();
    if (g_gl_active) {
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
    }
}

void present_note_state_loaded(void) {
    restage_renderers_after_load();
    smooth_60_reset();
    s_disabled_frame_presented = 0;
    // Without this, a load into a disabled display would show nothing new if a blank had been
    // presented just before.
    s_force_present_after_load = 1;
    s_d24_cutover_blank = s_d24_saw_gap = 0;
    // A load that lands on a 24-bit display counts as a movie already running, so its first
    // pictures are not blacked out as a new start.
    s_d24_prev_mdec = gpu_display_is_depth24();
}

// Rollback replays run inside ordinary frames, so the smoothing history stays; only a movie in
// flight needs the present and cut-over state of a load.
void present_note_snapshot_loaded(int movie) {
    restage_renderers_after_load();
    s_d24_cutover_blank = 0;
    if (!movie) return;
    s_d24_saw_gap = 0;
    // A 24-bit display or a decode within the last 8 frames counts as a movie under way, which
    // keeps the next frame, if it is 24-bit, from beginning a cut-over.
    s_d24_prev_mdec = gpu_display_is_depth24() || mdec_recently_active(8);
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
}

// A movie start (a decode within 3 frames after none) blanks the next two 24-bit readouts.
static void note_depth24_cutover(const GpuDisplayInfo& info) {
    // Leaving 24-bit mode drops any black readouts still owed and counts as a break, so decoding
    // on the return to 24-bit is a new start.
    if (!info.depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const int recent3 = mdec_recently_active(D24_RECENT_FRAMES);
    int movie_start;
    if (!mdec_recently_active(D24_GAP_FRAMES)) {
        s_d24_saw_gap = 1;
        movie_start = recent3;
    } else {
        // A short pause, longer than 3 frames but within 30, records no break, so decoding that
        // resumes after it is not taken for a new movie.
        movie_start = recent3 && s_d24_saw_gap;
    }
    // Only the change from not decoding to decoding counts; otherwise a running movie would be
    // blanked again and again.
    if (movie_start && !s_d24_prev_mdec) {
        s_d24_cutover_blank = D24_CUTOVER_FRAMES;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = recent3;
}

/* ------------------------------------------------------------------------ SDL present */

static void sdl_clear_black(void) {
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
}

static void present_blank(const GpuDisplayInfo& info) {
    // The smoothing and the present ring hear of each blank frame, including those that are not
    // presented because of the check below.
    smooth_60_present(nullptr, 0, 0, false);
    // Sizes can be zero or negative here, so they are clamped before the cast to 16 bits.
    present_ring_commit(PRESENT_PATH_BLANK, uint16_t(info.width > 0 ? info.width : 0),
                        uint16_t(info.height > 0 ? info.height : 0), 0);
    if (s_disabled_frame_presented && !s_force_present_after_load) return;
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    if (g_vk_active) {
        vk_renderer_present_blank();
        return;
    }
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0) return;
    sdl_clear_black();
    host_osd_draw_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
    present_count_note();
}

// PSX_FRAME_BLEND: each frame shown as the mix of itself and the previous frame.
static void frame_blend(uint32_t* pixels, uint32_t count) {
    if (count > PRESENT_BLEND_MAX_PIXELS) return;
    // With a new frame size there is nothing to mix with: this frame is shown as it is and becomes
    // the history.
    if (count != s_blend_count) {
        s_blend_history.assign(pixels, pixels + count);
        s_blend_count = count;
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t fresh = pixels[i];
        // Halves both pixels and adds them, all three channels at once. The mask removes the bit
        // each channel would shift into its neighbour, and 127 + 127 = 254 cannot carry over. A
        // channel of 0xFF over 0x01 gives 127 + 0 = 127.
        pixels[i] = kOpaqueBlack | (((fresh >> 1) & 0x7F7F7Fu) + ((s_blend_history[i] >> 1) & 0x7F7F7Fu));
        // Stores the unmixed pixel, so a picture fades after one frame instead of leaving a long
        // trail.
        s_blend_history[i] = fresh;
    }
}

// What read_out left in the staging buffer. present_frame then adjusts width and fit_43 for a
// split-screen crop before the frame is shown.
struct ReadoutFrame {
    int width, height;  // pixels in the staging buffer
    int fit_43;
    bool per_pixel;     // read one pixel at a time at scale 1
};

static void sdl_present(const GpuDisplayInfo& info, const ReadoutFrame& frame) {
    if ((!sdl_renderer || !sdl_texture || !sdl_pixel_buf) && ensure_sw_sdl_present() != 0) return;
    const int W = frame.width, H = frame.height;
    const int p = s_texture_scale;
    if (W > PRESENT_TEXTURE_W * p || H > PRESENT_TEXTURE_H * p) return;  // larger than the texture
    const SDL_Rect src{0, 0, W, H};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, W * 4);
    present_work_note(PresentWork::Upload);
    // Paints one black row directly under the picture, at most PRESENT_BLACK_PAD pixels wide, so
    // that linear filtering at the bottom edge does not mix in rows left by a taller frame.
    if (W > 0 && H > 0 && H < PRESENT_TEXTURE_H * p) {
        static const std::vector<uint32_t> kBlackPad(PRESENT_BLACK_PAD, kOpaqueBlack);
        const SDL_Rect guard{0, H, W < PRESENT_BLACK_PAD ? W : PRESENT_BLACK_PAD, 1};
        SDL_UpdateTexture(sdl_texture, &guard, kBlackPad.data(), guard.w * 4);
    }
    // Passes the display's own line count, not H: a 200-line display read out at scale 2 has H =
    // 400 and would no longer count as short.
    const PresentRect d = present_dest_rect(frame.fit_43, info.height, p, g_logical_w);
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    // 24-bit pictures are drawn with nearest filtering even when smoothing is on.
    apply_scale_mode(info.depth24 || !g_video_aa);

    // The timing covers the clear, the draws and the present, but not the texture upload above.
    const uint64_t started = SDL_GetPerformanceCounter();
    sdl_clear_black();
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    // The held picture is the bare texture without the on-screen layers, so sdl_present_held can
    // draw those anew over it.
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    latency_ring_mark(2);
    host_osd_draw_sdl(sdl_renderer);
    s_sw_hold_valid = true;
    SDL_RenderPresent(sdl_renderer);
    present_count_note();
    latency_ring_mark(3);

    const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t took = SDL_GetPerformanceCounter() - started;
    // Compares by multiplication to avoid a rounding division. At a frequency of 1,000,000, a
    // present of 20 ms is 20,000 ticks, and 20,000,000 is compared with PRESENT_SLOW_MS *
    // 1,000,000.
    if (frequency && took * 1000 > uint64_t(PRESENT_SLOW_MS) * frequency && !g_present_vsync_disabled) {
        // Slow presents add up over time; a quick one in between does not reset the count. If SDL
        // refuses to turn VSync off, the next slow present tries again.
        g_present_slow_count++;
        if (g_present_slow_count >= PRESENT_SLOW_BEFORE_VSYNC_OFF && SDL_SetRenderVSync(sdl_renderer, 0))
            g_present_vsync_disabled = 1;
    }
}

/* ------------------------------------------------------------------------ readout */

void present_readout_per_pixel(const GpuDisplayInfo* info, int width, uint32_t* buffer) {
    for (int y = 0; y < info->height; y++) {
        uint32_t* row = buffer + size_t(y) * size_t(width);
        for (int x = 0; x < width; x++) row[x] = gpu_display_pixel_argb(info, x, y);
    }
}

// The frame read out of VRAM into the staging buffer. Returns false when there is no buffer.
static bool read_out(const GpuDisplayInfo& info, PresentShape* shape, int* fit_43, ReadoutFrame* frame,
                     PresentRingRecord* record) {
    // The hardware presenters show the staging buffer themselves: no SDL renderer on their window.
    if (!sdl_pixel_buf && (g_gl_active || g_vk_active)) sdl_pixel_buf = present_alloc_staging(present_scale());
    if (!sdl_pixel_buf && ensure_sw_sdl_present() != 0) return false;
    uint32_t* buffer = sdl_pixel_buf;
    // Counted in pixels at the scale the buffer was allocated with, which may differ from the
    // current setting.
    const size_t capacity = size_t(PRESENT_TEXTURE_W) * PRESENT_TEXTURE_H * size_t(s_staging_scale) *
                            size_t(s_staging_scale);
    int s = (g_video_scale >= 2 && !netplay_switch_on()) ? g_video_scale : 1;
    if (info.depth24) s = 1;
    // If the setting went from 2 to 4 after the buffer was made at 2, the readout stays at 2 and
    // does not run past the end.
    if (s > s_staging_scale) s = s_staging_scale;
    frame->per_pixel = false;
    int output_w = shape->output_w;

    if (shape->wide) {
        const int ws = gr_scale();
        // The wide surface has the renderer's own scale, not s, so its size is checked separately.
        // A width of 400 and a height of 240 at scale 2 need 800 * 480 pixels.
        const size_t need = size_t(output_w) * size_t(ws) * size_t(info.height) * size_t(ws);
        const int base_x = shape->local_wide ? gpu_ws_netplay_local_viewport_base_x() : info.x;
        if (need <= capacity && gr_render_wide_display(buffer, output_w * ws * 4, base_x, info.y, info.height) > 0) {
            *fit_43 = 0;
            frame->width = output_w * ws;
            frame->height = info.height * ws;
            return true;
        }
        output_w = info.width;  // no wide surface: the normal readout (a split screen's half is cropped)
        // With this cleared, present_apply_crop cuts the local half out of the normal readout;
        // left set, both halves would be shown.
        shape->local_wide = 0;
        // present_frame committed the record before it was known whether the wide readout would
        // work, so it is corrected here.
        record->path = PRESENT_PATH_CANONICAL;
        record->fallback = 1;
        record->output_width = uint16_t(output_w);
    }
    if (info.depth24) {
        for (int row = 0; row < info.height; row++)
            gpu_depth24_present_row(&info, row, buffer + size_t(row) * size_t(output_w), output_w);
        depth24_fix_trailing_margin(buffer, output_w, info.height, info.x);
    } else if (s >= 2) {
        gr_render_display_hires(buffer, s * output_w * 4, info.x, info.y, output_w, info.height);
    } else {
        s = 1;
        // Only frames read this way are open to PSX_FRAME_BLEND.
        frame->per_pixel = true;
        present_readout_per_pixel(&info, output_w, buffer);
    }
    frame->width = s * output_w;
    frame->height = s * info.height;
    return true;
}

// Vulkan shows the display straight from its scaled VRAM target or a wide surface; a 24-bit
// display passes through a CPU readout (the staging buffer at scale 1, no SDL renderer: the
// window's surface belongs to Vulkan).
static void vulkan_present(const GpuDisplayInfo& info, bool wide, int output_w, int fit_43) {
    if (info.depth24) {
        // Scale 1 is enough because 24-bit rows are never enlarged. The buffer is kept for later
        // frames.
        if (!sdl_pixel_buf && !(sdl_pixel_buf = present_alloc_staging(1))) return;
        for (int row = 0; row < info.height; row++)
            gpu_depth24_present_row(&info, row, sdl_pixel_buf + size_t(row) * size_t(output_w), output_w);
        depth24_fix_trailing_margin(sdl_pixel_buf, output_w, info.height, info.x);
        vk_renderer_present_cpu(sdl_pixel_buf, output_w, info.height, 0);
        return;
    }
    // When no wide surface could be shown, the frame falls through to the plain VRAM present
    // below.
    if (wide && vk_renderer_present_wide(info.x, info.y, info.height, g_video_aa)) return;
    vk_renderer_present_vram(info.x, info.y, output_w, info.height, g_video_aa, fit_43);
}

// Only decides and draws nothing. The local slot is -1 outside netplay, which leaves crop_slot at
// -1, meaning no crop.
PresentShape present_classify(const GpuDisplayInfo* info, int local_slot) {
    PresentShape shape{};
    shape.native_43 = info->depth24 || !g_ws_engaged || gpu_ws_present_native_43();
    shape.crop_slot = -1;
    // A split-screen half needs a netplay local slot, which only a netplay session has; offline
    // frames are never cropped.
    if (g_netplay_local_viewport == 1 && (local_slot == 0 || local_slot == 1) && gpu_last_frame_vertical_split_screen()) {
        shape.crop_slot = local_slot;
        shape.local_wide = g_ws_engaged && ws_native_wide_active() && gr_wide_supported() &&
                           gpu_ws_netplay_local_viewport_width() > 0;
    }
    shape.output_w = info->width;
    shape.path = shape.native_43 ? PRESENT_PATH_NATIVE43 : PRESENT_PATH_CANONICAL;
    // A cropped frame without a local wide surface matches neither inner branch: it keeps the
    // display's width and is halved after the readout. An uncropped frame gains the extra columns,
    // so 320 with 100 extra becomes 420.
    if (!shape.native_43 && ws_native_wide_active() && gr_wide_supported()) {
        if (shape.crop_slot < 0) {
            shape.wide = 1;
            shape.output_w = info->width + ws_nw_extra();
        } else if (shape.local_wide) {
            shape.wide = 1;
            shape.output_w = gpu_ws_netplay_local_viewport_width();
        }
    }
    if (shape.wide) shape.path = PRESENT_PATH_WIDE;
    shape.fit_43 = shape.native_43 ? 1 : g_ws_native_wide;
    return shape;
}

// Returns 1 when it halved the frame, and present_frame then drops the 4:3 fit so the half fills
// the screen. A local wide surface already is that half and must not be cut again.
int present_apply_crop(uint32_t* pixels, int* width, int height, const PresentShape* shape) {
    if (shape->crop_slot < 0 || shape->local_wide || *width < 2 || height < 1) return 0;
    *width = present_crop_half(pixels, *width, height, shape->crop_slot);
    return 1;
}

void present_frame(void) {
    // Tests the flag before it is cleared further down.
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Also runs for frames that turn out blank, so a change of colour depth during a disabled
    // stretch is not missed.
    note_depth24_cutover(info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_blank(info);
        return;
    }
    // A picture is due, so the next disabled stretch may present its blank again.
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;

    PresentShape shape = present_classify(&info, psx_netplay_active() ? psx_netplay_local_slot() : -1);
    const bool crop = shape.crop_slot >= 0;
    int fit_43 = shape.fit_43;
    PresentRingRecord* record =
        present_ring_commit(shape.path, uint16_t(info.width), uint16_t(info.height), uint16_t(shape.output_w));
    // A split-screen crop needs the pixels in CPU memory, so those frames take the readout path
    // even under Vulkan.
    if (g_vk_active && !crop) {
        vulkan_present(info, shape.wide, shape.output_w, fit_43);
        return;
    }
    if (g_gl_active) gl_renderer_set_interpolation_suspended(shape.native_43 ? 1 : mdec_recently_active(2));
    // OpenGL straight from its own VRAM images, unless the CPU must read the frame out.
    if (g_gl_active && g_gl_fbo_present && !info.depth24 && !crop) {
        if (!shape.wide) {
            gl_renderer_present_vram(info.x, info.y, shape.output_w, info.height, g_video_aa, fit_43);
            return;
        }
        // A failed wide present is not the end: the frame goes on to the CPU readout below.
        if (gl_renderer_present_wide_fbo(info.x, info.y, info.height, g_video_aa)) return;
    }
    // read_out takes pixels from the CPU side, so what OpenGL has drawn must be brought over
    // first.
    if (g_gl_active && !info.depth24) gl_renderer_sync_cpu();

    ReadoutFrame frame{};
    if (!read_out(info, &shape, &fit_43, &frame, record)) return;
    // The local player's half of a split screen; the local viewport's wide surface is that half
    // already.
    if (present_apply_crop(sdl_pixel_buf, &frame.width, frame.height, &shape)) fit_43 = 0;
    frame.fit_43 = fit_43;
    // Smoothing may work on frames only where SDL presents them. It is still called for the
    // others, with eligible false.
    const bool eligible = !g_gl_active && !g_vk_active && !info.depth24 && !shape.native_43;
    smooth_60_present(sdl_pixel_buf, unsigned(frame.width), unsigned(frame.height), eligible);
    if (env_switch_on(EnvSwitchId::PSX_FRAME_BLEND) && !g_vk_active && frame.per_pixel && !info.depth24 && !g_smooth_60fps)
        frame_blend(sdl_pixel_buf, uint32_t(frame.width) * uint32_t(frame.height));
    // Reached under Vulkan only for a cropped split screen; the rest returned earlier.
    if (g_vk_active) {
        vk_renderer_present_cpu(sdl_pixel_buf, frame.width, frame.height, 0);
        return;
    }
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        gl_renderer_present(sdl_pixel_buf, frame.width, frame.height, g_video_aa, frame.fit_43, 0);
        return;
    }
    sdl_present(info, frame);
}

/* ------------------------------------------------------------------------ aspect and projection */

void present_adaptive_aspect_step(void) {
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    adaptive_aspect_target(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    // Polled repeatedly, so an unchanged shape must end here before it touches the renderers or
    // the projection.
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    if (g_vk_active) vk_renderer_set_display_aspect(num, den);
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) present_set_logical(sdl_renderer, g_video_scale < 1 ? 1 : g_video_scale, num, den);
    // Comes last because it reads the aspect globals set above.
    refresh_widescreen_projection();
}

void refresh_widescreen_projection(void) {
    if (!g_ws_engaged) return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // Cross-multiplied, so an unreduced 8:6 is recognised as 4:3 too.
    const bool is_43 = num * 3 == den * 4;
    int mode;
    if (g_netplay_local_viewport == 1)
        mode = is_43 ? 0 : (psx_netplay_active() && gpu_last_frame_vertical_split_screen()) ? 2 : 1;
    else
        mode = is_43 ? 0 : g_ws_native_wide ? 2 : 1;
    // The GTE and the GPU are configured again only when the mode or the aspect has changed.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only projection squash narrows the GTE's x; native-wide keeps 4:3 geometry.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void apply_netplay_local_viewport_aspect(bool enabled) {
    // A choice of 0 counts as off, as does a missing local viewport; the GPU's viewport is then
    // cleared and the aspect left as it is.
    if (!enabled || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_slot());
    switch (g_netplay_local_viewport_aspect) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default: break;
    }
}

// Black, the last picture where there is one, and the on-screen layers over it.
static void sdl_present_held(void) {
    sdl_clear_black();
    // With no picture to hold, the screen is black under the on-screen layers.
    if (s_sw_hold_valid && sdl_texture) psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
    present_count_note();
}

void rewind_pause_present(void) {
    // The host frame starts the slide on this clock too: one clock, or the slide jumps.
    psx_rewind_present_tick(psx_host_mono_ms());
    // The panel slides in over the last game picture, whichever presenter is up.
    if (g_vk_active) {
        vk_renderer_present_hold_last();
        return;
    }
    if (g_gl_active) {
        // Interpolation is suspended while the held picture is shown; the next present_frame under
        // OpenGL sets it again from the frame's own state.
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
        return;
    }
    if (sdl_renderer) sdl_present_held();
}

// Returns 1 when the last picture was shown again. It returns 0 and draws nothing when there is
// none, unlike the rewind pause, which then shows its layers over black.
int present_sdl_hold_last(void) {
    if (!sdl_renderer || !sdl_texture || !s_sw_hold_valid) return 0;
    sdl_present_held();
    return 1;
}

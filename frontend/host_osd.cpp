// On-screen messages and the host volume (see host_osd.h).
//
// State: one toast, one status line and one volume bar, each with its live flag and expiry; the
// text image (the toast's or else the status line's) and the bar image, redrawn only when dirty;
// a needs-clear flag asking for one more present after the last overlay went; and one cached SDL
// streaming texture per overlay kind, recreated when its size or the renderer changes.
#include "frontend/host_osd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_input/host_input.h"
#include "audio_input/sdl_compat.h"
#include "base/osd_font.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"

enum : int32_t {
    VOLUME_MAX = 100,
    BAR_INTERIOR_H = OSD_BAR_H - 2 * OSD_BAR_BORDER,  // 232 rows
    OSD_BASE_HEIGHT = 480,
    OSD_MAX_SCALE = 8,
    OSD_MARGIN = 8,
    OSD_DEFAULT_WIDTH = 640,
    PANEL_SCALE_MIN_PRODUCT = 3840,  // image height x logical height from which the panel scales
};
static constexpr uint32_t kBackground = 0xFF202020, kInk = 0xFFFFFFFF, kBarBorder = 0xFFE0E0E0;

// Toast and status line.
static char s_toast[OSD_TEXT_MAX + 1];
static char s_last_toast[OSD_TEXT_MAX + 1];
static uint32_t s_last_toast_ms;
static bool s_toast_active;
static uint32_t s_toast_expiry;
static char s_status[OSD_TEXT_MAX + 1];
static bool s_status_active, s_status_dirty;

static std::vector<uint32_t> s_text_image;
static int s_text_w, s_text_h;
static bool s_image_dirty;

// Volume and its bar.
static int s_volume = VOLUME_MAX;
static int s_bar_percent = VOLUME_MAX;
static bool s_bar_active, s_bar_dirty;
static uint32_t s_bar_expiry;
static std::vector<uint32_t> s_bar_image;

static bool s_needs_clear;

// Streaming textures of the SDL presenter, one per overlay kind.
enum OsdTextureKind { TEX_TEXT, TEX_BAR, TEX_REWIND, TEX_MENU, TEX_KINDS };
struct CachedTexture {
    SDL_Texture* texture;
    int width, height;
};
static CachedTexture s_textures[TEX_KINDS];
static SDL_Renderer* s_texture_renderer;

static bool live(uint32_t expiry) { return int32_t(host_ticks_ms() - expiry) < 0; }

static uint32_t expiry_after(int ms) { return host_ticks_ms() + uint32_t(ms > 0 ? ms : OSD_DEFAULT_MS); }

static void copy_text(char* out, const char* text) { std::snprintf(out, OSD_TEXT_MAX + 1, "%s", text); }

void host_osd_push(const char* text, int ms) {
    if (!text || !text[0]) return;
    copy_text(s_toast, text);
    copy_text(s_last_toast, text);
    s_last_toast_ms = uint32_t(ms > 0 ? ms : OSD_DEFAULT_MS);
    s_toast_active = true;
    s_toast_expiry = expiry_after(ms);
    s_needs_clear = false;
    s_image_dirty = true;
}

const char* host_osd_last_text(void) { return s_last_toast; }
uint32_t host_osd_last_ms(void) { return s_last_toast_ms; }

void host_osd_set_status(const char* text) {
    if (text && text[0]) {
        copy_text(s_status, text);
        s_status_active = true;
        s_status_dirty = true;
        s_needs_clear = false;
        return;
    }
    if (s_status_active) s_needs_clear = true;
    s_status[0] = 0;
    s_status_active = false;
    s_status_dirty = true;
}

void host_osd_show_volume(int percent, int ms) {
    s_bar_percent = std::clamp(percent, 0, int(VOLUME_MAX));
    s_bar_active = true;
    s_bar_dirty = true;
    s_bar_expiry = expiry_after(ms);
    s_needs_clear = false;
}

int host_volume_get(void) { return s_volume; }

void host_volume_set(int percent) { s_volume = std::clamp(percent, 0, int(VOLUME_MAX)); }

int host_volume_adjust(int delta) {
    s_volume = std::clamp(s_volume + delta, 0, int(VOLUME_MAX));
    host_osd_show_volume(s_volume, OSD_DEFAULT_MS);
    return s_volume;
}

// An expired toast goes, asking for one more present without it.
static bool toast_live(void) {
    if (!s_toast_active) return false;
    if (live(s_toast_expiry)) return true;
    s_toast_active = false;
    s_toast[0] = 0;
    s_needs_clear = true;
    s_image_dirty = true;
    return false;
}

static bool bar_live(void) {
    if (!s_bar_active) return false;
    if (live(s_bar_expiry)) return true;
    s_bar_active = false;
    s_bar_dirty = true;
    s_needs_clear = true;
    return false;
}

int host_osd_needs_present(void) {
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
    if (toast_live()) return 1;
    if (s_status_active) return 1;
    if (s_bar_active) {
        bar_live();  // an expired bar still asks for this present, to be erased
        return 1;
    }
    return s_needs_clear ? 1 : 0;
}

static void rasterise(const char* text) {
    const int n = std::min(int(std::strlen(text)), int(OSD_RASTER_MAX));
    s_text_w = 16 * n + 8;
    s_text_h = OSD_TEXT_H;
    s_text_image.assign(size_t(s_text_w) * size_t(s_text_h), kBackground);
    for (int i = 0; i < n; i++) {
        int c = static_cast<unsigned char>(text[i]);
        if (c < FONT8X8_FIRST || c > FONT8X8_LAST) c = '?';
        const uint8_t* glyph = FONT8X8[c - FONT8X8_FIRST];
        const int x0 = 4 + 16 * i, y0 = 4;
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++) {
                if (!(glyph[row] >> bit & 1)) continue;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        const int x = x0 + 2 * bit + dx, y = y0 + 2 * row + dy;
                        if (x < s_text_w) s_text_image[size_t(y) * size_t(s_text_w) + size_t(x)] = kInk;
                    }
            }
    }
    s_image_dirty = false;
}

static int hand_out(std::vector<uint32_t>& image, int w, int h, uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = image.data();
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

static int hand_out_nothing(uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

int host_osd_image(uint32_t** pixels, int* width, int* height) {
    if (toast_live()) {
        if (s_image_dirty) rasterise(s_toast);
        return hand_out(s_text_image, s_text_w, s_text_h, pixels, width, height);
    }
    if (s_status_active) {
        if (s_status_dirty || s_image_dirty) {
            rasterise(s_status);
            s_status_dirty = false;
        }
        return hand_out(s_text_image, s_text_w, s_text_h, pixels, width, height);
    }
    return hand_out_nothing(pixels, width, height);
}

int host_osd_volume_image(uint32_t** pixels, int* width, int* height) {
    if (!bar_live()) return hand_out_nothing(pixels, width, height);
    if (s_bar_dirty || s_bar_image.empty()) {
        s_bar_image.assign(size_t(OSD_BAR_W) * OSD_BAR_H, kBarBorder);
        const int filled = (s_bar_percent * BAR_INTERIOR_H + 50) / 100;
        for (int y = 0; y < BAR_INTERIOR_H; y++) {
            const bool lit = y >= BAR_INTERIOR_H - filled;  // filled from the bottom row up
            for (int x = 0; x < OSD_BAR_W - 2 * OSD_BAR_BORDER; x++)
                s_bar_image[size_t(y + OSD_BAR_BORDER) * OSD_BAR_W + size_t(x + OSD_BAR_BORDER)] =
                    lit ? kInk : kBackground;
        }
        s_bar_dirty = false;
    }
    return hand_out(s_bar_image, OSD_BAR_W, OSD_BAR_H, pixels, width, height);
}

int host_osd_present_done(void) {
    const bool any = toast_live() || s_status_active || bar_live();
    if (!any) s_needs_clear = false;
    return any ? 1 : 0;
}

void host_osd_scale_for_height(int height, int* scale, int* margin) {
    int k = height < OSD_BASE_HEIGHT ? 1 : std::min(height / OSD_BASE_HEIGHT, int(OSD_MAX_SCALE));
    *scale = k;
    *margin = OSD_MARGIN * k;
}

/* ------------------------------------------------------------------------ SDL drawing */

void host_osd_release_sdl(void) {
    for (CachedTexture& t : s_textures) {
        if (t.texture) SDL_DestroyTexture(t.texture);
        t = {};
    }
    s_texture_renderer = nullptr;
}

// Draws an ARGB image through its cached texture; a destination size of 0 or less is the image's.
static void sdl_blit_argb(SDL_Renderer* renderer, OsdTextureKind kind, const uint32_t* pixels, int w, int h, int x,
                          int y, int dw, int dh) {
    if (!pixels || w <= 0 || h <= 0) return;
    if (renderer != s_texture_renderer) {
        // The old renderer's textures went with it (the host set-up destroys renderers whole).
        for (CachedTexture& t : s_textures) t = {};
        s_texture_renderer = renderer;
    }
    CachedTexture& t = s_textures[kind];
    if (!t.texture || t.width != w || t.height != h) {
        if (t.texture) SDL_DestroyTexture(t.texture);
        t.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        t.width = w;
        t.height = h;
        if (!t.texture) return;
        SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
    }
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(t.texture, nullptr, &locked, &pitch) != 0) return;
    for (int row = 0; row < h; row++)
        std::memcpy(static_cast<uint8_t*>(locked) + size_t(row) * size_t(pitch), pixels + size_t(row) * size_t(w),
                    size_t(w) * 4);
    SDL_UnlockTexture(t.texture);
    const SDL_Rect dst{x, y, dw > 0 ? dw : w, dh > 0 ? dh : h};
    SDL_RenderCopy(renderer, t.texture, nullptr, &dst);
}

// The renderer's logical size when set, else its output size.
static void logical_size(SDL_Renderer* renderer, int fallback_w, int fallback_h, int* w, int* h) {
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (lw <= 0 || lh <= 0) SDL_GetRendererOutputSize(renderer, &lw, &lh);
    *w = lw > 0 ? lw : fallback_w;
    *h = lh > 0 ? lh : fallback_h;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    int L = 0, M = 0;
    logical_size(renderer, OSD_DEFAULT_WIDTH, OSD_BASE_HEIGHT, &L, &M);
    int k = 1, m = OSD_MARGIN;
    host_osd_scale_for_height(M, &k, &m);

    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&pixels, &w, &h)) sdl_blit_argb(renderer, TEX_TEXT, pixels, w, h, m, m, w * k, h * k);
    if (host_osd_volume_image(&pixels, &w, &h)) {
        const int x = m + k * w < L ? L - k * w - m : m;
        const int y = k * h < M ? (M - k * h) / 2 : m;
        sdl_blit_argb(renderer, TEX_BAR, pixels, w, h, x, y, k * w, k * h);
    }
    host_osd_present_done();

    const uint32_t* panel = nullptr;
    if (psx_rewind_overlay_image(&panel, &w, &h)) {
        const int o = int64_t(h) * M >= PANEL_SCALE_MIN_PRODUCT ? int(int64_t(h) * M / OSD_BASE_HEIGHT) : h;
        const int y = M - int(double(o) * double(psx_rewind_slide()) + 0.5);
        sdl_blit_argb(renderer, TEX_REWIND, panel, w, h, 0, y, L, o);
    }
    if (psx_savestate_menu_overlay_image(&panel, &w, &h)) sdl_blit_argb(renderer, TEX_MENU, panel, w, h, 0, 0, L, M);
}

void host_osd_reset_for_test(void) {
    s_toast[0] = 0;
    s_last_toast[0] = 0;
    s_last_toast_ms = 0;
    s_toast_active = false;
    s_status[0] = 0;
    s_status_active = s_status_dirty = false;
    s_image_dirty = false;
    s_text_image.clear();
    s_text_w = s_text_h = 0;
    s_volume = s_bar_percent = VOLUME_MAX;
    s_bar_active = s_bar_dirty = false;
    s_bar_image.clear();
    s_needs_clear = false;
    // Forgotten, not destroyed: a test's renderer may already be gone with its textures.
    for (CachedTexture& t : s_textures) t = {};
    s_texture_renderer = nullptr;
}

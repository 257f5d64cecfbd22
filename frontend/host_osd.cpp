// On-screen messages. Toasts are not drawn yet: the newest one is kept (and printed), so the
// host actions that announce themselves can already be followed. The state overlays are drawn
// through one cached streaming texture each.
#include "frontend/host_osd.h"

#include <cstdio>
#include <cstring>

#include "audio_input/sdl_compat.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"

enum : int { OSD_DEFAULT_W = 640, OSD_DEFAULT_H = 480, OSD_PANEL_SCALE_MIN = 3840 };

static char s_last_text[HOST_OSD_TEXT_CAP];
static uint32_t s_last_ms;

void host_osd_push(const char* text, uint32_t ms) {
    std::snprintf(s_last_text, sizeof s_last_text, "%s", text ? text : "");
    s_last_ms = ms;
    std::printf("krovaneth: osd \"%s\" (%u ms)\n", s_last_text, ms);
}

const char* host_osd_last_text(void) { return s_last_text; }
uint32_t host_osd_last_ms(void) { return s_last_ms; }

// A cached texture of one overlay image.
struct OverlayTexture {
    SDL_Texture* texture;
    SDL_Renderer* renderer;
    int w, h;
};

static OverlayTexture s_rewind_texture, s_menu_texture;

static void sdl_blit_argb(OverlayTexture* cache, SDL_Renderer* renderer, const uint32_t* pixels, int w, int h,
                          const SDL_Rect* dst) {
    if (!cache->texture || cache->renderer != renderer || cache->w != w || cache->h != h) {
        if (cache->texture && cache->renderer == renderer) SDL_DestroyTexture(cache->texture);
        cache->texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        cache->renderer = renderer;
        cache->w = w;
        cache->h = h;
        if (!cache->texture) return;
        SDL_SetTextureBlendMode(cache->texture, SDL_BLENDMODE_BLEND);
    }
    void* out = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(cache->texture, nullptr, &out, &pitch) != 0) return;
    for (int y = 0; y < h; y++)
        std::memcpy(static_cast<uint8_t*>(out) + size_t(y) * pitch, pixels + size_t(y) * w, size_t(w) * 4);
    SDL_UnlockTexture(cache->texture);
    const SDL_Rect whole = {dst->x, dst->y, dst->w > 0 ? dst->w : w, dst->h > 0 ? dst->h : h};
    SDL_RenderCopy(renderer, cache->texture, nullptr, &whole);
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (lw <= 0 || lh <= 0) SDL_GetRendererOutputSize(renderer, &lw, &lh);
    if (lw <= 0) lw = OSD_DEFAULT_W;
    if (lh <= 0) lh = OSD_DEFAULT_H;
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_overlay_image(&pixels, &w, &h)) {
        const int o = h * lh >= OSD_PANEL_SCALE_MIN ? h * lh / OSD_DEFAULT_H : h;
        const SDL_Rect dst = {0, lh - int(float(o) * psx_rewind_slide() + 0.5f), lw, o};
        sdl_blit_argb(&s_rewind_texture, renderer, pixels, w, h, &dst);
    }
    if (psx_savestate_menu_overlay_image(&pixels, &w, &h)) {
        const SDL_Rect dst = {0, 0, lw, lh};
        sdl_blit_argb(&s_menu_texture, renderer, pixels, w, h, &dst);
    }
}

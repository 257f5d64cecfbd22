// On-screen messages and overlays: short toasts that tell the player what a host action did
// ("Saved slot 3"), and the drawing of the state overlays (rewind panel, save-state menu) on the
// SDL presentation path.
#pragma once

#include <cstdint>

struct SDL_Renderer;

extern "C" {

enum : uint32_t { HOST_OSD_TEXT_CAP = 64 };

// Shows text (cut to 63 characters) for ms milliseconds.
void host_osd_push(const char* text, uint32_t ms);
// The newest toast and its duration ("" and 0 before the first).
const char* host_osd_last_text(void);
uint32_t host_osd_last_ms(void);
// Draws the overlays present now over the renderer's logical area: the rewind panel sliding up
// from the bottom edge, the save-state menu over everything.
void host_osd_draw_sdl(SDL_Renderer* renderer);

}  // extern "C"

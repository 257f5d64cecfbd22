// Game-text translation: translated text and graphics patched into what the game shows.
#pragma once

extern "C" {

// Called after every committed CPU-to-VRAM upload with its rectangle: applies the armed VRAM
// patches the rectangle touches. The result is not used.
int text_xlate_vram_upload(int x, int y, int w, int h);

}  // extern "C"

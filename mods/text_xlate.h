// Game-text translation: translated text and graphics patched into what the game shows.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Called after every committed CPU-to-VRAM upload with its rectangle: applies the armed VRAM
// patches the rectangle touches. The result is not used.
int text_xlate_vram_upload(int x, int y, int w, int h);

// Loads the translation tables of directory for a language; switches the language later. Start-up
// ignores both results.
int text_xlate_init(const char* directory, const char* default_language);
int text_xlate_set_language(const char* code);

// Called on every recorded guest function entry, before the function runs: redirects argument
// strings that have a translation.
void text_xlate_on_dispatch(GuestCpuContext* context, uint32_t pc);

}  // extern "C"

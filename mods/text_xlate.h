// Game-text translation: translated text and graphics patched into what the game shows.
//
// Translators describe the game's Japanese text by its exact bytes in TOML tables (the
// "translations" directory below the base directory start-up names). Strings the game passes to
// functions are redirected to translated copies at function entry; text in fixed RAM buffers and
// pixels already in VRAM are patched in place once their source shows up. The tables are kept
// under one lock because the debug server's thread may query or reload them.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Called after every committed CPU-to-VRAM upload with its rectangle: writes the VRAM patches
// the rectangle covers whole whose source pixels it brought. The number written (not used).
int text_xlate_vram_upload(int x, int y, int w, int h);

// Loads the tables of directory/translations for a language (PSX_LANG overrides it); switches the
// language later, reloading only when it changes. Start-up ignores both results (always 0).
int text_xlate_init(const char* directory, const char* default_language);
int text_xlate_set_language(const char* code);

// Called on every recorded guest function entry, before the function runs: redirects argument
// strings that have a translation, records untranslated ones while capture is on, and now and
// then writes the RAM patches whose source has appeared.
void text_xlate_on_dispatch(GuestCpuContext* context, uint32_t pc);

// The diagnostics of the debug command "xlate": command "reload", "stats" (also for null),
// "vpatch", "glyph", "todo" or anything else (every captured string), written as JSON into buf.
// The length of the whole answer; at most size - 1 characters of it are stored (0 for no buffer).
int text_xlate_debug_json(const char* command, char* buf, long size);

// Test entry: forgets the tables, captures, counters, directory and language ("en"), and switches
// capture and replacement off.
void text_xlate_reset_for_test(void);

}  // extern "C"

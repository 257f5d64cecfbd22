// The Game Boy profile's bind store: one player's 8 keyboard actions (scancodes), kept as flat
// lines "keyboard.<action>.0=key:<scancode>" or "=none" in the game's preferences file. A change
// replaces the action's existing lines and appends missing ones; every other line is kept. With a
// null path the store lives in memory only. Loaded lazily, main thread only.
#pragma once

#include <cstdint>

enum : int32_t { kGbActions = 8 };

extern const char* const kGbActionNames[kGbActions];  // "up", "down", ..., "select"

extern "C" {

void mvu_gb_binds_init(const char* path);  // always reads
// Actions 0..7; 0 out of range.
int32_t mvu_gb_binds_get(const char* path, int action);
void mvu_gb_binds_set(const char* path, int action, int32_t code);
// The 8 default keys back, written.
void mvu_gb_binds_reset(const char* path);

}  // extern "C"

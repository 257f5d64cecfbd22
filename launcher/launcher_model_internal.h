// Helpers shared by the launcher model's source files (not part of the screens' interface).
#pragma once

#include <cstddef>
#include <cstring>

#include "launcher/launcher_model.h"

// Copies src into a fixed text field, cut to the field; null gives the empty text.
inline void lm_copy_text(char* dst, size_t cap, const char* src) {
    if (!cap) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n >= cap) n = cap - 1;
    if (n) std::memmove(dst, src, n);
    dst[n] = 0;
}

template <size_t N>
inline void lm_copy(char (&dst)[N], const char* src) {
    lm_copy_text(dst, N, src);
}

inline int lm_clamp(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

inline bool lm_is_psx(const LauncherModel* model) {
    return model->profile && model->profile->id && !std::strcmp(model->profile->id, "psx");
}

inline bool lm_disc_media(const LauncherModel* model) { return model->profile && model->profile->disc_media == 1; }

// Inspects one memory-card slot through the game's memcard_inspect hook.
void lm_inspect_memcard(LauncherModel* model, int slot);

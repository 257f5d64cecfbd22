// SDL3's Vulkan calls on SDL2, for the Vulkan backend (the counterpart of audio_input/sdl_compat.h,
// kept apart so that only the backend sees the Vulkan headers). Include after vk_internal.h.
#pragma once

#include <SDL2/SDL_vulkan.h>

#include "audio_input/sdl_compat.h"

// The instance extensions SDL needs for its windows (SDL3 asks no window); null on failure.
inline char const* const* SDL_Vulkan_GetInstanceExtensions(Uint32* count) {
    enum { MAX_NAMES = 32 };
    static const char* names[MAX_NAMES];
    unsigned n = MAX_NAMES;
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, names)) return nullptr;
    *count = n;
    return names;
}

inline bool SDL_Vulkan_CreateSurface(SDL_Window* window, VkInstance instance, const VkAllocationCallbacks*,
                                     VkSurfaceKHR* surface) {
    return SDL_Vulkan_CreateSurface(window, instance, surface) == SDL_TRUE;
}

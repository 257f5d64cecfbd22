// Mod settings: disc speed and load acceleration chosen by plugins.
#include "frontend/mod_settings.h"

#include <cstdio>

#include "frontend/frontend_state.h"

// Each accepted call writes both globals, so the latest one replaces an earlier plugin's choice
// whole; a refused call changes neither.
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget) {
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = int32_t(divisor);
        // Clears an instant rate left by an earlier call, so the two modes are never both set.
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int32_t(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "krovaneth: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
    return 0;
}

int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
    // Both limits are checked before either store, so (8, 61) leaves the earlier multiplier in
    // place too. Zero passes for both.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "krovaneth: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int32_t(multiplier);
    g_mod_load_release_frames = int32_t(release_frames);
    return 1;
}

// The frontend settings a mod plugin may choose (see mod_settings.h).
#include "frontend/mod_settings.h"

#include <cstdio>

#include "frontend/frontend_state.h"
#include "frontend/present_paths.h"
#include "gpu/gpu_render.h"

enum : unsigned {
    ASPECT_TERM_MAX = 99,
    RATE_MIN_FPS = 60,
    RATE_MAX_FPS = 1000,
    LOAD_MULTIPLIER_MAX = 1024,
    LOAD_RELEASE_FRAMES_MAX = 60,
    DISC_DIVISOR_MAX = 1024,
    DISC_INSTANT_BUDGET_MAX = 256,
    MOD_PLAYERS = HOST_INPUT_PORTS,
};

// Each term 1..99, and the ratio from 4:3 to 32:9.
static bool aspect_ok(unsigned num, unsigned den) {
    if (num < 1 || num > ASPECT_TERM_MAX || den < 1 || den > ASPECT_TERM_MAX) return false;
    return 3 * num >= 4 * den && 32 * den >= 9 * num;
}

static bool rate_ok(unsigned fps) { return fps == 0 || (fps >= RATE_MIN_FPS && fps <= RATE_MAX_FPS); }

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "krovaneth: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = int32_t(num);
    g_video_aspect_den = int32_t(den);
    g_ws_adaptive_view = 0;
    std::printf("krovaneth: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den) {
    if (!aspect_ok(max_num, max_den)) {
        std::fprintf(stderr, "krovaneth: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    g_ws_adaptive_max_num = int32_t(max_num);
    g_ws_adaptive_max_den = int32_t(max_den);
    g_ws_adaptive_view = 1;
    std::printf("krovaneth: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    return 1;
}

int psx_mod_set_native_vblank_rate(int fps) {
    if (fps < 0 || !rate_ok(unsigned(fps))) {
        std::fprintf(stderr, "krovaneth: mod rejected invalid native VBlank rate %u FPS\n", unsigned(fps));
        return 0;
    }
    if (fps == 0) {
        g_frame_period_ms = 0.0;
        g_video_vsync = 0;
        std::printf("krovaneth: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    g_frame_period_ms = 1000.0 / double(fps);
    if (fps != 60) g_video_vsync = 0;
    std::printf("krovaneth: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", unsigned(fps),
                g_frame_period_ms);
    return 1;
}

int psx_mod_set_frame_interpolation(unsigned fps) {
    if (!rate_ok(fps)) {
        std::fprintf(stderr, "krovaneth: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int32_t(fps);
    g_video_renderer = GR_BACKEND_OPENGL;
    g_video_vsync = 0;
    if (fps)
        std::printf("krovaneth: mod selected presentation-only interpolation at %u FPS; guest timing remains stock\n",
                    fps);
    else
        std::printf(
            "krovaneth: mod selected display-refresh presentation-only interpolation; guest timing remains stock\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned blend) {
    if (blend > 1) {
        std::fprintf(stderr, "krovaneth: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    std::printf("krovaneth: frame-interpolation blend = %s\n", blend ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(unsigned on) {
    if (on > 1) {
        std::fprintf(stderr, "krovaneth: mod rejected invalid auto-skip-FMV value %d\n", int(on));
        return 0;
    }
    g_auto_skip_fmv = int32_t(on);
    std::printf("krovaneth: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
    if (multiplier > LOAD_MULTIPLIER_MAX || release_frames > LOAD_RELEASE_FRAMES_MAX) {
        std::fprintf(stderr, "krovaneth: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int32_t(multiplier);
    g_mod_load_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget) {
    if (divisor >= 1 && divisor <= DISC_DIVISOR_MAX) {
        g_mod_disc_speed_divisor = int32_t(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= DISC_INSTANT_BUDGET_MAX) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int32_t(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "krovaneth: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode) {
    if (player >= MOD_PLAYERS || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "krovaneth: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = int32_t(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(unsigned player, uint32_t (*callback)(const ModControllerQuery*),
                                               unsigned initial_mode, int flag) {
    if (player >= MOD_PLAYERS || !callback || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "krovaneth: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    g_mod_controller_policy[player] = ModControllerPolicy{callback, int32_t(initial_mode), flag ? 1 : 0};
    return 1;
}

int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;  // re-applied now, whatever was applied before
    refresh_widescreen_projection();
}

unsigned psx_ws_get_native_wide(void) { return unsigned(g_ws_native_wide); }

void debug_get_fmv_config(uint32_t* enabled, uint32_t* table, uint32_t* movie_id, uint32_t* no_xa_hold,
                          const char** config_path) {
    if (enabled) *enabled = uint32_t(g_auto_skip_fmv);
    if (table) *table = uint32_t(g_fmv_skip_total_table);
    if (movie_id) *movie_id = uint32_t(g_fmv_skip_movie_id);
    if (no_xa_hold) *no_xa_hold = uint32_t(g_fmv_skip_no_xa_hold);
    if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

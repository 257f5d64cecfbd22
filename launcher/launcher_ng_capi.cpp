// Launcher API: one launcher run per mirvek_launcher_run_window call. The window, the model and
// the theme live only during the call; the caller's settings record is written back only when
// the run ends in Play or a relaunch. Between runs only the relaunch executable, the preserve-SDL
// flag and the boot-timing state survive: start-up asks for the relaunch path after the
// launcher has closed.
#include "launcher/launcher_ng_capi.h"

#include <cstdio>
#include <memory>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

enum : int { kLauncherWindowWidth = 1100, kLauncherWindowHeight = 880 };

static char s_relaunch_exe[512];

void launcher_keep_relaunch_exe(const char* path) {
    if (path && path[0]) std::snprintf(s_relaunch_exe, sizeof s_relaunch_exe, "%s", path);
}

int mirvek_launcher_relaunch_exe(char* buffer, size_t size) {
    if (!buffer || size == 0 || !s_relaunch_exe[0]) return 0;
    std::snprintf(buffer, size, "%s", s_relaunch_exe);
    return 1;
}

void mirvek_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

// The game path to boot: the patched copy or the chosen file, else what the host already knew.
static void fill_out_path(const LauncherModel* model, const char* disc_path, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const char* effective = launcher_model_effective_rom_path(model);
    const char* path = effective && effective[0] ? effective : disc_path ? disc_path : "";
    lm_copy_text(out, out_size, path);
}

int mirvek_launcher_run_window(const char* title, MirvekLauncherCSettings* settings, MirvekLauncherCGameInfo* game_info,
                               const char* current_disc_path, const char* /*region_label*/, char* disc_out,
                               size_t disc_out_size) {
    s_relaunch_exe[0] = 0;
    launcher_boot_timing_mark("mvu:run_window:enter");
    LauncherPlatform platform;
    if (!launcher_platform_open(&platform, title ? title : "Launcher", kLauncherWindowWidth, kLauncherWindowHeight))
        return MIRVEK_LAUNCHER_NO_WINDOW;
    // A model is some tens of KiB; it lives for this call only.
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, game_info, current_disc_path);
    launcher_binds_load(model.get(), game_info ? game_info->config_ini_path : nullptr,
                        game_info ? game_info->keybinds_path : nullptr);
    launcher_boot_timing_mark("mvu:model+binds_ready");
    LauncherTheme theme;
    launcher_theme_for_platform(game_info ? game_info->platform_id : nullptr, &theme);
    const int exit_code = launcher_backend_run(&platform, model.get(), &theme);
    launcher_platform_close(&platform);
    if (exit_code != kLauncherPlay && exit_code != kLauncherRelaunch) return MIRVEK_LAUNCHER_QUIT;
    launcher_model_commit(model.get(), settings);
    fill_out_path(model.get(), current_disc_path, disc_out, disc_out_size);
    if (exit_code == kLauncherPlay) {
        s_relaunch_exe[0] = 0;  // only a relaunch leaves its executable behind
        return MIRVEK_LAUNCHER_PLAY;
    }
    return MIRVEK_LAUNCHER_RELAUNCH;
}

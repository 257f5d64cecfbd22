// One run of the launcher's loop itself in a window of its own (the caller's X display), on a PS1
// model whose bindings live in the test's directory, and the PS1 game information it describes.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "tests/support/temp_dir.h"

inline MirvekLauncherCGameInfo psx_info() {
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    return info;
}

struct LoopRun {
    TempDir dir;
    LauncherPlatform platform{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherTheme theme{};
    MirvekLauncherCGameInfo info = psx_info();
    std::string config, keybinds, input;
    bool open = false;

    // edit: changes the settings record (or the game information) before the model is built from it.
    explicit LoopRun(const char* pad_guid = nullptr,
                     const std::function<void(MirvekLauncherCSettings&, MirvekLauncherCGameInfo&)>& edit = {}) {
        config = (dir.path() / "config.ini").string();
        keybinds = (dir.path() / "keybinds.ini").string();
        input = (dir.path() / "input.ini").string();
        info.config_ini_path = config.c_str();
        info.keybinds_path = keybinds.c_str();
        auto settings = std::make_unique<MirvekLauncherCSettings>();
        std::memset(settings.get(), 0, sizeof *settings);
        if (pad_guid) {
            settings->input_source[0] = 2;
            std::snprintf(settings->pad_device[0], sizeof settings->pad_device[0], "%s", pad_guid);
        }
        if (edit) edit(*settings, info);
        launcher_model_init(model.get(), settings.get(), &info, nullptr);
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        launcher_theme_for_platform("psx", &theme);
        open = launcher_platform_open(&platform, "loop", 1100, 880) == 1;
    }
    ~LoopRun() {
        if (open) launcher_platform_close(&platform);
    }
    int run() { return launcher_backend_run(&platform, model.get(), &theme); }
};

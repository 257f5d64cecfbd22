// The Mods view in a real launcher window on an Xvfb of the test's own, over the game's own mod
// provider and a package installed from an archive: a script waits, captures the Features page,
// clicks "Installed packages", captures again and quits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "launcher_adapter/yb_mod_provider.h"
#include "tests/mods/mod_runtime_fixtures.h"
#include "tests/support/png_picture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/zip_writer.h"

namespace {

using namespace mod_runtime_fixtures;

const char kManifest[] =
    "format_version = 5\nid = \"hud.wide\"\nversion = \"1.2.0\"\nname = \"Wide HUD\"\nauthor = \"Mira Lund\"\n"
    "description = \"Stretches the status bar across a wide screen.\"\nlicense = \"MIT\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"bars\"\nname = \"Wide status bars\"\ngroup = \"Video\"\n"
    "description = \"Draws the health and magic bars to the screen's edges.\"\n"
    "[[option]]\nfeature = \"bars\"\nid = \"width\"\nlabel = \"Bar width\"\ntype = \"integer\"\n"
    "min = 0\nmax = 100\nstep = 10\ndefault = 50\n"
    "[[option]]\nfeature = \"bars\"\nid = \"glow\"\nlabel = \"Glow\"\ntype = \"boolean\"\ndefault = \"true\"\n";

// Pixels in [x0, x1) x [y0, y1) within 40 of the theme colour per channel (text is antialiased).
int count_role(const Picture& p, const LauncherTheme& theme, int role, int x0, int y0, int x1, int y1) {
    int want[3];
    for (int i = 0; i < 3; i++) want[i] = int(theme.colors[role][i] * 255.0f + 0.5f);
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint32_t c = p.at(x, y);
            n += std::abs(int(c >> 16 & 0xFF) - want[0]) <= 40 && std::abs(int(c >> 8 & 0xFF) - want[1]) <= 40 &&
                 std::abs(int(c & 0xFF) - want[2]) <= 40;
        }
    return n;
}

TEST(ModsViewWindow, InstalledPackageOnBothSubPages) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ModRuntimeStore store;
    ASSERT_TRUE(store.initialize());
    const MirvekLauncherCModProvider* provider = KrovanethV4::mod_runtime_launcher_provider();
    const auto archive = store.dir.write_file("hud.zip", zip_fixture_build({{"manifest.toml", kManifest}}));
    ASSERT_EQ(provider->install(provider->user, archive.c_str()), 1) << provider->error(provider->user);

    ScopedX11Sdl sdl(xvfb.display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    const std::string features = (store.dir.path() / "features.png").string();
    const std::string packages = (store.dir.path() / "packages.png").string();
    const std::string script = "wait:3;shot:" + features + ";click:280,148;wait:3;shot:" + packages + ";quit";
    ScopedEnv script_env("ZOR_SCRIPT", script.c_str());

    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.mod_provider = provider;
    const std::string config = (store.dir.path() / "config.ini").string();
    const std::string keybinds = (store.dir.path() / "keybinds.ini").string();
    info.config_ini_path = config.c_str();
    info.keybinds_path = keybinds.c_str();
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &info, nullptr);
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    launcher_model_set_view(model.get(), 4);
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    LauncherPlatform platform{};
    ASSERT_EQ(launcher_platform_open(&platform, "mods", 1100, 880), 1);
    testing::internal::CaptureStderr();
    launcher_backend_run(&platform, model.get(), &theme);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_platform_close(&platform);

    EXPECT_EQ(model->mods_show_packages, 1) << "the click did not reach the sub-page switch\n" << err;
    Picture shot;
    ASSERT_TRUE(load_png(features, &shot)) << err;
    ASSERT_EQ(shot.w, 1100);
    // The selected feature's name heads the detail pane (right of the 330-pixel list), with its
    // options under their group heading; nothing of that colour stands in the list.
    EXPECT_GT(count_role(shot, theme, kThAccentText, 380, 240, 1076, 300), 40);
    EXPECT_EQ(count_role(shot, theme, kThAccentText, 30, 240, 350, 700), 0);
    ASSERT_TRUE(load_png(packages, &shot)) << err;
    // The package's name heads the detail pane right of the 300-pixel list.
    EXPECT_GT(count_role(shot, theme, kThAccentText, 350, 240, 1076, 300), 40);
    // Nothing the window did changed the pending selection.
    MirvekLauncherCModFeature f;
    ASSERT_EQ(provider->feature_get(provider->user, 0, &f), 1);
    EXPECT_STREQ(f.name, "Wide status bars");
    EXPECT_EQ(f.enabled, 0);
    MirvekLauncherCModOption glow;
    ASSERT_EQ(provider->feature_option_get(provider->user, "hud.wide", "bars", 1, &glow), 1);
    EXPECT_STREQ(glow.value, "true");
}

// A selected package whose manifest broke after its install is listed on "Installed packages"
// with its reason in the warning colour; PLAY is refused with that reason until "Disable" is
// pressed, and then goes on without it.
TEST(ModsViewWindow, ABrokenSelectedPackageIsListedWithItsReason) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ModRuntimeStore store;
    ASSERT_TRUE(store.initialize());
    const MirvekLauncherCModProvider* provider = KrovanethV4::mod_runtime_launcher_provider();
    const auto archive = store.dir.write_file("hud.zip", zip_fixture_build({{"manifest.toml", kManifest}}));
    ASSERT_EQ(provider->install(provider->user, archive.c_str()), 1) << provider->error(provider->user);
    ASSERT_EQ(provider->commit(provider->user, store.disc.c_str()), 1) << provider->error(provider->user);
    mod_store_fixtures::write_text(store.root / "packages/hud.wide/1.2.0/manifest.toml", "format_version = [\n");
    ASSERT_TRUE(store.initialize());

    ScopedX11Sdl sdl(xvfb.display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    const std::string shots = std::string(PSX_TOOLS_DIR) + "/../tests/launcher_shots";
    std::filesystem::create_directories(shots);
    const std::string packages = shots + "/mods_broken_package.png";
    // "Disable" stands under the package's description in the detail pane.
    const std::string script = "wait:3;click:280,148;wait:4;shot:" + packages + ";click:405,350;wait:4;quit";
    ScopedEnv script_env("ZOR_SCRIPT", script.c_str());
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.mod_provider = provider;
    const std::string config = (store.dir.path() / "config.ini").string();
    const std::string keybinds = (store.dir.path() / "keybinds.ini").string();
    info.config_ini_path = config.c_str();
    info.keybinds_path = keybinds.c_str();
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &info, nullptr);
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    launcher_model_set_view(model.get(), 4);
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    LauncherPlatform platform{};
    ASSERT_EQ(launcher_platform_open(&platform, "mods", 1100, 880), 1);
    testing::internal::CaptureStderr();
    launcher_backend_run(&platform, model.get(), &theme);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_platform_close(&platform);

    EXPECT_EQ(model->mods_show_packages, 1) << err;
    Picture shot;
    ASSERT_TRUE(load_png(packages, &shot)) << err;
    // The note under the package's row, in the list (left 300 pixels), in the warning colour.
    EXPECT_GT(count_role(shot, theme, kThWarn, 30, 180, 330, 600), 60);
    MirvekLauncherCModPackage pkg;
    ASSERT_EQ(provider->package_get(provider->user, 0, &pkg), 1);
    EXPECT_EQ(pkg.disabled, 1) << "Disable did not reach the package\n" << err;
    EXPECT_EQ(provider->commit(provider->user, store.disc.c_str()), 1) << provider->error(provider->user);
}

}  // namespace

// The window icon: where it is looked for, and what a real window on Xvfb carries afterwards
// (read back with xprop as a window manager would).
#include "frontend/window_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "tests/support/child_output.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> shipped_icon() {
    std::ifstream in(fs::path(PSX_SOURCE_DIR) / "assets" / "krovaneth.png", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WindowIcon, CandidatesInTheirOrder) {
    const struct {
        std::vector<std::string> present;  // files made under <tmp>/base (or beside it: ../assets)
        std::string expected;              // relative to <tmp>/base; empty: none
    } cases[] = {
        {{"assets/krovaneth.png", "krovaneth.png", "../assets/krovaneth.png"}, "assets/krovaneth.png"},
        {{"krovaneth.png", "../assets/krovaneth.png"}, "krovaneth.png"},
        {{"../assets/krovaneth.png"}, "../assets/krovaneth.png"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path base = dir.path() / "base";
        fs::create_directories(base / "assets");
        fs::create_directories(dir.path() / "assets");
        for (const std::string& f : c.present) std::ofstream(base / f) << "x";
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(window_icon_find(base), c.expected.empty() ? fs::path() : base / c.expected);
    }
    // A directory of that name is not the icon.
    TempDir dir;
    fs::create_directories(dir.path() / "assets" / "krovaneth.png");
    EXPECT_EQ(window_icon_find(dir.path()), fs::path());
}

TEST(WindowIcon, BaseDirectoryFollowsTheAppImageThenTheProgram) {
    TempDir dir;
    {
        ScopedEnv appimage("APPIMAGE", (dir.path() / "Game.AppImage").c_str());
        EXPECT_EQ(window_icon_base_dir("/somewhere/else/psx-runtime"), dir.path());
    }
    ScopedEnv no_appimage("APPIMAGE", nullptr);
    EXPECT_EQ(window_icon_base_dir((dir.path() / "psx-runtime").c_str()), dir.path());
    // Without a program path SDL's base path (this test program's directory) comes before ".".
    const fs::path sdl_base = window_icon_base_dir(nullptr);
    EXPECT_NE(sdl_base, fs::path("."));
    EXPECT_TRUE(fs::exists(sdl_base / "frontend_tests")) << sdl_base;
}

// _NET_WM_ICON as xprop prints it: "width, height, ARGB pixels..."; empty when the window has none.
std::string icon_property(const XvfbServer& xvfb, const char* title) {
    std::string out;
    run_and_capture_stdout({"xprop", "-display", xvfb.display(), "-name", title, "-f", "_NET_WM_ICON", "32c",
                            " = $0+\n", "_NET_WM_ICON"},
                           &out);
    return out;
}

TEST(WindowIcon, TheWindowCarriesTheShippedIcon) {
    XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ScopedX11Sdl sdl(xvfb.display());
    ASSERT_TRUE(sdl.ok());
    TempDir dir;
    fs::create_directories(dir.path() / "assets");
    dir.write_file("assets/krovaneth.png", {});
    const std::vector<uint8_t> png = shipped_icon();
    ASSERT_FALSE(png.empty());
    const std::string argv0 = (dir.path() / "psx-runtime").string();

    SDL_Window* window = SDL_CreateWindow("icon-test", 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // An empty file changes nothing, and says nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_apply_window_icon(window, argv0.c_str());
    SDL_PumpEvents();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(icon_property(xvfb, "icon-test").find("not found"), std::string::npos);

    dir.write_file("assets/krovaneth.png", png);
    psx_apply_window_icon(window, argv0.c_str());
    psx_apply_window_icon(nullptr, argv0.c_str());
    SDL_PumpEvents();
    const std::string icon = icon_property(xvfb, "icon-test");
    // 64 x 64; the corner is transparent, the middle the square's colour at full alpha.
    EXPECT_NE(icon.find("= 64, 64, 0,"), std::string::npos) << icon.substr(0, 200);
    EXPECT_NE(icon.find("4293281340"), std::string::npos);  // 0xFFE6463C
    SDL_DestroyWindow(window);
}

}  // namespace

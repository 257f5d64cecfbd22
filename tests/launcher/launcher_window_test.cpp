// The launcher entry and its window on an Xvfb of the test's own (Mesa's software OpenGL): a
// scripted run that waits, captures the frame and quits, the entry without a display, and images
// loaded into textures with and without a colour key.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "tests/support/png_picture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/xvfb_server.h"

namespace {

class LauncherWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { s_xvfb = new XvfbServer(1280, 1024); }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error(); }
    static XvfbServer* s_xvfb;
};
XvfbServer* LauncherWindow::s_xvfb = nullptr;

// A settings record full of a pattern no launcher would write, to tell any write.
std::unique_ptr<MirvekLauncherCSettings> patterned_settings() {
    auto s = std::make_unique<MirvekLauncherCSettings>();
    auto* bytes = reinterpret_cast<unsigned char*>(s.get());
    for (size_t i = 0; i < sizeof *s; i++) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return s;
}

MirvekLauncherCGameInfo psx_info() {
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    return info;
}

bool near_rgb(uint32_t got, int r, int g, int b) {
    const int gr = int(got >> 16 & 0xFF), gg = int(got >> 8 & 0xFF), gb = int(got & 0xFF);
    return std::abs(gr - r) <= 1 && std::abs(gg - g) <= 1 && std::abs(gb - b) <= 1;
}

TEST_F(LauncherWindow, ScriptedRunCapturesTheFrameAndQuitsLeavingSettingsAlone) {
    TempDir dir;
    const std::string shot = (dir.path() / "launcher.png").string();
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    const std::string script = "wait:2; size:0x600;shot:" + shot + ";quit";
    ScopedEnv script_env("ZOR_SCRIPT", script.c_str());
    ScopedEnv timing("PSX_LAUNCHER_BOOT_TIMING", "1");
    auto settings = patterned_settings();
    const auto before = *settings;
    MirvekLauncherCGameInfo info = psx_info();
    char out[64];
    std::memset(out, 'z', sizeof out);
    launcher_keep_relaunch_exe("/left/over/exe");

    testing::internal::CaptureStderr();
    const int result =
        mirvek_launcher_run_window("Launcher test", settings.get(), &info, "/games/disc.cue", "", out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, MIRVEK_LAUNCHER_QUIT) << err;
    EXPECT_EQ(std::memcmp(settings.get(), &before, sizeof before), 0) << "the settings record was written";
    EXPECT_EQ(out[0], 'z') << "the out path was written on a quit";
    char relaunch[16];
    EXPECT_EQ(mirvek_launcher_relaunch_exe(relaunch, sizeof relaunch), 0);
    EXPECT_NE(err.find("[dbg] script: 4 commands\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] shot -> " + shot + " (1100x880)\n"), std::string::npos) << err;
    // The boot marks of the entry, the window and the run loop, in order.
    size_t at = 0;
    for (const char* label : {"mvu:run_window:enter", "mvu:platform_open:begin", "mvu:platform_open:window+gl_ready",
                              "mvu:model+binds_ready", "mvu:backend_run:begin", "mvu:first_swap"}) {
        const size_t found = err.find(std::string("ms  ") + label + "\n", at);
        EXPECT_NE(found, std::string::npos) << label << "\n" << err;
        if (found != std::string::npos) at = found;
    }

    Picture picture;
    ASSERT_TRUE(load_png(shot, &picture));
    EXPECT_EQ(picture.w, 1100);
    EXPECT_EQ(picture.h, 880);
    // The frame is the PlayStation theme's background (0.039, 0.047, 0.078).
    for (auto [x, y] : {std::pair{0, 0}, std::pair{1099, 879}, std::pair{550, 440}})
        EXPECT_TRUE(near_rgb(picture.at(x, y), 10, 12, 20)) << std::hex << picture.at(x, y) << " at " << x << "," << y;
}

TEST_F(LauncherWindow, WithoutADisplayTheEntryAnswersNoWindow) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv driver("SDL_VIDEODRIVER", nullptr);  // SDL2 would fall back to its offscreen driver
    ScopedEnv timing("PSX_LAUNCHER_BOOT_TIMING", nullptr);
    ScopedEnv timing_fallback("ZOR_BOOT_TIMING", nullptr);
    auto settings = patterned_settings();
    const auto before = *settings;
    MirvekLauncherCGameInfo info = psx_info();
    char out[16];
    std::memset(out, 'z', sizeof out);
    launcher_keep_relaunch_exe("/left/over/exe");

    testing::internal::CaptureStderr();
    const int result = mirvek_launcher_run_window(nullptr, settings.get(), &info, "/games/disc.cue", "", out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, MIRVEK_LAUNCHER_NO_WINDOW);
    EXPECT_NE(err.find("[launcher] SDL_Init failed: "), std::string::npos) << err;
    EXPECT_EQ(err.find("[boot-timing]"), std::string::npos) << err;
    EXPECT_EQ(std::memcmp(settings.get(), &before, sizeof before), 0);
    EXPECT_EQ(out[0], 'z');
    char relaunch[16];
    EXPECT_EQ(mirvek_launcher_relaunch_exe(relaunch, sizeof relaunch), 0);
}

// An uncompressed 24-bit TGA, top row first.
std::vector<uint8_t> tga(int w, int h, const std::vector<uint32_t>& rgb) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = uint8_t(w);
    bytes[13] = uint8_t(w >> 8);
    bytes[14] = uint8_t(h);
    bytes[15] = uint8_t(h >> 8);
    bytes[16] = 24;
    bytes[17] = 0x20;
    for (uint32_t p : rgb) {
        bytes.push_back(uint8_t(p));
        bytes.push_back(uint8_t(p >> 8));
        bytes.push_back(uint8_t(p >> 16));
    }
    return bytes;
}

TEST_F(LauncherWindow, TexturesWithAndWithoutAColourKey) {
    TempDir dir;
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    LauncherPlatform platform;
    ASSERT_EQ(launcher_platform_open(&platform, "textures", 64, 48), 1);
    EXPECT_EQ(platform.width, 64);
    EXPECT_EQ(platform.pixel_height, 48);
    EXPECT_EQ(platform.display_scale, 1.0f);
    auto get_tex_image = reinterpret_cast<PFNGLGETTEXIMAGEPROC>(SDL_GL_GetProcAddress("glGetTexImage"));
    ASSERT_NE(get_tex_image, nullptr);

    // The key is the top-left pixel; the others differ from it by at most 10, 24 and 25.
    const std::string path =
        dir.write_file("art.tga", tga(4, 1, {0x646464, 0x6E6464, 0x64647C, 0x64647D})).string();
    const struct {
        int tolerance;  // -100: no colour key
        uint8_t alpha[4];
    } kCases[] = {
        {-100, {255, 255, 255, 255}}, {0, {0, 255, 255, 255}}, {-5, {0, 255, 255, 255}},
        {10, {0, 0, 255, 255}},       {24, {0, 0, 0, 255}},    {25, {0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        LauncherTexture t = c.tolerance == -100 ? launcher_texture_load(path.c_str())
                                                : launcher_texture_load_colorkey(path.c_str(), c.tolerance);
        ASSERT_NE(t.id, 0u) << c.tolerance;
        EXPECT_EQ(t.width, 4);
        EXPECT_EQ(t.height, 1);
        uint8_t rgba[16] = {};
        launcher_gl::glBindTexture(GL_TEXTURE_2D, t.id);
        launcher_gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
        get_tex_image(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        launcher_gl::glBindTexture(GL_TEXTURE_2D, 0);
        for (int i = 0; i < 4; i++) EXPECT_EQ(rgba[i * 4 + 3], c.alpha[i]) << "tolerance " << c.tolerance << " pixel " << i;
        EXPECT_EQ(rgba[4], 0x6E);  // colours stay
        launcher_texture_free(&t);
        EXPECT_EQ(t.id, 0u);
        EXPECT_EQ(t.width, 4);
        launcher_texture_free(&t);  // twice is harmless
    }
    EXPECT_EQ(launcher_texture_load((dir.path() / "missing.tga").c_str()).id, 0u);
    EXPECT_EQ(launcher_texture_load(dir.write_file("junk.tga", {1, 2, 3}).c_str()).id, 0u);
    launcher_platform_close(&platform);
    EXPECT_EQ(platform.window, nullptr);
    EXPECT_EQ(platform.gl_context, nullptr);
}

}  // namespace

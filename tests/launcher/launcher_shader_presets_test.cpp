// Shader presets found in a presets folder of the test's own: which files are listed, their names
// and order, and the row's choices through the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_shader_presets.h"
#include "launcher/launcher_settings_editors.h"
#include "launcher/launcher_theme.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks the shader preset list against real files on disk. The fixture makes a temporary folder
// the current one, so the relative path assets/shaders resolves inside it. Tests create files
// there, let the launcher code fill the global g_shader_presets, and compare the result. The last
// test goes through the model and a headless UI frame instead of calling the scan itself.
class ShaderPresets : public testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // Runs before dir_ is destroyed, so the process has left the temporary folder by the time it
    // goes. The list is global and would otherwise carry its entries into the next test.
    void TearDown() override {
        fs::current_path(old_);
        g_shader_presets.clear();
    }
    static void touch(const std::string& relative) {
        const fs::path p = fs::path("assets/shaders") / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "void main() {}\n";
    }
    // Joins name and path, as in "Lcd Grid=assets/shaders/lcd_grid.glsl", so one vector comparison
    // covers names, paths and order.
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (const ShaderPresetEntry& e : g_shader_presets) out.push_back(e.name + "=" + e.path);
        return out;
    }
    TempDir dir_;
    fs::path old_;
};

TEST_F(ShaderPresets, ScanSkipsHiddenPrivateAndOtherFilesAndSortsByName) {
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty()) << "no folder, no presets";
    for (const char* f : {"a/_private.glsl", ".hidden/x.glsl", "_old/y.glslp", "sub/z.GLSLP", "crt.glsl", "crt.glslp",
                          "CRT-Geom.glsl", "crt-geom.glsl", "lcd_grid.glsl", "notes.txt", "crt/crt-royale.glslp"})
        touch(f);
    // The extension is accepted but the target does not exist, so the link must be missing from
    // the list. The target is absolute because a relative one would be resolved from the link's
    // own folder.
    fs::create_symlink(fs::absolute("assets/shaders/missing.glsl"), "assets/shaders/broken.glsl");
    refresh_shader_presets();
    std::vector<std::string> got = listed();
    // Two presets named "Crt" have no defined order between them.
    std::sort(got.begin(), got.begin() + 2);
    // Upper case sorts before lower case, so "CRT Geom" comes ahead of "Crt". The extension .GLSLP
    // counts despite its capitals.
    EXPECT_EQ(got, (std::vector<std::string>{"CRT Geom=assets/shaders/CRT-Geom.glsl", "Crt=assets/shaders/crt.glsl",
                                             "Crt=assets/shaders/crt.glslp",
                                             "Crt Crt Royale=assets/shaders/crt/crt-royale.glslp",
                                             "Crt Geom=assets/shaders/crt-geom.glsl",
                                             "Lcd Grid=assets/shaders/lcd_grid.glsl", "Sub Z=assets/shaders/sub/z.GLSLP"}))
        << ::testing::PrintToString(got);
}

TEST_F(ShaderPresets, DisplayNamesAsATable) {
    // Only the last extension goes, so a.b.glsl keeps its inner dot and the b after it stays
    // small. Each dash becomes its own space, hence two in "X  Y".
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"crt/crt-royale.glslp", "Crt Crt Royale"}, {"lcd_grid.glsl", "Lcd Grid"},
                 {"CRT-Geom.glsl", "CRT Geom"},              {"a.b.glsl", "A.b"},
                 {"x--y.glsl", "X  Y"}};
    for (const auto& c : cases) EXPECT_EQ(shader_preset_display_name(c.path), c.name) << c.path;
}

TEST_F(ShaderPresets, RowChoosesThroughTheModelOnlyWhenOffered) {
    touch("lcd_grid.glsl");
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    auto m = psx_model();
    // Not offered (the PS1 game): nothing is drawn and nothing can be set.
    launcher_model_set_shader_path(m.get(), "assets/shaders/lcd_grid.glsl");
    EXPECT_STREQ(m->settings.shader_path, "");
    m->info.offers_shader = 1;
    // Starts from 0 so that the 1 expected below can only come from setting the path.
    m->settings.renderer = 0;
    launcher_model_set_shader_path(m.get(), "assets/shaders/lcd_grid.glsl");
    EXPECT_STREQ(m->settings.shader_path, "assets/shaders/lcd_grid.glsl");
    EXPECT_EQ(m->settings.renderer, 1) << "a preset switches the software renderer to OpenGL";
    ui.frame([&] {
        ImGui::Begin("panel");
        draw_shader_row(m.get(), theme, 0);
        ImGui::End();
    });
    // Stops the test here if the list is empty, since the next line indexes it.
    ASSERT_EQ(g_shader_presets.size(), 1u);
    EXPECT_EQ(g_shader_presets[0].name, "Lcd Grid");
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
}

}  // namespace

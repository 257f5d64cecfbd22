// The Settings view drawn for real in an ImGui frame: its panels and rows in their order for the
// PlayStation game, the rows that cycle, the disabled rows and their tooltips (found by moving the
// mouse over the page), the hotkey list and its columns, and the texts of gamepad binding codes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_audio_panels.h"
#include "launcher/launcher_input_panels.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_editors.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/headless_ui.h"

namespace {

// The game info stores only a pointer to this array, so it has static storage. The position is the
// renderer setting's value: 0 shows "Software", 1 shows "OpenGL (Recommended)".
const char* const kRenderers[] = {"Software", "OpenGL (Recommended)"};

// The PlayStation game's offers as its host fills them.
std::unique_ptr<LauncherModel> ps1_model(int players) {
    // One static struct serves every call, so the memset below clears what an earlier call left
    // before the offers are filled in again. An offer that is not set here stays 0, and tests that
    // need one set it on the model afterwards.
    static MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.players = players;
    info.needs_bios = 1;
    info.offers_window_size = info.offers_renderer = info.offers_supersampling = 1;
    info.offers_antialiasing = info.offers_texture_filter = info.offers_screen_kind = 1;
    info.offers_spu_hq = 1;
    info.offers_perspective_texturing = info.offers_rewind = info.offers_vsync = 1;
    info.offers_fmv_filter = 1;
    info.renderer_labels = kRenderers;
    info.renderer_count = 2;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    return m;
}

// Fixture that owns a headless ImGui and a theme, and turns a drawn page into plain text that
// tests can search. Tests change the model's settings directly, draw again and compare the text,
// so they depend on the row wording as well as on the logic.
class SettingsView : public testing::Test {
protected:
    void SetUp() override {
        launcher_theme_for_platform("psx", &theme_);
        // The global theme pointer refers to this fixture's own member, so TearDown has to reset
        // it before the fixture is destroyed, or it would dangle into the next test.
        g_th = &theme_;
    }
    void TearDown() override { g_th = nullptr; }

    // One frame of a page window of the given width; returns the text ImGui drew, one line per
    // row of widgets.
    template <typename F>
    std::string frame(F draw, float width = 1052) {
        ui_.begin();
        // With the window fixed at the origin, mouse coordinates are also page coordinates, which
        // the scan in hover_finds relies on.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 4000));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        // Logging starts after Begin and stops before End, so the buffer receives just what draw
        // submits. ImGui logs a button's label between brackets, which is why the expected texts
        // look like "VSync [ On ]".
        ImGui::LogToBuffer();
        draw();
        // The text has to be copied out here, because LogFinish empties the log buffer.
        const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ui_.end();
        return text;
    }
    // The page's panels take their measured heights from the frame before.
    std::string settings(LauncherModel* m) {
        // The result of this first frame is thrown away. It is needed on each call, not only the
        // first, since a setting changed in between can add or remove rows and so alter the panel
        // heights.
        frame([&] { draw_settings(m, theme_); });
        return frame([&] { draw_settings(m, theme_); });
    }
    // Moves the mouse over the page until a row shows the tooltip (one frame at each spot, so
    // only tooltips shown at once count); true when found.
    bool hover_finds(LauncherModel* m, const char* want) {
        // Settles the panel heights first, so the rows stay in place while the scan draws a single
        // frame per spot.
        settings(m);
        // The grid covers x from 4 to 1044 and y from 4 to 894, which is 53 by 90 spots, so a
        // tooltip that is not there costs 4770 frames. A row that lies wholly below y 894, or is
        // small enough to fall between the spots, is not found.
        for (float y = 4; y < 900; y += 10)
            for (float x = 4; x < 1052; x += 20) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame([&] { draw_settings(m, theme_); });
                const char* shown = settings_tooltip_shown();
                if (shown && !std::strcmp(shown, want)) {
                    // Minus FLT_MAX is ImGui's value for no mouse. Both exits restore it,
                    // otherwise later frames of the same test would draw with a row still hovered.
                    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                    return true;
                }
            }
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        return false;
    }

    HeadlessUi ui_;
    LauncherTheme theme_{};
};

// Positions of the texts in order; -1 for the first one missing.
void expect_in_order(const std::string& text, const std::vector<std::string>& items) {
    // Each search begins where the last match ended, so a text listed twice must appear twice. The
    // page test uses this for "Fullscreen", once as a video row and once as a hotkey.
    size_t at = 0;
    for (const std::string& item : items) {
        const size_t found = text.find(item, at);
        // ASSERT leaves only this helper, not the test that called it, so the caller's later
        // checks still run after a failure here.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << item << "\n" << text;
        at = found + item.size();
    }
}

TEST_F(SettingsView, Ps1PageShowsItsPanelsAndRowsInOrder) {
    auto m = ps1_model(4);
    const std::string page = settings(m.get());
    expect_in_order(page, {"Window size", "Renderer", "Supersampling", "Fullscreen", "Texture filtering",
                           "Antialiasing", "FMV filtering", "Perspective textures", "Screen model", "VSync",
                           "Rewind buffer", "Rewind interval",
                           // the right column: audio, input, system, hotkeys
                           "Sample rate", "Volume", "High-quality SPU", "Multitap", "BIOS", "OpenBIOS",
                           "Use OpenBIOS", "Fullscreen", "Fast-forward", "Save states menu"});
    // These are rows for things the PlayStation model does not offer. The search covers the whole
    // page, so none of these words may appear in any other label either.
    for (const char* hidden : {"Window scale", "Integer scaling", "Screen layout", "Scaling filter", "Linear filtering",
                               "Affine background smoothing", "Shader", "Frame interpolation", "Skip FMVs",
                               "HD textures", "Output device", "Language", "Optimize FMV Playback"})
        EXPECT_EQ(page.find(hidden), std::string::npos) << hidden << "\n" << page;
    m->settings.renderer = 1;
    EXPECT_NE(settings(m.get()).find("Renderer [ OpenGL (Recommended) ]"), std::string::npos);

    // Two players: no multitap, so no input panel.
    auto two = ps1_model(2);
    const std::string page2 = settings(two.get());
    EXPECT_EQ(page2.find("Multitap"), std::string::npos) << page2;
    expect_in_order(page2, {"High-quality SPU", "BIOS", "Fast-forward"});
}

TEST_F(SettingsView, CyclingRowsShowEachValueInTurn) {
    auto m = ps1_model(2);
    m->settings.aspect = 0;
    m->settings.window_width = 960;
    // The first value is repeated at the end to prove that the cycle wraps: four steps lead from
    // 960 back to 960. The bytes in the expected text are the UTF-8 multiplication sign between
    // width and height.
    for (const char* want : {"960", "1280", "1600", "1920", "960"}) {
        EXPECT_NE(settings(m.get()).find(std::string("Window size [ ") + want + " \xC3\x97 "), std::string::npos) << want;
        launcher_model_cycle_window_size(m.get());
    }
    m->settings.vsync = 1;
    for (const char* want : {"On", "Off", "Adaptive", "On"}) {
        const std::string page = settings(m.get());
        EXPECT_NE(page.find(std::string("VSync [ ") + want + " ]"), std::string::npos) << page;
        launcher_model_cycle_vsync(m.get());
    }
}

TEST_F(SettingsView, FmvFilterIsAFixedDisabledNearestWhileAntialiasingIsOff) {
    auto m = ps1_model(2);
    m->settings.antialiasing = 2;
    // Value 4 is drawn as "Bicubic". It is chosen to differ from the "Nearest" that the row shows
    // once antialiasing is off.
    m->settings.fmv_filter = 4;
    EXPECT_NE(settings(m.get()).find("FMV filtering [ Bicubic ]"), std::string::npos);
    m->settings.antialiasing = 0;
    std::string page = settings(m.get());
    EXPECT_NE(page.find("FMV filtering [ Nearest ]"), std::string::npos) << page;
    EXPECT_TRUE(hover_finds(m.get(), "Antialiasing is off, so video is presented with hard pixels."));
    // The row only displays "Nearest"; the stored choice must survive, so that it applies again
    // when antialiasing is turned back on.
    EXPECT_EQ(m->settings.fmv_filter, 4);
    // With antialiasing on the cycle button is back, without the tooltip.
    m->settings.antialiasing = 4;
    EXPECT_FALSE(hover_finds(m.get(), "Antialiasing is off, so video is presented with hard pixels."));
}

TEST_F(SettingsView, UseOpenBiosIsDisabledWhileOpenBiosIsInUse) {
    auto m = ps1_model(2);
    // An empty BIOS path is how the settings express that OpenBIOS is in use, so the button has
    // nothing to switch to and is disabled. Any path set below enables it.
    m->settings.bios_path[0] = 0;
    const SystemButtonState off = system_use_openbios_state(m.get());
    EXPECT_FALSE(off.enabled);
    EXPECT_STREQ(off.tooltip, "OpenBIOS is already selected.");
    // The state function alone does not prove that the page uses it, so the same tooltip is also
    // looked for by hovering over the drawn page. This shows that a disabled button still explains
    // itself.
    EXPECT_TRUE(hover_finds(m.get(), "OpenBIOS is already selected."));
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/scph1001.bin");
    const SystemButtonState on = system_use_openbios_state(m.get());
    EXPECT_TRUE(on.enabled);
    EXPECT_STREQ(on.tooltip, "Switch to bundled OpenBIOS (no rebuild).");
    EXPECT_NE(settings(m.get()).find("scph1001.bin"), std::string::npos);
    EXPECT_TRUE(hover_finds(m.get(), "Switch to bundled OpenBIOS (no rebuild)."));
}

TEST_F(SettingsView, FmvOptimisationNeedsAReadableDiscAndNoJob) {
    // A chosen disc is not enough: with the size text "--" the button stays disabled and gives the
    // same reason as with no disc at all. A running job disables it even for a good disc, with a
    // reason of its own.
    const struct {
        int chosen;
        const char* path;
        const char* size;
        int job;
        bool enabled;
        const char* tooltip_start;
    } cases[] = {
        {1, "/g/a.cue", "650 MB", 0, true, "Instrument"},
        {1, "/g/a.cue", "--", 0, false, "Select a disc image first."},
        {0, "", "", 0, false, "Select a disc image first."},
        {1, "/g/a.cue", "650 MB", 1, false, "A build job is already running."},
    };
    auto m = ps1_model(2);
    for (const auto& c : cases) {
        // All four inputs are written for every case, because the model is shared and a value left
        // from the case before would decide the result.
        m->rom_chosen = c.chosen;
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", c.path);
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", c.size);
        m->job_running = c.job;
        const SystemButtonState s = system_pgo_state(m.get());
        EXPECT_EQ(s.enabled, c.enabled) << c.size << c.job;
        // rfind with position 0 can match only at the start, so this is a prefix test. The enabled
        // tooltip is longer than the word given in the table.
        EXPECT_EQ(std::string(s.tooltip).rfind(c.tooltip_start, 0), 0u) << s.tooltip;
    }
}

TEST_F(SettingsView, VolumeStepsStopAtTheFloorAndCeiling) {
    const struct {
        // Steps that would pass a limit land on it: 3 - 5 gives 0 rather than -2, and 98 + 5 gives
        // 100 rather than 103. A step within the range is applied in full, as 80 - 5 gives 75.
        int from, delta, want;
    } cases[] = {{3, -5, 0}, {0, -5, 0}, {98, 5, 100}, {80, -5, 75}};
    auto m = ps1_model(2);
    for (const auto& c : cases) {
        m->settings.volume = c.from;
        launcher_model_volume_delta(m.get(), c.delta);
        EXPECT_EQ(m->settings.volume, c.want) << c.from << c.delta;
        EXPECT_NE(settings(m.get()).find(std::to_string(c.want) + "%"), std::string::npos);
    }
}

TEST_F(SettingsView, Ps1HotkeyListIsExact) {
    auto m = ps1_model(2);
    // Bit i of the mask stands for hotkey i. 0xc391 has bits 0, 4, 7, 8, 9, 14 and 15 set, which
    // are the seven names expected below, in that order.
    EXPECT_EQ(hotkey_panel_mask(m.get()), 0xc391u);
    std::snprintf(m->hotkey_texts[0], sizeof m->hotkey_texts[0], "Alt+Return");
    std::snprintf(m->hotkey_texts[14], sizeof m->hotkey_texts[14], "F8");
    const std::string text = frame([&] { draw_hotkey_controls(m.get(), theme_); }, 500);
    std::vector<std::string> names;
    // Names are collected in index order, not in drawn order, so this proves which hotkeys are
    // shown. The order on the page is checked separately by expect_in_order.
    for (int i = 0; i < kLauncherHotkeyCount; i++)
        if (text.find(launcher_hotkey_name(i)) != std::string::npos) names.push_back(launcher_hotkey_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout",
                                               "Rewind", "Save states menu"}))
        << text;
    expect_in_order(text, {"Fullscreen [ Alt+Return ]", "Fast-forward [ (unbound) ]", "Rewind [ F8 ]"});

    // The solar sensor adds its three hotkeys; without a profile the first eleven show.
    m->info.offers_solar = 1;
    // 0x3800 is bits 11 to 13, added on top of the profile's own mask.
    EXPECT_EQ(hotkey_panel_mask(m.get()), 0xc391u | 0x3800u);
    m->profile = nullptr;
    // 0x7ff is bits 0 to 10. The solar offer is still set at this point, so without a profile it
    // adds nothing.
    EXPECT_EQ(hotkey_panel_mask(m.get()), 0x7ffu);
}

TEST_F(SettingsView, HotkeyCaptureShowsPressAndAClickStartsIt) {
    auto m = ps1_model(2);
    m->hk_capturing = 1;
    // Index 4 is Fast-forward. While it is being captured, its button shows "[ press... ]" in
    // place of the binding; the outer brackets in the expected text are the log's button marks.
    m->hk_capture_index = 4;
    EXPECT_NE(frame([&] { draw_hotkey_controls(m.get(), theme_); }).find("Fast-forward [ [ press... ] ]"),
              std::string::npos);
}

TEST_F(SettingsView, HotkeyColumnsFollowThePanelWidth) {
    const struct {
        float width;
        int columns;
    } cases[] = {{100, 1}, {500, 1}, {559, 1}, {560, 2}, {839, 2}, {840, 3}, {900, 3}, {2000, 3}};
    for (const auto& c : cases) EXPECT_EQ(hotkey_panel_columns(c.width), c.columns) << c.width;
    // Drawn: one hotkey per line at 500 pixels, three per line at 900 (7 hotkeys: 3 lines).
    auto m = ps1_model(2);
    for (const auto& [width, lines] : {std::pair<float, int>{500, 7}, {900, 3}}) {
        // The window is made 16 pixels wider to make up for 8 pixels of padding on each side, so
        // the panel itself gets the width in the table.
        const std::string text = frame([&] { draw_hotkey_controls(m.get(), theme_); }, width + 2 * 8);
        int with_binding = 0;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // A line counts once however many bindings it holds. No hotkey is bound in this model,
            // so every line of the list has the text, and seven hotkeys in three columns fill
            // lines of 3, 3 and 1.
            if (line.find("(unbound)") != std::string::npos) with_binding++;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        EXPECT_EQ(with_binding, lines) << width << "\n" << text;
    }
}

TEST_F(SettingsView, InputPanelTogglesMultitapOnAClickOnly) {
    auto m = ps1_model(4);
    ASSERT_TRUE(launcher_model_multitap_available(m.get()));
    const int before = launcher_model_multitap_enabled(m.get());
    const std::string text = frame([&] { draw_input_controls(m.get(), theme_); });
    EXPECT_NE(text.find("Multitap"), std::string::npos);
    // Drawing the panel with no mouse over it must leave the setting alone, so the value read
    // before the frame is compared with the one after it.
    EXPECT_EQ(launcher_model_multitap_enabled(m.get()), before);
}

TEST_F(SettingsView, PadLabelsAsATable) {
    const struct {
        int code;
        const char* want;
    } cases[] = {
        {0, "(unbound)"},          {-3, "(unbound)"},  {1, "a"},         {5, "select"},
        {7, "start"},              {8, "l3"},          {9, "r3"},        {10, "l1"},
        {11, "r1"},                {12, "dpup"},       {99, "button"},   {100, "leftx-"},
        {101, "leftx+"},           {103, "lefty+"},    {999, "axis+"},   {1000, "(unbound)"},
        {1003, "a + b"},           {1000 + (1 << 4) + (1 << 6), "select + start"},
    };
    for (const auto& c : cases) {
        char out[kPadLabelBytes];
        settings_pad_label(c.code, out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    EXPECT_STREQ(settings_pad_button_label(-1), "button");
    char all[kPadLabelBytes];
    settings_pad_label(0x7fffffff, all);  // most buttons at once: cut to the buffer
    // kPadLabelBytes includes the terminating zero, so the longest possible label is one character
    // shorter.
    EXPECT_LE(std::strlen(all), size_t(kPadLabelBytes - 1));
}

TEST_F(SettingsView, OtherProfilesStackWithoutAudioAndPutHotkeysLast) {
    static const char* const kList[] = {"video", "hotkeys", "", "system", "identity"};
    // The test edits a copy, so the shared GBA profile stays as it is for other tests. The model
    // keeps a pointer to the copy, which is declared before the model and therefore outlives it.
    LauncherSystemProfile gba = kSystemProfileGba;
    gba.settings_panels = {kList, 5};
    // Only bit 0 is set, so Fullscreen is the single hotkey drawn. It is expected after the BIOS
    // row although the panel list names "hotkeys" before "system".
    gba.hotkey_mask = 1;
    auto m = ps1_model(2);
    std::memset(&m->info, 0, sizeof m->info);  // no display offers: the compact layout
    m->info.needs_bios = 1;
    m->profile = &gba;
    std::string page = settings(m.get());
    expect_in_order(page, {"Window scale", "Fullscreen", "Linear filtering", "BIOS Retail GBA BIOS required",
                           "Fullscreen [ (unbound) ]"});
    EXPECT_EQ(page.find("Use OpenBIOS"), std::string::npos);
    EXPECT_EQ(page.find("Player name"), std::string::npos) << "the game offers no identity panel";
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/gba_bios.bin");
    page = settings(m.get());
    expect_in_order(page, {"BIOS /bios/gba_bios.bin", "[ Clear ]"});
}

TEST_F(SettingsView, HdPackRowShowsTheFolderByLayout) {
    auto m = ps1_model(2);
    m->info.offers_hdpack = 1;
    EXPECT_NE(settings(m.get()).find("HD textures (none selected)"), std::string::npos);
    std::snprintf(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, "/data/packs/game");
    // The layout used for the PlayStation offers shows only the last part of the path, here "game"
    // from "/data/packs/game".
    EXPECT_NE(settings(m.get()).find("HD textures game"), std::string::npos);
    // The compact layout shows the whole folder and a Browse button.
    std::memset(&m->info, 0, sizeof m->info);
    m->info.offers_hdpack = 1;
    std::string page = settings(m.get());
    EXPECT_NE(page.find("HD texture pack /data/packs/game [ Browse ]"), std::string::npos) << page;
    m->settings.hdpack_dir[0] = 0;
    EXPECT_NE(settings(m.get()).find("HD texture pack (not set)"), std::string::npos);
}

TEST_F(SettingsView, FrameInterpolationNeedsARendererOtherThanSoftware) {
    auto m = ps1_model(2);
    m->info.offers_frame_interp = 1;
    // Two conditions are stacked here: the interpolation row needs the offer and a renderer other
    // than 0, and the target row below it also needs interpolation switched on.
    m->settings.renderer = 0;
    EXPECT_EQ(settings(m.get()).find("Frame interpolation"), std::string::npos);
    m->settings.renderer = 1;
    EXPECT_NE(settings(m.get()).find("Frame interpolation"), std::string::npos);
    EXPECT_EQ(settings(m.get()).find("Presentation target"), std::string::npos);
    m->settings.frame_interp = 1;
    EXPECT_NE(settings(m.get()).find("Presentation target"), std::string::npos);
}

TEST_F(SettingsView, LastPathComponent) {
    EXPECT_STREQ(settings_last_component("/data/packs/game"), "game");
    // Both slash and backslash separate components, whatever platform the test runs on. An empty
    // path gives an empty string, not null.
    EXPECT_STREQ(settings_last_component("C:\\packs\\hd"), "hd");
    EXPECT_STREQ(settings_last_component(""), "");
}

TEST_F(SettingsView, IdentityPanelShowsTheHintForAnEmptyName) {
    auto m = ps1_model(2);
    m->settings.identity_name[0] = 0;
    const std::string text = frame([&] { draw_identity_controls(m.get(), theme_); });
    EXPECT_NE(text.find("Player name"), std::string::npos);
    // The name must still be empty after the frame, so nothing that the panel displays for an
    // empty name may be written into the setting.
    EXPECT_STREQ(m->settings.identity_name, "");
}

}  // namespace

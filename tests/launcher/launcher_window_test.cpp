// The launcher entry and its window on an Xvfb of the test's own (Mesa's software OpenGL): a
// scripted run that waits, captures the frame and quits, the entry without a display, and images
// loaded into textures with and without a colour key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_fonts.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/fake_netplay_table.h"
#include "tests/launcher/launcher_loop_run.h"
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
    void SetUp() override {
        ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
        // The suite's server keeps the pointer where the last test clicked.
        ASSERT_TRUE(xvfb_park_pointer(s_xvfb->display()));
    }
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


bool near_rgb(uint32_t got, uint32_t want, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > tolerance) return false;
    return true;
}

uint32_t rgb_of(const LauncherTheme& theme, int role) {
    uint32_t rgb = 0;
    for (int i = 0; i < 3; i++) rgb = rgb << 8 | uint32_t(theme.colors[role][i] * 255.0f + 0.5f);
    return rgb;
}

// Pixels in [x0, x1) x [y0, y1) within 12 of a colour per channel.
int count_near(const Picture& p, int x0, int y0, int x1, int y1, uint32_t want) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) n += near_rgb(p.at(x, y), want, 12);
    return n;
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
    const std::string config = (dir.path() / "config.ini").string(), keybinds = (dir.path() / "keybinds.ini").string();
    info.config_ini_path = config.c_str();  // the bindings load beside them, not in the working directory
    info.keybinds_path = keybinds.c_str();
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
    // The entry loaded the bindings from the game's paths (the store creates a missing file).
    EXPECT_TRUE(std::filesystem::exists(keybinds));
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
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    const uint32_t control = rgb_of(theme, kThControl), text = rgb_of(theme, kThText), bg = rgb_of(theme, kThBg);
    // The backdrop ends in the background colour at the bottom.
    EXPECT_TRUE(near_rgb(picture.at(2, 877), bg, 2)) << std::hex << picture.at(2, 877);
    // One "Settings" button, right-aligned in the content region (1100 - 24 padding), 110 x 34 from
    // 6 pixels below the title's top (24): its face at both ends, nothing of a button left of it.
    const int right = 1100 - 24, left = right - 110, top = 24 + 6;
    for (auto [x, y] : {std::pair{left + 4, top + 4}, std::pair{right - 4, top + 30}, std::pair{left + 4, top + 30}})
        EXPECT_TRUE(near_rgb(picture.at(x, y), control, 2)) << std::hex << picture.at(x, y) << " at " << x << "," << y;
    // Between the title and the button the row is plain backdrop, which only changes downwards.
    for (int y : {top + 2, top + 17, top + 32})
        for (int x = 200; x < left - 2; x++)
            ASSERT_TRUE(near_rgb(picture.at(x, y), picture.at(700, y), 2)) << "something drawn at " << x << "," << y;
    // The label inside the button and the title at the top left, both in the text colour.
    EXPECT_GT(count_near(picture, left, top, right, top + 34, text), 20);
    EXPECT_GT(count_near(picture, 24, 24, 400, 24 + 30, text), 50);
    EXPECT_EQ(count_near(picture, 600, 24, 900, 24 + 30, text), 0);
}


std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The [KeyMap] line of a hotkey in config.ini, "" when there is none.
std::string keymap_value(const std::string& config, const char* key) {
    const std::string text = file_text(config);
    const size_t section = text.find("[KeyMap]");
    if (section == std::string::npos) return "";
    const std::string line = std::string("\n") + key + " = ";
    size_t at = text.find(line, section);
    if (at == std::string::npos) return "";
    at += line.size();
    return text.substr(at, text.find('\n', at) - at);
}

// Columns x where at least min_run pixels of [y0, y1) are within 12 of a colour.
std::vector<int> vertical_lines(const Picture& p, int x0, int x1, int y0, int y1, uint32_t want, int min_run) {
    std::vector<int> xs;
    for (int x = x0; x < x1; x++)
        if (count_near(p, x, y0, x + 1, y1, want) >= min_run) xs.push_back(x);
    return xs;
}

TEST_F(LauncherWindow, SettingsViewByScript) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    TempDir shots;
    const std::string shot = (shots.path() / "settings.png").string();
    const std::string script = "wait:2;view:settings;wait:3;shot:" + shot + ";quit";
    ScopedEnv script_env("ZOR_SCRIPT", script.c_str());
    LoopRun run;
    ASSERT_TRUE(run.open) << SDL_GetError();
    // The PlayStation game's display offers and four players (so the input panel shows).
    MirvekLauncherCGameInfo& info = run.model->info;
    info.offers_window_size = info.offers_renderer = info.offers_supersampling = 1;
    info.offers_antialiasing = info.offers_texture_filter = info.offers_screen_kind = 1;
    info.offers_spu_hq = info.offers_perspective_texturing = info.offers_rewind = info.offers_vsync = 1;
    info.offers_fmv_filter = info.needs_bios = 1;
    run.model->players = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.model->view, 1) << err;
    Picture picture;
    ASSERT_TRUE(load_png(shot, &picture)) << err;
    // Two columns of bordered panels: the display panel's left edge near the page's left, the
    // right column's panels from the middle.
    const uint32_t border = rgb_of(run.theme, kThBorder);
    EXPECT_FALSE(vertical_lines(picture, 16, 60, 100, 800, border, 150).empty());
    EXPECT_FALSE(vertical_lines(picture, 480, 620, 100, 800, border, 150).empty());
}

TEST_F(LauncherWindow, HotkeyCaptureByScript) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    // Hotkey 2 (Pause): Shift alone stores nothing and keeps capturing; Shift+F5 stores the chord.
    // Hotkey 3: Escape cancels. Hotkey 4: a click on "Settings" during the capture reaches no
    // widget; after the capture the same click switches the view.
    const std::string settings_click = "click:1021,47";
    const std::string script = "caphk:2;key:Left Shift;wait:2;key:shift+F5;wait:2;caphk:3;key:escape;wait:2;caphk:4;" +
                               settings_click + ";wait:3;key:escape;wait:3";
    ScopedEnv script_env("ZOR_SCRIPT", script.c_str());
    LoopRun run;
    ASSERT_TRUE(run.open) << SDL_GetError();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(keymap_value(run.config, "Pause"), "Shift+F5");
    EXPECT_STREQ(run.model->hotkey_texts[2], "Shift+F5");
    EXPECT_EQ(keymap_value(run.config, "PauseDimmed"), "");
    EXPECT_EQ(keymap_value(run.config, "Turbo"), "");
    EXPECT_EQ(run.model->hk_capturing, 0);
    EXPECT_EQ(run.model->view, 0) << "ImGui saw the click made during the capture";

    ScopedEnv click_env("ZOR_SCRIPT", (settings_click + ";wait:3").c_str());
    LoopRun control;
    ASSERT_TRUE(control.open);
    testing::internal::CaptureStderr();
    EXPECT_EQ(control.run(), kLauncherQuit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(control.model->view, 1) << "the click on Settings did nothing outside a capture";
}

TEST_F(LauncherWindow, SmokeFramesQuitWithoutWritingBindingsAndPlayWritesThem) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    const char* guid = "03000000de2800000112000001000000";
    {
        ScopedEnv smoke("ZOR_SMOKE_FRAMES", "3");
        ScopedEnv script("ZOR_SCRIPT", "wait:1000");
        LoopRun run(guid);
        ASSERT_TRUE(run.open);
        const std::string input_before = file_text(run.input), keys_before = file_text(run.keybinds);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.run(), kLauncherQuit);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(file_text(run.input), input_before);
        EXPECT_EQ(file_text(run.keybinds), keys_before);
        EXPECT_EQ(file_text(run.input).find(guid), std::string::npos) << file_text(run.input);
    }
    for (LauncherExitCode code : {kLauncherPlay, kLauncherRelaunch}) {
        ScopedEnv script("ZOR_SCRIPT", nullptr);
        LoopRun run(guid);
        ASSERT_TRUE(run.open);
        run.model->exit_code = code;  // a page set it: the loop draws nothing more and ends
        EXPECT_EQ(run.run(), code);
        const std::string input = file_text(run.input);
        // The gamepad's entry in [gamepads] and its own mapping section.
        EXPECT_NE(input.find("[gamepads]"), std::string::npos) << input;
        EXPECT_NE(input.find(std::string("[mapping.") + guid + "]"), std::string::npos) << input;
        EXPECT_NE(file_text(run.keybinds).find("[player1]"), std::string::npos);
    }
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

// The panels' child windows as the loop laid them out, read back from ImGui after each frame. A
// panel counts once it has been drawn kSettledFrames frames in a row (ImGui hides a window for
// its first frame, and a panel that grows with its content is measured in one frame and sized in
// the next, one frame more per level of nesting); it is cut when its height is below what it
// holds.
constexpr int kSettledFrames = 6;
struct PanelHeights {
    std::set<std::string> wanted;
    std::map<std::string, int> streak;  // by full window name
    std::set<std::string> seen;         // panel names drawn long enough to be judged
    std::set<std::string> cut;
};

// "parent/child_0123ABCD" -> "child".
std::string panel_name(const char* window_name) {
    std::string leaf = window_name;
    const size_t slash = leaf.rfind('/');
    if (slash != std::string::npos) leaf = leaf.substr(slash + 1);
    const size_t tail = leaf.rfind('_');
    return tail != std::string::npos && leaf.size() - tail == 9 ? leaf.substr(0, tail) : leaf;
}

void record_panel_heights(const LauncherModel* model, void* user) {
    auto* r = static_cast<PanelHeights*>(user);
    std::map<std::string, int> streak;
    const ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.Windows.Size; i++) {
        const ImGuiWindow* w = g.Windows[i];
        if (!w->Active || !(w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        const std::string name = panel_name(w->Name);
        if (!r->wanted.count(name)) continue;
        const auto before = r->streak.find(w->Name);
        const int run = streak[w->Name] = before == r->streak.end() ? 1 : before->second + 1;
        if (run < kSettledFrames) continue;
        r->seen.insert(name);
        const float content = w->ContentSize.y + 2 * w->WindowPadding.y;
        if (w->Size.y + 1 < content)
            r->cut.insert("view " + std::to_string(model->view) + " frame " + std::to_string(ImGui::GetFrameCount()) + " " + w->Name + ": " + name + " drawn " +
                          std::to_string(int(w->Size.y)) + " px high, holds " + std::to_string(int(content)));
    }
    r->streak.swap(streak);
}

// Every panel of the Dashboard (both layouts), the Controller view and the Settings page is as
// high as what it holds: none collapses below the first of its column.
TEST_F(LauncherWindow, EveryPanelIsAsHighAsItsContent) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    ScopedEnv script_env("ZOR_SCRIPT", "wait:10;view:controller;wait:10;view:settings;wait:10;view:dashboard;"
                                       "size:800x880;wait:10;view:controller;wait:10;quit");
    LoopRun run("03000000de2800000112000001000000");
    ASSERT_TRUE(run.open) << SDL_GetError();
    static const char* const kShortcuts[] = {"Save state menu", "Rewind"};
    MirvekLauncherCGameInfo& info = run.model->info;
    info.offers_shortcuts = 1;
    info.shortcut_count = 2;
    info.shortcut_labels = kShortcuts;
    run.model->players = 2;
    PanelHeights heights;
    heights.wanted = {"game", "pc0",   "player0", "pc1",      "player1",          "mcc0", "mcp0",
                      "mcc1", "mcp1",  "cfg_src", "cfg_binds", "cfg_assist_binds", "disp", "audio", "hotkeys"};
    launcher_set_frame_observer(record_panel_heights, &heights);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_set_frame_observer(nullptr, nullptr);
    for (const std::string& cut : heights.cut) ADD_FAILURE() << cut;
    for (const std::string& name : heights.wanted) EXPECT_TRUE(heights.seen.count(name)) << name << " never drawn\n" << err;
}

// Where the bindings table of the Controller view lies on screen, read from ImGui after a frame.
struct BindGrid {
    ImRect rect;
    bool found = false;
};

void record_bind_grid(const LauncherModel*, void* user) {
    auto* grid = static_cast<BindGrid*>(user);
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.Tables.GetMapSize(); i++) {
        const ImGuiTable* t = g.Tables.TryGetMapData(i);
        if (!t || !t->OuterWindow || panel_name(t->OuterWindow->Name) != "cfg_binds") continue;
        if (t->LastFrameActive != g.FrameCount) continue;
        grid->rect = t->OuterRect;
        grid->found = true;
    }
}

// Runs of at least min_len pixels in a button's face colour along row y of [x0, x1): their
// left ends.
std::vector<int> face_runs(const Picture& p, int x0, int x1, int y, uint32_t face, int min_len) {
    std::vector<int> starts;
    int run = 0;
    for (int x = x0; x <= x1; x++) {
        if (x < x1 && near_rgb(p.at(x, y), face, 3)) {
            run++;
            continue;
        }
        if (run >= min_len) starts.push_back(x - run);
        run = 0;
    }
    return starts;
}

// With a gamepad as the source every one of the 24 binding buttons is drawn (three button faces
// along each of the table's eight rows), and a click on Cross (the second button of the first
// row) starts a capture of that button.
TEST_F(LauncherWindow, ControllerViewWithAGamepadDrawsEveryBindingAndCapturesCross) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    const char* guid = "03000000de2800000112000001000000";
    // Kept beside the tour's pictures (launcher_shots/), made from test-made data only.
    const std::string shots = std::string(PSX_TOOLS_DIR) + "/../tests/launcher_shots";
    std::filesystem::create_directories(shots);
    const std::string shot = shots + "/controller_gamepad.png";
    BindGrid grid;
    int cross_x = 0, cross_y = 0;
    {
        // The pointer is parked on the backdrop first: a hovered button has another colour.
        ScopedEnv script_env("ZOR_SCRIPT", ("click:2,877;view:controller;wait:12;shot:" + shot + ";quit").c_str());
        LoopRun run(guid);
        ASSERT_TRUE(run.open) << SDL_GetError();
        launcher_set_frame_observer(record_bind_grid, &grid);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.run(), kLauncherQuit);
        const std::string err = testing::internal::GetCapturedStderr();
        launcher_set_frame_observer(nullptr, nullptr);
        ASSERT_TRUE(grid.found) << "no bindings table drawn\n" << err;
        Picture picture;
        ASSERT_TRUE(load_png(shot, &picture)) << err;
        const uint32_t control = rgb_of(run.theme, kThControl);
        const float row_h = grid.rect.GetHeight() / 8;
        int faces = 0;
        for (int r = 0; r < 8; r++) {
            // Near the top of the row: above the labels' text, which would split a face.
            const int y = int(grid.rect.Min.y + row_h * r + 5);
            const std::vector<int> runs = face_runs(picture, int(grid.rect.Min.x), int(grid.rect.Max.x), y, control, 100);
            faces += int(runs.size());
            EXPECT_EQ(runs.size(), 3u) << "row " << r << " at y " << y;
            if (r == 0 && runs.size() >= 2) cross_x = runs[1] + 10, cross_y = int(y + row_h / 2 - 5);
        }
        EXPECT_EQ(faces, 24);
    }
    ASSERT_GT(cross_x, 0);
    ScopedEnv script_env("ZOR_SCRIPT", ("view:controller;wait:12;click:" + std::to_string(cross_x) + "," +
                                        std::to_string(cross_y) + ";wait:3;quit").c_str());
    LoopRun run(guid);
    ASSERT_TRUE(run.open) << SDL_GetError();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.model->capturing, 1) << err;
    EXPECT_EQ(run.model->capture_from_pad, 1);
    EXPECT_EQ(run.model->capture_button, 6) << "Cross is PS1 button 6";
}

// The screen rectangles of the two memory-card tiles on the Dashboard.
struct CardTiles {
    ImRect tile[2];
    ImVec2 padding;
    bool found[2] = {false, false};
};

void record_card_tiles(const LauncherModel*, void* user) {
    auto* t = static_cast<CardTiles*>(user);
    const ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.Windows.Size; i++) {
        const ImGuiWindow* w = g.Windows[i];
        if (!w->Active) continue;
        for (int slot = 0; slot < 2; slot++)
            if (panel_name(w->Name) == "mcp" + std::to_string(slot)) {
                t->tile[slot] = w->Rect();
                t->padding = w->WindowPadding;
                t->found[slot] = true;
            }
    }
}

// What the card buttons opened, and the file the test then chose in the browser.
struct CardPicks {
    std::string existing, fresh;
    int opened[2] = {0, 0};  // frames the browser was open, by kind (Browse, New)
    int slot[2] = {-1, -1};
};

void choose_in_card_browser(const LauncherModel* model, void* user) {
    auto* c = static_cast<CardPicks*>(user);
    if (!g_rom_picker.open || g_rom_picker.embedded) return;
    const int kind = g_rom_picker.kind == kBuiltinPickMemcard ? 0 : g_rom_picker.kind == kBuiltinPickNewMemcard ? 1 : -1;
    if (kind < 0) return;
    c->slot[kind] = g_rom_picker.slot;
    if (++c->opened[kind] < 3) return;  // shown for a few frames, then the user's choice
    std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s",
                  (kind == 0 ? c->existing : c->fresh).c_str());
    builtin_picker_use_selected(const_cast<LauncherModel*>(model), false);
}

// Without zenity or kdialog, Browse and New of a card open the built-in browser for their slot,
// as the disc and BIOS buttons do; the file chosen there becomes the slot's card (a new one is
// written first).
TEST_F(LauncherWindow, CardBrowseAndNewWithoutADesktopDialogOpenTheBuiltInBrowser) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    TempDir dir;
    ScopedEnv no_dialogs("PATH", dir.path().c_str());
    ScopedEnv builtin("MIRVEK_UI_BUILTIN_FILE_PICKER", nullptr);
    CardTiles tiles;
    {
        ScopedEnv script_env("ZOR_SCRIPT", "wait:12;quit");
        LoopRun run;
        ASSERT_TRUE(run.open) << SDL_GetError();
        run.model->wizard_open = 0;
        launcher_set_frame_observer(record_card_tiles, &tiles);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.run(), kLauncherQuit);
        testing::internal::GetCapturedStderr();
        launcher_set_frame_observer(nullptr, nullptr);
    }
    ASSERT_TRUE(tiles.found[0] && tiles.found[1]);
    // Browse is the left half of a tile's bottom row of buttons, New the right half.
    const auto at = [&](int slot, bool right) {
        const ImRect& r = tiles.tile[slot];
        const int x = int(right ? r.Max.x - tiles.padding.x - 20 : r.Min.x + tiles.padding.x + 20);
        return std::to_string(x) + "," + std::to_string(int(r.Max.y - tiles.padding.y - 16));
    };
    CardPicks picks;
    picks.existing = dir.write_file("mine.mcd", std::vector<uint8_t>(131072, 0)).string();
    picks.fresh = (dir.path() / "fresh.mcd").string();
    ScopedEnv script_env("ZOR_SCRIPT", ("wait:12;click:" + at(0, false) + ";wait:8;click:" + at(1, true) + ";wait:8;quit").c_str());
    LoopRun run;
    ASSERT_TRUE(run.open) << SDL_GetError();
    run.model->wizard_open = 0;
    launcher_set_frame_observer(choose_in_card_browser, &picks);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_set_frame_observer(nullptr, nullptr);
    EXPECT_GE(picks.opened[0], 3) << "Browse opened no browser\n" << err;
    EXPECT_GE(picks.opened[1], 3) << "New opened no browser\n" << err;
    EXPECT_EQ(picks.slot[0], 0);
    EXPECT_EQ(picks.slot[1], 1);
    EXPECT_STREQ(run.model->settings.memcard_path[0], picks.existing.c_str());
    EXPECT_STREQ(run.model->settings.memcard_path[1], picks.fresh.c_str());
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(picks.fresh, ec), 131072u) << "the new card was written";
    EXPECT_EQ(run.model->memcard_new[1], 1);
}

// A tour of every page and modal, one stage after another in the same window, each set up
// through the model (and a scripted netplay table) and held for kStageFrames frames. At each
// stage's end the frame is saved as a picture beside the test program (launcher_shots/), made
// from test-made data only, and every panel and modal the stage names must be as high as what it
// holds (a modal whose body scrolls may be shorter: its content is still reachable).
constexpr int kStageFrames = 16;
struct TourStage {
    const char* name;  // also the picture's name
    std::function<void(LauncherModel&, FakeNetplay&)> setup;
    std::set<std::string> panels;
    std::set<std::string> scrolling;  // modals whose body may scroll
};
struct Tour {
    LauncherModel* model = nullptr;
    FakeNetplay* fake = nullptr;
    const std::vector<TourStage>* stages = nullptr;
    std::string shots;
    int frame = 0;
    std::map<std::string, int> streak;
    std::set<std::string> seen, cut, shot_files;
};

void tour_frame(const LauncherModel*, void* user) {
    auto* t = static_cast<Tour*>(user);
    const int index = t->frame / kStageFrames, at = t->frame % kStageFrames;
    t->frame++;
    if (index >= int(t->stages->size())) {
        t->model->exit_code = kLauncherQuit;
        return;
    }
    const TourStage& stage = (*t->stages)[size_t(index)];
    if (at == 0) {
        stage.setup(*t->model, *t->fake);
        t->streak.clear();
        return;
    }
    const ImGuiContext& g = *GImGui;
    std::map<std::string, int> streak;
    for (int i = 0; i < g.Windows.Size; i++) {
        const ImGuiWindow* w = g.Windows[i];
        if (!w->Active || !(w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup))) continue;
        const std::string name = panel_name(w->Name);
        if (!stage.panels.count(name) && !stage.scrolling.count(name)) continue;
        const auto before = t->streak.find(w->Name);
        const int run = streak[w->Name] = before == t->streak.end() ? 1 : before->second + 1;
        if (run < kSettledFrames) continue;
        t->seen.insert(std::string(stage.name) + "/" + name);
        const float content = w->ContentSize.y + 2 * w->WindowPadding.y;
        const bool scrolls = stage.scrolling.count(name) && w->ScrollbarY;
        if (w->Size.y + 1 < content && !scrolls)
            t->cut.insert(std::string(stage.name) + ": " + w->Name + " drawn " + std::to_string(int(w->Size.y)) +
                          " px high, holds " + std::to_string(int(content)));
    }
    t->streak.swap(streak);
    if (at == kStageFrames - 1) {
        const std::string path = t->shots + "/" + stage.name + ".png";
        if (launcher_capture_png(path.c_str(), int(g.IO.DisplaySize.x), int(g.IO.DisplaySize.y)))
            t->shot_files.insert(stage.name);
    }
}

TEST_F(LauncherWindow, EveryPageAndModalIsAsHighAsItsContent) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    ScopedEnv script_env("ZOR_SCRIPT", nullptr);
    const std::string shots = std::string(PSX_TOOLS_DIR) + "/../tests/launcher_shots";
    std::filesystem::create_directories(shots);
    FakeNetplay fake;
    fake.lobbies.resize(2);
    std::snprintf(fake.lobbies[0].name, sizeof fake.lobbies[0].name, "Ann's Lobby");
    std::snprintf(fake.lobbies[1].name, sizeof fake.lobbies[1].name, "Friday game");
    for (auto& l : fake.lobbies) l.max_players = 2, l.players = 1;
    fake.connected = 1;
    fake.members = {member(0, "Ann", 1, 1, -1), member(1, "Bea", 0, 0, 42)};
    const MirvekLauncherCNetplayCallbacks table = fake.table();
    static const MirvekLauncherCModProvider no_mods{};
    LoopRun run;
    ASSERT_TRUE(run.open) << SDL_GetError();
    LauncherModel& model = *run.model;
    model.info.netplay_available = 1;
    model.netplay_available = 1;
    model.netplay_callbacks = &table;
    model.info.mod_provider = &no_mods;
    model.players = 2;
    auto playable = [](LauncherModel& m) {
        m.wizard_open = 0;
        m.rom_chosen = 1;
        std::snprintf(m.rom_path, sizeof m.rom_path, "%s", "/games/grendavor.cue");
        std::snprintf(m.rom_name, sizeof m.rom_name, "%s", "grendavor.cue");
        std::snprintf(m.rom_size_text, sizeof m.rom_size_text, "%s", "650.00 MB (5200 Mbit)");
        m.disc.verdict = kDiscVerified;
        std::snprintf(m.disc.serial, sizeof m.disc.serial, "%s", "SLUS-00042");
        std::snprintf(m.disc.region, sizeof m.disc.region, "%s", "NTSC-U");
        m.disc.readable = 1;
        m.disc.track_count = 2;
        m.disc.netplay_ok = 1;
        std::snprintf(m.disc.fingerprint, sizeof m.disc.fingerprint, "%s", "ab12");
        m.bios_ok = 1;
        std::snprintf(m.np_player_name, sizeof m.np_player_name, "%s", "Ann");
    };
    const std::vector<TourStage> stages = {
        {"wizard", [](LauncherModel& m, FakeNetplay&) { m.info.codegen_host = 1; m.wizard_open = 1; }, {},
         {"First-run setup"}},
        {"dashboard", [&](LauncherModel& m, FakeNetplay&) { m.info.codegen_host = 0; playable(m);
                                                             launcher_model_set_view(&m, 0); },
         {"game", "pc0", "player0", "pc1", "player1", "mcc0", "mcp0", "mcc1", "mcp1"}, {}},
        {"settings", [](LauncherModel& m, FakeNetplay&) { launcher_model_set_view(&m, 1); },
         {"disp", "audio", "hotkeys"}, {}},
        {"controller", [](LauncherModel& m, FakeNetplay&) { launcher_model_set_view(&m, kLauncherViewController); },
         {"cfg_src", "cfg_binds"}, {}},
        {"netplay", [](LauncherModel& m, FakeNetplay&) { launcher_model_set_view(&m, kLauncherViewNetplay); },
         {"netplay_lobbies"}, {}},
        {"network_settings", [](LauncherModel& m, FakeNetplay&) { m.np_open_network_settings = 1; },
         {"Network Settings"}, {}},
        {"host_lobby", [](LauncherModel& m, FakeNetplay&) { m.np_open_network_settings = 0; m.np_open_host = 1; },
         {"Host Lobby"}, {}},
        {"join_direct", [](LauncherModel& m, FakeNetplay&) { m.np_open_host = 0; m.np_open_direct = 1;
                                                              std::snprintf(m.np_status, sizeof m.np_status, "%s",
                                                                            "No response from that IP:port. Check the host "
                                                                            "is in the LAN waiting room, UDP is forwarded, "
                                                                            "and the firewall allows the game port."); },
         {"Join Direct"}, {}},
        {"netplay_room", [](LauncherModel& m, FakeNetplay& f) { m.np_open_direct = 0; m.np_status[0] = 0;
                                                                f.in_lobby = 1; f.is_host = 1;
                                                                m.np_room_is_lan = 1; m.np_room_seats = 2; },
         {"LOBBY"}, {}},
        {"lobby_settings", [](LauncherModel& m, FakeNetplay&) { m.np_open_lobby_settings = 1; },
         {"Lobby Settings"}, {}},
        {"mods", [](LauncherModel& m, FakeNetplay& f) { m.np_open_lobby_settings = 0; f.in_lobby = 0;
                                                         m.np_room_is_lan = 0;
                                                         launcher_model_set_view(&m, 4); }, {}, {}},
        {"player_name", [](LauncherModel& m, FakeNetplay&) { launcher_model_set_view(&m, kLauncherViewNetplay);
                                                              m.np_open_player_name = 1; }, {"Player Name"}, {}},
    };
    Tour tour;
    tour.model = &model;
    tour.fake = &fake;
    tour.stages = &stages;
    tour.shots = shots;
    launcher_set_frame_observer(tour_frame, &tour);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_set_frame_observer(nullptr, nullptr);
    for (const std::string& c : tour.cut) ADD_FAILURE() << c;
    for (const TourStage& stage : stages) {
        EXPECT_TRUE(tour.shot_files.count(stage.name)) << stage.name << " has no picture\n" << err;
        for (const auto* names : {&stage.panels, &stage.scrolling})
            for (const std::string& name : *names)
                EXPECT_TRUE(tour.seen.count(std::string(stage.name) + "/" + name)) << stage.name << ": " << name << " never drawn";
    }
}

// "key:" reaches the screens as a keyboard's press would: Backspace moves the focus to an
// enabled PLAY and Space, Return or the keypad's Enter presses it. A size past the display ends the script with one line.
TEST_F(LauncherWindow, ScriptKeysReachTheScreensAndASizePastTheDisplayEndsTheRun) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    for (const char* press : {"Space", "Return", "Keypad Enter"}) {
        SCOPED_TRACE(press);
        const std::string script = std::string("wait:2;key:Backspace;wait:2;key:") + press + ";wait:4";
        ScopedEnv script_env("ZOR_SCRIPT", script.c_str());
        LoopRun run;
        ASSERT_TRUE(run.open) << SDL_GetError();
        LauncherModel& m = *run.model;
        m.rom_chosen = 1;  // a verified disc and a usable BIOS: PLAY is enabled
        std::snprintf(m.rom_path, sizeof m.rom_path, "%s", "/games/disc.cue");
        std::snprintf(m.rom_size_text, sizeof m.rom_size_text, "%s", "650.00 MB (5200 Mbit)");
        m.disc.verdict = kDiscVerified;
        m.bios_ok = 1;
        m.wizard_open = 0;
        testing::internal::CaptureStderr();
        const int result = run.run();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, kLauncherPlay) << err;
    }
    {
        ScopedEnv script_env("ZOR_SCRIPT", "wait:1;size:99999x99999;wait:1000");
        LoopRun run;
        ASSERT_TRUE(run.open) << SDL_GetError();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.run(), kLauncherQuit);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[dbg] size 99999x99999 is larger than the display; quitting\n"), std::string::npos) << err;
    }
}

// An uncompressed 24-bit TGA, top row first; with depth 32 each pixel's top byte is its alpha.
std::vector<uint8_t> tga(int w, int h, const std::vector<uint32_t>& rgb, int depth = 24) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = uint8_t(w);
    bytes[13] = uint8_t(w >> 8);
    bytes[14] = uint8_t(h);
    bytes[15] = uint8_t(h >> 8);
    bytes[16] = uint8_t(depth);
    bytes[17] = depth == 32 ? 0x28 : 0x20;
    for (uint32_t p : rgb) {
        bytes.push_back(uint8_t(p));
        bytes.push_back(uint8_t(p >> 8));
        bytes.push_back(uint8_t(p >> 16));
        if (depth == 32) bytes.push_back(uint8_t(p >> 24));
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

// The pad image rule: a 32-bit image keeps its own alpha; a 24-bit one (or a short file) loses
// its flat background colour within 24.
TEST_F(LauncherWindow, PadImagesKeepTheirAlphaOrLoseTheirBackground) {
    TempDir dir;
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    LauncherPlatform platform;
    ASSERT_EQ(launcher_platform_open(&platform, "pads", 64, 48), 1);
    auto get_tex_image = reinterpret_cast<PFNGLGETTEXIMAGEPROC>(SDL_GL_GetProcAddress("glGetTexImage"));
    ASSERT_NE(get_tex_image, nullptr);
    const std::vector<uint32_t> pixels = {0x80646464, 0xFF6E6464, 0x4064647C, 0xFF64647D};
    const struct {
        const char* name;
        int depth;
        uint8_t alpha[4];
    } kCases[] = {
        {"pad32.tga", 32, {0x80, 0xFF, 0x40, 0xFF}},
        {"pad24.tga", 24, {0, 0, 0, 255}},
    };
    for (const auto& c : kCases) {
        const std::string path = dir.write_file(c.name, tga(4, 1, pixels, c.depth)).string();
        LauncherTexture t = launcher_pad_texture_load(path.c_str());
        ASSERT_NE(t.id, 0u) << c.name;
        uint8_t rgba[16] = {};
        launcher_gl::glBindTexture(GL_TEXTURE_2D, t.id);
        launcher_gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
        get_tex_image(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        launcher_gl::glBindTexture(GL_TEXTURE_2D, 0);
        for (int i = 0; i < 4; i++) EXPECT_EQ(rgba[i * 4 + 3], c.alpha[i]) << c.name << " pixel " << i;
        launcher_texture_free(&t);
    }
    EXPECT_EQ(launcher_pad_texture_load((dir.path() / "missing.tga").c_str()).id, 0u);
    EXPECT_EQ(launcher_pad_texture_load(nullptr).id, 0u);
    launcher_platform_close(&platform);
}

// The text of every string literal in a C++ source, escapes decoded, comments left out.
std::string literal_bytes(const std::string& src) {
    std::string out;
    for (size_t i = 0; i < src.size(); i++) {
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
        } else if (src.compare(i, 2, "/*") == 0) {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) break;
            i++;
        } else if (src[i] == '\'') {
            i += src[i + 1] == '\\' ? 3 : 2;
            while (i < src.size() && src[i] != '\'') i++;
        } else if (src[i] == '"') {
            for (i++; i < src.size() && src[i] != '"'; i++) {
                if (src[i] != '\\') {
                    out += src[i];
                    continue;
                }
                const char e = src[++i];
                if (e == 'x') {
                    unsigned v = 0;
                    while (i + 1 < src.size() && std::isxdigit(static_cast<unsigned char>(src[i + 1])))
                        v = v * 16 + std::stoul(std::string(1, src[++i]), nullptr, 16);
                    out += char(v);
                } else if (e == 'u' || e == 'U') {
                    const unsigned cp = std::stoul(src.substr(i + 1, e == 'u' ? 4 : 8), nullptr, 16);
                    i += e == 'u' ? 4 : 8;
                    if (cp < 0x800) {
                        out += char(0xC0 | cp >> 6);
                    } else if (cp < 0x10000) {
                        out += char(0xE0 | cp >> 12);
                        out += char(0x80 | (cp >> 6 & 0x3F));
                    } else {
                        out += char(0xF0 | cp >> 18);
                        out += char(0x80 | (cp >> 12 & 0x3F));
                        out += char(0x80 | (cp >> 6 & 0x3F));
                    }
                    if (cp >= 0x80) out += char(0x80 | (cp & 0x3F));
                    else out.back() = char(cp);
                }
            }
            out += '\n';
        }
    }
    return out;
}

// Every character the screens' texts hold, plus printable ASCII, is drawn by the fonts the
// launcher ships beside its executable: none falls back to ImGui's "?" and each leaves ink in
// the atlas.
TEST(LauncherFonts, EveryCharacterTheScreensUseIsDrawn) {
    std::set<unsigned> used;
    for (unsigned c = 0x21; c < 0x7F; c++) used.insert(c);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PSX_SOURCE_DIR) + "/launcher")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text = literal_bytes(std::string(std::istreambuf_iterator<char>(in), {}));
        for (size_t i = 0; i < text.size();) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            unsigned cp = n == 1 ? b : b & (0x3F >> (n - 1));
            for (int k = 1; k < n && i + k < text.size(); k++) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            if (cp >= 0x80) used.insert(cp);
            i += n;
        }
    }
    ASSERT_GT(used.size(), 100u);
    EXPECT_TRUE(used.count(0x2014) && used.count(0x2026) && used.count(0x25B6)) << "the scan found no dash, ellipsis or play sign";

    IMGUI_CHECKVERSION();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    launcher_fonts_resolve();
    ImFont* font = launcher_fonts_add(io.Fonts, 18);
    ASSERT_NE(font, nullptr);
    unsigned char* alpha = nullptr;
    int aw = 0, ah = 0;
    io.Fonts->GetTexDataAsAlpha8(&alpha, &aw, &ah);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(std::string(font->ConfigData->Name).find("ProggyClean"), std::string::npos) << "the built-in font stood in";
    for (unsigned cp : used) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", cp);
        if (cp > IM_UNICODE_CODEPOINT_MAX) {
            ADD_FAILURE() << name << " lies past what this ImGui's characters can name";
            continue;
        }
        const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(cp));
        if (!g) {
            ADD_FAILURE() << name << " has no glyph";
            continue;
        }
        int ink = 0;
        for (int y = int(g->V0 * ah); y < int(g->V1 * ah); y++)
            for (int x = int(g->U0 * aw); x < int(g->U1 * aw); x++) ink += alpha[y * aw + x] > 64;
        EXPECT_GT(ink, 0) << name << " draws nothing";
    }
    ImGui::DestroyContext(context);
}

TEST(LauncherAsset, PathsBesideTheExecutableUnlessAbsolute) {
    char* base_raw = SDL_GetBasePath();
    ASSERT_NE(base_raw, nullptr);
    std::string base = base_raw;
    SDL_free(base_raw);
    if (base.back() != '/') base += '/';
    const struct {
        const char* in;
        std::string want;
    } kCases[] = {
        {"assets/img/pad.tga", base + "assets/img/pad.tga"},
        {"assets\\fonts\\a.ttf", base + "assets/fonts/a.ttf"},
        {"/abs/boxart.tga", "/abs/boxart.tga"},
        {"\\abs\\boxart.tga", "/abs/boxart.tga"},
        {"C:\\art\\box.tga", "C:/art/box.tga"},
        {"C:art.tga", base + "C:art.tga"},
        {"", base},
        {nullptr, base},
    };
    for (const auto& c : kCases) EXPECT_EQ(asset(c.in), c.want) << (c.in ? c.in : "(null)");
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

}  // namespace

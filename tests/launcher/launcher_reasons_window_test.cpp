// The launcher says why where the user acts. The real loop runs in a window on an Xvfb of the
// test's own, driven by its script: Escape answers whichever question is open; PLAY refused for
// the mods says why above the footer, wrapped within the window; a card slot that names a folder
// or /dev/zero shows that the card cannot be used instead of used blocks; a BIOS pick that is
// refused, or a 512 KiB file of no known digest, is said so in the window. Each is pictured at
// 800x600, 1100x880 and 1280x720 in build/tests/launcher_shots/. The texts themselves are read
// back from the screens drawn in a headless ImGui context.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_footer.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_mods_view.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/headless_ui.h"
#include "tests/launcher/launcher_loop_run.h"
#include "tests/support/png_picture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const char* const kSizes[] = {"800x600", "1100x880", "1280x720"};

std::string shots_dir() {
    const std::string dir = std::string(PSX_TOOLS_DIR) + "/../tests/launcher_shots";
    fs::create_directories(dir);
    return dir;
}

// The script that pictures the frame at each size, then quits: NAME_800x600.png and so on.
std::string pictures_script(const std::string& name) {
    std::string script = "wait:6";
    for (const char* size : kSizes)
        script += std::string(";size:") + size + ";wait:6;shot:" + shots_dir() + "/" + name + "_" + size + ".png";
    return script + ";quit";
}

// A disc that PLAY accepts, a usable BIOS, no wizard.
void make_playable(LauncherModel& m) {
    m.wizard_open = 0;
    m.rom_chosen = 1;
    std::snprintf(m.rom_path, sizeof m.rom_path, "%s", "/games/grendavor.cue");
    std::snprintf(m.rom_name, sizeof m.rom_name, "%s", "grendavor.cue");
    std::snprintf(m.rom_size_text, sizeof m.rom_size_text, "%s", "650.00 MB (5200 Mbit)");
    m.disc.verdict = kDiscVerified;
    std::snprintf(m.disc.serial, sizeof m.disc.serial, "%s", "SLUS-00042");
    std::snprintf(m.disc.region, sizeof m.disc.region, "%s", "NTSC-U");
    m.disc.readable = 1;
    m.bios_ok = 1;
}

// A mod provider of one broken package whose commit refuses PLAY.
struct BrokenMods {
    std::string error =
        "The mod \"Widescreen Everywhere\" cannot be applied: its patch for SLUS-00042 expects version 1.1 of the "
        "disc, and this disc is version 1.0. Disable or remove the package, or pick the disc it was made for.";
    bool enabled = true;
    int commits = 0;
};
BrokenMods& B(void* u) { return *static_cast<BrokenMods*>(u); }
int32_t broken_package_count(void*) { return 1; }
int32_t broken_package_get(void* u, int32_t i, MirvekLauncherCModPackage* out) {
    if (i != 0) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "%s", "widescreen");
    std::snprintf(out->name, sizeof out->name, "%s", "Widescreen Everywhere");
    std::snprintf(out->version, sizeof out->version, "%s", "2.0.0");
    out->enabled = B(u).enabled;
    out->disabled = !B(u).enabled;
    return 1;
}
int32_t broken_enable(void* u, const char*, int32_t on) {
    B(u).enabled = on != 0;
    return 1;
}
int32_t broken_remove(void*, const char*, const char*) { return 1; }
int32_t broken_commit(void* u, const char*) {
    B(u).commits++;
    return B(u).enabled ? 0 : 1;
}
const char* broken_error(void* u) { return B(u).error.c_str(); }

MirvekLauncherCModProvider broken_provider(BrokenMods* mods) {
    MirvekLauncherCModProvider p{};
    p.user = mods;
    p.package_count = broken_package_count;
    p.package_get = broken_package_get;
    p.enable = broken_enable;
    p.remove = broken_remove;
    p.commit = broken_commit;
    p.error = broken_error;
    return p;
}

// The texts one frame of the whole launcher draws (the screens headless, ImGui's own font). ImGui
// ends a log at the end of each top window (the launcher's host, an open modal) and hands it to
// the clipboard: the clipboard keeps them all.
std::string* s_logged = nullptr;
void log_to(void*, const char* text) {
    if (s_logged) *s_logged += text;
}

struct Screens {
    HeadlessUi ui;
    LauncherTheme theme{};
    Screens() {
        launcher_theme_for_platform("psx", &theme);
        g_th = &theme;
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        ImGui::GetIO().SetClipboardTextFn = log_to;
    }
    std::string text(LauncherModel* m, float width = 1100) {
        std::string shown;
        for (int frame = 0; frame < 3; frame++) {
            shown.clear();
            s_logged = &shown;
            ui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(10, 10));
                ImGui::Begin("log", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::LogToClipboard();
                draw_ui(m, &theme, width);
                ImGui::LogFinish();
                ImGui::End();
            });
            s_logged = nullptr;
        }
        return shown;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pictures' pixels near the warning colour, and how many lie in the window's right margin
// (where a line that is cut, not wrapped, runs to).
struct WarnPixels {
    int count = 0, in_margin = 0;
};
WarnPixels warn_pixels(const std::string& path, const LauncherTheme& theme) {
    WarnPixels n;
    Picture p;
    if (!load_png(path, &p)) return n;
    uint32_t warn = 0;
    for (int i = 0; i < 3; i++) warn = warn << 8 | uint32_t(theme.colors[kThWarn][i] * 255.0f + 0.5f);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const uint32_t c = p.at(x, y);
            bool near = true;
            for (int shift : {16, 8, 0})
                if (std::abs(int(c >> shift & 0xFF) - int(warn >> shift & 0xFF)) > 16) near = false;
            if (!near) continue;
            n.count++;
            if (x >= p.w - 20) n.in_margin++;
        }
    return n;
}

class LauncherReasons : public testing::Test {
protected:
    static void SetUpTestSuite() { s_xvfb = new XvfbServer(1280, 1024); }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error(); }
    static XvfbServer* s_xvfb;
};
XvfbServer* LauncherReasons::s_xvfb = nullptr;

// Each question the launcher asks over PLAY: Escape answers it as its Cancel does, so that a
// Return after it can never press what stands behind it.
TEST_F(LauncherReasons, EscapeAnswersTheOpenQuestion) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> raise;
        std::function<bool(const LauncherModel&)> open;
    } cases[] = {
        {"Skip the launcher on boot?", [](LauncherModel& m) { m.confirm_skip_launcher = 1; },
         [](const LauncherModel& m) { return m.confirm_skip_launcher != 0; }},
        {"Restore default settings?", [](LauncherModel& m) { launcher_model_set_view(&m, 1);
                                                              m.confirm_restore_defaults = 1; },
         [](const LauncherModel& m) { return m.confirm_restore_defaults != 0; }},
        {"BIOS not ready to Play", [](LauncherModel& m) { m.bios_play_prompt_open = 1; },
         [](const LauncherModel& m) { return m.bios_play_prompt_open != 0; }},
        {"Switch BIOS?", [](LauncherModel& m) { m.bios_confirm_open = 1; },
         [](const LauncherModel& m) { return m.bios_confirm_open != 0; }},
        {"Optimize FMV Playback?", [](LauncherModel& m) { m.confirm_pgo = 1; },
         [](const LauncherModel& m) { return m.confirm_pgo != 0; }},
        {"Player Name", [](LauncherModel& m) { std::snprintf(m.np_player_name, sizeof m.np_player_name, "Ann");
                                               m.np_open_player_name = 1; },
         [](const LauncherModel& m) { return m.np_open_player_name != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv script("ZOR_SCRIPT", "wait:6;key:escape;wait:4;quit");
        LoopRun run;
        ASSERT_TRUE(run.open) << SDL_GetError();
        make_playable(*run.model);
        c.raise(*run.model);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.run(), kLauncherQuit);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(c.open(*run.model)) << "Escape left the question open";
        EXPECT_EQ(run.model->settings.skip_launcher, 0) << "Escape answered yes";
    }
    // With the question answered, Return presses PLAY again.
    ScopedEnv script("ZOR_SCRIPT", "wait:6;key:escape;wait:4;key:backspace;wait:2;key:return;wait:4;quit");
    LoopRun run;
    ASSERT_TRUE(run.open) << SDL_GetError();
    make_playable(*run.model);
    run.model->confirm_skip_launcher = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherPlay);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.model->settings.skip_launcher, 0);
}

// PLAY refused for a broken mod: the launcher stays, and says why above the footer, wrapped
// within the window at each size.
TEST_F(LauncherReasons, PlayRefusedForTheModsSaysWhyWherePlayWasPressed) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    BrokenMods mods;
    const MirvekLauncherCModProvider provider = broken_provider(&mods);
    ScopedEnv script("ZOR_SCRIPT", ("wait:6;key:backspace;wait:2;key:return;wait:4;" + pictures_script("mods_refused")).c_str());
    LoopRun run;
    ASSERT_TRUE(run.open) << SDL_GetError();
    make_playable(*run.model);
    run.model->info.mod_provider = &provider;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit) << "PLAY started the game past a refusing mod";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mods.commits, 1) << err;
    EXPECT_EQ(run.model->mod_play_refused, 1);
    EXPECT_EQ(run.model->view, 0) << "the refusal is said where PLAY was pressed";
    for (const char* size : kSizes) {
        const std::string shot = shots_dir() + "/mods_refused_" + size + ".png";
        const WarnPixels warn = warn_pixels(shot, run.theme);
        EXPECT_GT(warn.count, 400) << size << ": no warning drawn\n" << err;
        EXPECT_EQ(warn.in_margin, 0) << size << ": the warning runs to the window's edge";
    }
}

// What the screens say of the refusal, and that a change to the mods takes it away.
TEST(LauncherReasonsText, ThePlayRefusalShowsOnEveryPlayViewUntilTheModsChange) {
    Screens screens;
    auto m = psx_model();
    make_playable(*m);
    BrokenMods mods;
    const MirvekLauncherCModProvider provider = broken_provider(&mods);
    m->info.mod_provider = &provider;
    EXPECT_FALSE(has(screens.text(m.get()), "cannot be applied"));
    launcher_footer_play(m.get());
    EXPECT_NE(m->exit_code, kLauncherPlay);
    for (int view : {0, 1, 2, 4}) {
        launcher_model_set_view(m.get(), view);
        EXPECT_TRUE(has(screens.text(m.get(), 800), "cannot be applied")) << "view " << view;
    }
    // Switched off: the refusal no longer describes the mods.
    mod_note_outcome(m.get(), provider.enable(provider.user, "widescreen", 0) != 0);
    launcher_model_set_view(m.get(), 0);
    EXPECT_FALSE(has(screens.text(m.get()), "cannot be applied"));
    EXPECT_EQ(m->mod_status[0], 0);
    // Refused again, then removed: gone as well.
    mods.enabled = true;
    launcher_footer_play(m.get());
    EXPECT_TRUE(has(screens.text(m.get()), "cannot be applied"));
    mod_remove_package(m.get(), "widescreen", "2.0.0");
    EXPECT_FALSE(has(screens.text(m.get()), "cannot be applied"));
    // A change that fails says its own failure.
    launcher_footer_play(m.get());
    mods.error = "the package is in use";
    mod_note_outcome(m.get(), false);
    EXPECT_TRUE(has(screens.text(m.get()), "the package is in use"));
}

// A card slot naming a folder or /dev/zero: the game leaves the card out, and the slot says so
// rather than showing a made-up count of used blocks.
TEST_F(LauncherReasons, ACardSlotThatNamesNoCardSaysItCannotBeUsed) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    TempDir dir;
    const fs::path folder = dir.path() / "cards";
    fs::create_directories(folder);
    ScopedEnv script("ZOR_SCRIPT", pictures_script("card_unusable").c_str());
    LoopRun run(nullptr, [&](MirvekLauncherCSettings& s, MirvekLauncherCGameInfo&) {
        std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "%s", folder.c_str());
        std::snprintf(s.memcard_path[1], sizeof s.memcard_path[1], "%s", "/dev/zero");
        s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
    });
    ASSERT_TRUE(run.open) << SDL_GetError();
    make_playable(*run.model);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    for (int slot : {0, 1}) {
        EXPECT_EQ(run.model->memcard_unusable[slot], 1) << slot;
        EXPECT_EQ(save_card_used_mask(run.model.get(), slot), 0) << slot << ": blocks shown for no card";
    }
    EXPECT_NE(std::string(run.model->memcard_note[0]).find(folder.string() + ": is a folder, not a file"),
              std::string::npos)
        << run.model->memcard_note[0];
    EXPECT_NE(std::string(run.model->memcard_note[1]).find("is a character device, not a file"), std::string::npos)
        << run.model->memcard_note[1];
    // At 800x600 the page is one column and the slots lie below the fold (the screens' text is
    // checked below); at the larger sizes the slots show the reason.
    for (const char* size : {"1100x880", "1280x720"})
        EXPECT_GT(warn_pixels(shots_dir() + "/card_unusable_" + size + ".png", run.theme).count, 60) << size;

    Screens screens;
    const std::string shown = screens.text(run.model.get());
    EXPECT_TRUE(has(shown, "Cannot be used")) << shown;
    EXPECT_TRUE(has(shown, "The game runs without this card")) << shown;
    EXPECT_FALSE(has(shown, "/ 15")) << shown;
    // A pick that names no card keeps the card in use and says why.
    const fs::path good = dir.path() / "good.mcd";
    launcher_model_set_memcard_path(run.model.get(), 0, good.c_str());
    EXPECT_EQ(run.model->memcard_unusable[0], 0);
    testing::internal::CaptureStderr();
    launcher_model_set_memcard_path(run.model.get(), 0, folder.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(run.model->settings.memcard_path[0], good.c_str());
    EXPECT_TRUE(has(screens.text(run.model.get()), "Not taken: " + folder.string() + ": is a folder, not a file"));
}

// The BIOS check of the game, as a product build answers: the validated dump is compiled in; a
// 512 KiB file of another digest needs a rebuild and is no known retail BIOS; a folder is refused.
int product_bios_verify(const char* path, MirvekLauncherCBiosVerify* out) {
    std::memset(out, 0, sizeof *out);
    const std::string p = path ? path : "";
    if (p.empty()) {
        out->ok = 1;
        std::snprintf(out->message, sizeof out->message, "Using bundled OpenBIOS.");
    } else if (p.find("SCPH1001") != std::string::npos) {
        out->ok = 1;
        std::snprintf(out->message, sizeof out->message, "SCPH1001.BIN (CRC OK).");
    } else if (p.find("random") != std::string::npos) {
        out->crc_warning = 1;
        out->needs_rebuild = 1;
        std::snprintf(out->message, sizeof out->message, "CRC32 1234ABCD matches no known retail BIOS.");
    } else {
        std::snprintf(out->message, sizeof out->message, "BIOS refused: %s: is a folder, not a file", path);
    }
    return 1;
}

TEST_F(LauncherReasons, ABiosPickRefusedOrUnknownIsSaidInTheWindow) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    TempDir dir;
    const fs::path folder = dir.path() / "bios_folder";
    fs::create_directories(folder);
    const fs::path random = dir.write_file("random.bin", std::vector<uint8_t>(512 * 1024, 0x5A));
    auto product = [](MirvekLauncherCSettings&, MirvekLauncherCGameInfo& info) {
        info.needs_bios = 1;
        info.bios_verify = product_bios_verify;
    };
    {
        ScopedEnv script("ZOR_SCRIPT", ("view:settings;" + pictures_script("bios_refused")).c_str());
        LoopRun run(nullptr, product);
        ASSERT_TRUE(run.open) << SDL_GetError();
        make_playable(*run.model);
        launcher_model_request_bios_path(run.model.get(), folder.c_str());
        EXPECT_EQ(run.model->bios_pick_refused, 1);
        EXPECT_STREQ(run.model->settings.bios_path, "") << "the refused pick was taken";
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.run(), kLauncherQuit);
        testing::internal::GetCapturedStderr();
        for (const char* size : {"1100x880", "1280x720"})  // one column below: the panel is below the fold
            EXPECT_GT(warn_pixels(shots_dir() + "/bios_refused_" + size + ".png", run.theme).count, 100) << size;
        Screens screens;  // after the loop, whose ImGui context ends with it
        launcher_model_set_view(run.model.get(), 1);
        EXPECT_TRUE(has(screens.text(run.model.get()), "is a folder, not a file"));
    }
    ScopedEnv script("ZOR_SCRIPT", pictures_script("bios_unknown").c_str());
    LoopRun run(nullptr, product);
    ASSERT_TRUE(run.open) << SDL_GetError();
    make_playable(*run.model);
    launcher_model_request_bios_path(run.model.get(), random.c_str());
    ASSERT_EQ(run.model->bios_confirm_open, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    testing::internal::GetCapturedStderr();
    run.model->bios_confirm_open = 1;
    Screens screens;
    const std::string shown = screens.text(run.model.get());
    EXPECT_FALSE(has(shown, "This retail BIOS")) << shown;
    EXPECT_TRUE(has(shown, "not a known retail BIOS")) << shown;
    EXPECT_TRUE(has(shown, "CRC32 1234ABCD matches no known retail BIOS.")) << shown;
    // The validated dump that needs a rebuild is still called one.
    launcher_model_bios_confirm_cancel(run.model.get());
    run.model->bios_pending_unknown = 0;
    run.model->bios_confirm_open = 1;
    EXPECT_TRUE(has(screens.text(run.model.get()), "This retail BIOS"));
}

// The controller view's binding grid at each size: no column of it runs past its panel's edge.
struct GridFit {
    int frames = 0, cut = 0;
};
void record_grid_fit(const LauncherModel*, void* user) {
    auto* fit = static_cast<GridFit*>(user);
    const ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.Windows.Size; i++) {
        ImGuiWindow* w = g.Windows[i];
        if (!w->Active || !std::strstr(w->Name, "/cfg_binds_")) continue;
        const ImGuiTable* table = ImGui::TableFindByID(w->GetID("psx_pad_binds"));
        if (!table) continue;
        fit->frames++;
        for (int c = 0; c < table->ColumnsCount; c++)
            if (table->Columns[c].MaxX > w->InnerClipRect.Max.x + 1) fit->cut++;
    }
}

TEST_F(LauncherReasons, TheControllerGridFitsTheWindowAtEachSize) {
    ScopedX11Sdl sdl(s_xvfb->display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    ScopedEnv script("ZOR_SCRIPT", ("click:2,500;view:controller;" + pictures_script("controller_grid")).c_str());
    LoopRun run("03000000de2800000112000001000000");
    ASSERT_TRUE(run.open) << SDL_GetError();
    GridFit fit;
    launcher_set_frame_observer(record_grid_fit, &fit);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.run(), kLauncherQuit);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_set_frame_observer(nullptr, nullptr);
    EXPECT_GT(fit.frames, 18) << err;
    EXPECT_EQ(fit.cut, 0) << "a column of the binding grid ran past its panel";
}

}  // namespace

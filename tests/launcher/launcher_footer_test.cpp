// The footer and PLAY: the disabled tooltip's rules in their order, what a click does (the BIOS
// prompt, the mod commit and its error, the exit code) and the footer drawn for real in an ImGui
// frame, clicked with the mouse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_footer.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_platform.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/virtual_gamepad.h"

namespace {

// A PlayStation model ready to play: a verified disc and a usable BIOS.
std::unique_ptr<LauncherModel> playable(void) {
    // The values set below are the ones the blocked-reason rules look at: BIOS, chosen file, size
    // text, verdict and job. A test spoils one of them on a fresh model and leaves the rest in
    // order, so a blocked PLAY has a single cause.
    auto m = psx_model();
    m->rom_chosen = 1;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/games/grendavor.cue");
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "650 MB");
    m->disc.verdict = kDiscVerified;
    m->bios_ok = 1;
    m->job_running = 0;
    return m;
}

// The rules are tried in the order BIOS, chosen file and size, verdict, job. Most rows break later
// rules as well, to prove the order: the first has no BIOS, no file, verdict 0 and a running job,
// and still gets the BIOS text. With file and size in place, verdict 0 wins over the running job.
TEST(LauncherPlay, DisabledTooltipTakesTheFirstRuleThatApplies) {
    const struct {
        bool bios_ok, chosen;
        const char* size;
        int verdict;
        bool job;
        const char* want;
    } cases[] = {
        {false, false, "", 0, true, "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {true, false, "", 0, true, "Select a valid Disc first"},
        {true, true, "--", 1, false, "Select a valid Disc first"},
        {true, true, "650 MB", 0, true, "Select a verified Disc first"},
        {true, true, "650 MB", kDiscRejected, false, "Select a verified Disc first"},
        {true, true, "650 MB", kDiscUsableWithWarning, true, "Wait for the current setup job to finish"},
        {true, true, "650 MB", kDiscVerified, false, "Select a valid Disc first"},
    };
    // One model serves all rows. That works because the loop sets each of the five inputs anew, so
    // nothing carries over from the row before.
    auto m = psx_model();
    for (const auto& c : cases) {
        m->bios_ok = c.bios_ok;
        m->rom_chosen = c.chosen;
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", c.size);
        m->disc.verdict = c.verdict;
        m->job_running = c.job;
        char reason[128];
        // In the last row no rule applies, yet a text still comes back: the disc message doubles
        // as the fallback.
        EXPECT_STREQ(launcher_play_blocked_reason(m.get(), reason, sizeof reason), c.want)
            << c.bios_ok << c.chosen << c.size << c.verdict << c.job;
    }
}

// The provider's hooks are plain function pointers, so their counter and error text live at file
// level. Only the successful commit is counted; it resets this first.
int s_commits = 0;
const char* s_error = nullptr;
// Returning 1 lets PLAY go ahead. The path handed to the hook must be the model's chosen game
// file, the one playable() sets.
int32_t commit_ok(void*, const char* path) {
    s_commits++;
    EXPECT_STREQ(path, "/games/grendavor.cue");
    return 1;
}
int32_t commit_fails(void*, const char*) {
    s_commits++;
    return 0;
}
const char* provider_error(void*) { return s_error; }

TEST(LauncherPlay, ClickCommitsTheModsThenPlaysOrKeepsTheLauncherOpen) {
    auto m = playable();
    ASSERT_EQ(launcher_model_can_launch(m.get()), 1);
    launcher_footer_play(m.get());
    EXPECT_EQ(m->exit_code, kLauncherPlay);

    // The braces leave the remaining hooks null, so the successful commit runs with no error hook
    // set. That hook is added only for the failures below.
    MirvekLauncherCModProvider provider{};
    provider.commit = commit_ok;
    m = playable();
    m->info.mod_provider = &provider;
    s_commits = 0;
    launcher_footer_play(m.get());
    EXPECT_EQ(s_commits, 1);
    EXPECT_EQ(m->exit_code, kLauncherPlay);

    provider.commit = commit_fails;
    provider.error = provider_error;
    const struct {
        const char* error;
        const char* shown;
    } failures[] = {{"plan conflicts: widescreen and hud", "plan conflicts: widescreen and hud"},
                    {"", "The mod operation failed."},
                    {nullptr, "The mod operation failed."}};
    // A fresh model per row keeps the exit code and mod_status of one failure out of the next. A
    // null and an empty error text both fall back to the general message, so the user is not left
    // with a blank line.
    for (const auto& f : failures) {
        m = playable();
        m->info.mod_provider = &provider;
        s_error = f.error;
        launcher_footer_play(m.get());
        EXPECT_EQ(m->exit_code, kLauncherRunning) << "a failed commit keeps the launcher open";
        EXPECT_STREQ(m->mod_status, f.shown);
    }
}

TEST(LauncherPlay, FooterDrawnAndClicked) {
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    auto m = playable();
    ImGuiIO& io = ImGui::GetIO();
    // The pointer is parked in the corner while the first frames lay the window out, so it does
    // not rest on the footer yet.
    io.MousePos = ImVec2(1, 1);
    for (int i = 0; i < 2; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    float rect[4];
    // The rectangle is left, top, right, bottom, as drawn by the latest frame; width is therefore
    // rect[2] - rect[0].
    launcher_footer_play_rect(rect);
    ASSERT_GT(rect[2], rect[0]) << "PLAY was not drawn";
    EXPECT_FLOAT_EQ(rect[2] - rect[0], 210);
    EXPECT_FLOAT_EQ(rect[3] - rect[1], 46);
    EXPECT_LE(rect[3], 880);
    // One frame with the pointer on PLAY comes before the press. Press and release then take a
    // frame each, because an ImGui button by default fires on release over the item that was
    // pressed.
    io.MousePos = ImVec2((rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2);
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    for (bool down : {true, false}) {
        io.MouseDown[0] = down;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    }
    EXPECT_EQ(m->exit_code, kLauncherPlay);

    // Disabled: the tooltip shows, and a click re-opens the wizard of a game that offers it.
    m = playable();
    // Verdict 0 alone blocks PLAY here. The pointer still rests on PLAY from the first half, which
    // is what brings up the tooltip, and wizard_open starts at 0 so that the 1 checked at the end
    // can only come from the click.
    m->disc.verdict = 0;
    m->info.codegen_host = 1;
    m->wizard_open = 0;
    for (int i = 0; i < 3; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    // This is the name ImGui gives its first tooltip window. ImGui keeps a window's record after
    // it stops being drawn, so Active is checked as well as the pointer.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tip && tip->Active) << "no tooltip over the disabled PLAY";
    for (bool down : {true, false}) {
        io.MouseDown[0] = down;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    }
    EXPECT_EQ(m->exit_code, kLauncherRunning);
    EXPECT_EQ(m->wizard_open, 1);

    // The Netplay page has neither PLAY nor NETPLAY.
    m = playable();
    m->view = kLauncherViewNetplay;
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    launcher_footer_play_rect(rect);
    // A zero right edge is how a page without PLAY reports it. The rectangle of the page shown
    // before must not linger, or a click position taken from it would point at nothing.
    EXPECT_EQ(rect[2], 0.0f);
}

// Start on a connected gamepad focuses PLAY whether or not the pad is bound to a player.
TEST(LauncherPlay, StartOnAnyPadFocusesPlay) {
    // Declared before the pad, so it is destroyed after it: the virtual pad goes while SDL is
    // still up.
    ScopedSdl sdl(false);
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    LauncherGamepadInfo rows[kLauncherPadSlots];
    ASSERT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 1);
    launcher_controller_set_pads(rows, 1);
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    auto m = playable();
    for (int32_t& id : m->player_pad_id) id = pad.instance_id() + 100;  // bound to no player
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(1, 1);
    for (int i = 0; i < 2; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    const ImGuiID play = ImGui::GetFocusID();  // PLAY is the window's default focus
    ASSERT_NE(play, 0u);
    // A click on "Settings" takes the focus away from PLAY.
    io.MousePos = ImVec2(1100 - ImGui::GetStyle().WindowPadding.x - 50, ImGui::GetStyle().WindowPadding.y + 23);
    // The three passes are hover, press and release, each in a frame of its own.
    for (bool down : {false, true, false}) {
        io.MouseDown[0] = down;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    }
    ASSERT_EQ(m->view, 1);
    ASSERT_NE(ImGui::GetFocusID(), play);
    // Two idle frames show that the focus does not drift back to PLAY by itself. Without them the
    // check after Start could pass for the wrong reason.
    for (int i = 0; i < 2; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    ASSERT_NE(ImGui::GetFocusID(), play);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    // More than one frame is drawn because a focus request in ImGui can take effect a frame after
    // it is made.
    for (int i = 0; i < 3; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    EXPECT_EQ(ImGui::GetFocusID(), play) << "Start on an unbound pad left PLAY unfocused";
    pad.release_all();
    // The list is emptied before the input layer is shut down, so no later test draws with a pad
    // that has gone.
    launcher_controller_set_pads(nullptr, 0);
    launcher_input_shutdown();
    g_th = nullptr;
}

TEST(LauncherPlay, NetplayEntryOpensTheNetplayPage) {
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    auto m = playable();
    m->netplay_available = 1;
    // Starts at 1 so that the 0 checked after the click shows that opening the page cleared it.
    m->np_list_requested = 1;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(1, 1);
    for (int i = 0; i < 2; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    float rect[4];
    launcher_footer_play_rect(rect);
    // NETPLAY stands 12 pixels left of PLAY, 170 wide.
    io.MousePos = ImVec2(rect[0] - 12 - 85, (rect[1] + rect[3]) / 2);
    // The pointer is 97 pixels left of PLAY's left edge: the gap of 12 and half of 170. If PLAY
    // began at x 860, the click would land at 763.
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    for (bool down : {true, false}) {
        io.MouseDown[0] = down;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    }
    EXPECT_EQ(m->view, kLauncherViewNetplay);
    EXPECT_EQ(m->np_list_requested, 0);
    EXPECT_STREQ(m->np_status, "Connecting to lobby server\xE2\x80\xA6");
    // Going back to the main page must leave the request flag as the click left it.
    launcher_model_set_view(m.get(), 0);
    EXPECT_EQ(m->np_list_requested, 0);
}

}  // namespace

// The panel registry, the shared widgets and the BIOS modals of the page shell, drawn in an ImGui
// context of the test's own without a window (ImGui's built-in font, no renderer).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/headless_ui.h"

namespace {

// Checks the registry table against a fixed list of ids, then the lookup against the table. The
// lookup is compared by address, so it has to hand back the table's own row and not a copy.
TEST(LauncherPanels, LookupByIdIsExactAndKeepsTableOrder) {
    const char* const kOrder[] = {"game",  "controller", "identity", "save",   "tpak",    "video",
                                  "audio", "input",      "system",   "solar", "hotkeys", "controller_config"};
    // The table has no count beside it: a row with a null id marks its end.
    const LauncherPanel* all = launcher_panels_all();
    int rows = 0;
    while (all[rows].id) rows++;
    // Fatal on purpose: the loop below indexes kOrder by rows, so a table longer than the twelve
    // names here would read past the array.
    ASSERT_EQ(rows, 12);
    for (int i = 0; i < rows; i++) {
        EXPECT_STREQ(all[i].id, kOrder[i]);
        EXPECT_NE(all[i].draw, nullptr) << kOrder[i];
        EXPECT_EQ(launcher_panel_find(kOrder[i]), &all[i]) << kOrder[i];
    }
    // One or two panels from pages 0, 1 and 2; the column is the panel's place within its page.
    const struct {
        const char* id;
        int page, column;
    } kPlaces[] = {{"game", 0, 0}, {"tpak", 0, 2}, {"video", 1, 0}, {"hotkeys", 1, 2}, {"controller_config", 2, 2}};
    for (const auto& p : kPlaces) {
        EXPECT_EQ(launcher_panel_find(p.id)->page, p.page) << p.id;
        EXPECT_EQ(launcher_panel_find(p.id)->column, p.column) << p.id;
    }
    // "controller" in row 1 is a prefix of this id, so a lookup comparing by prefix could stop too
    // early. The row expected is the last one, 11.
    EXPECT_EQ(launcher_panel_find("controller_config"), &all[11]);
    // Near misses that must find nothing: other letter case, a trailing space, the empty string,
    // the beginning of a real id, and null.
    for (const char* id : {"Game", "GAME", "game ", "", "control", static_cast<const char*>(nullptr)})
        EXPECT_EQ(launcher_panel_find(id), nullptr) << (id ? id : "(null)");
}

// Availability is asked of the model on each call, not stored with the row: first on the model as
// psx_model() hands it out, then after single fields of its info are changed.
TEST(LauncherPanels, AvailabilityOnThePlayStationProfile) {
    auto m = psx_model();
    ASSERT_NE(m->profile, nullptr);
    const struct {
        const char* id;
        int available;
    } kCases[] = {{"game", 1}, {"controller", 1}, {"identity", 0}, {"save", 1},  {"tpak", 0},
                  {"video", 1}, {"audio", 1},     {"system", 1},   {"solar", 0}, {"hotkeys", 1}};
    for (const auto& c : kCases)
        EXPECT_EQ(launcher_panel_available(launcher_panel_find(c.id), m.get()), c.available) << c.id;
    // A failed lookup gives null, so its result can be passed straight on and counts as not
    // available.
    EXPECT_EQ(launcher_panel_available(nullptr, m.get()), 0);
    // Identity and tpak were 0 in the table above. Setting their info fields is enough to turn
    // them on, with no new launcher_model_init in between.
    m->info.offers_identity = 1;
    m->info.tpak_ports = 2;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), m.get()), 1);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("tpak"), m.get()), 1);
    // The reverse direction: "system" was available above and goes away once the game needs no
    // BIOS.
    m->info.needs_bios = 0;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("system"), m.get()), 0);
}

// find_composed returns a row when three things hold together: the profile's list names the id,
// the registry has a row for it, and the row's predicate accepts the model. The cases below break
// one of them at a time, or pass null for the list or the id.
TEST(LauncherPanels, ComposedLookupNeedsTheProfileListTheRowAndAvailability) {
    auto m = psx_model();
    const LauncherSystemProfile* p = m->profile;
    ASSERT_NE(p, nullptr);
    m->info.tpak_ports = 1;  // the predicate alone would pass
    static const char* const kUnknownListed[] = {"game", "nosuch"};
    const LauncherTextList unknown_listed = {kUnknownListed, 2};
    const struct {
        const LauncherTextList* list;
        const char* id;
        const char* found;  // null: none
    } kCases[] = {
        {&p->dashboard_panels, "game", "game"},
        {&p->dashboard_panels, "save", "save"},
        {&p->dashboard_panels, "tpak", nullptr},     // not listed by the profile
        {&p->dashboard_panels, "video", nullptr},    // another page's panel
        {&p->settings_panels, "system", "system"},
        {&p->settings_panels, "hotkeys", "hotkeys"},
        {&p->controller_view_panels, "controller_config", "controller_config"},
        {&unknown_listed, "nosuch", nullptr},        // listed but not in the registry
        {nullptr, "game", nullptr},
        {&p->dashboard_panels, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        const LauncherPanel* got = find_composed(c.list, c.id, m.get());
        if (c.found) {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(got, nullptr) << c.id;
            EXPECT_STREQ(got->id, c.found);
        } else {
            EXPECT_EQ(got, nullptr) << (c.id ? c.id : "(null)");
        }
    }
    m->info.needs_bios = 0;  // listed, but the predicate says no
    EXPECT_EQ(find_composed(&p->settings_panels, "system", m.get()), nullptr);
}

// The scale is the smaller of max_w / w and max_h / h, and the indent is half of the room left
// over, not below zero. For 400x300 in a 200x200 box the ratios are 0.5 and 0.67, so the image
// becomes 200x150, and in 300 pixels of room the indent is (300 - 200) / 2 = 50. A size of zero
// can't give a ratio and takes the whole box instead.
TEST(LauncherWidgets, ImageFitScalesByTheSmallerRatioAndCentres) {
    const struct {
        int w, h;
        float max_w, max_h, avail;
        ImageFit want;
    } kCases[] = {
        {400, 300, 200, 200, 300, {200, 150, 50}},
        {300, 400, 200, 200, 300, {150, 200, 75}},
        {100, 100, 200, 50, 50, {50, 50, 0}},        // exactly as wide as the room: no indent
        {400, 300, 200, 200, 100, {200, 150, 0}},    // wider than the room: no negative indent
        {64, 0, 120, 40, 200, {120, 40, 40}},        // no height: the box's width
        {0, 0, 120, 40, 120, {120, 40, 0}},          // nothing loaded: the placeholder's size
    };
    for (const auto& c : kCases) {
        const ImageFit got = image_fit(c.w, c.h, c.max_w, c.max_h, c.avail);
        EXPECT_FLOAT_EQ(got.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(got.height, c.want.height) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(got.indent, c.want.indent) << c.w << "x" << c.h;
    }
}

// Text that fits is returned as it is; otherwise characters go from the front, behind an ellipsis,
// so the file name at the end stays readable. The measuring is done between begin() and end()
// because CalcTextSize needs a current font, which ImGui sets when a frame starts.
TEST(LauncherWidgets, ElideLeftKeepsTheLongestTailThatFits) {
    HeadlessUi ui;
    ui.begin();
    // 25 characters long, the last nine being "/disc.cue"; the widths below are built from these
    // two counts.
    const char* path = "/home/user/games/disc.cue";
    const float ch = ImGui::CalcTextSize("x").x;  // the built-in font is fixed-width
    // The ellipsis is one character of three UTF-8 bytes. It is measured by itself, since its
    // width need not equal that of "x".
    const float ellipsis = ImGui::CalcTextSize("\xE2\x80\xA6").x;
    char out[64];
    const struct {
        float width;
        // The expected strings are split after the ellipsis because a hex escape takes in every
        // hex digit that follows: joined up, the "e" of the one-letter case would become part of
        // the last byte.
        const char* want;
    } kCases[] = {
        {1000, "/home/user/games/disc.cue"},
        {25 * ch, "/home/user/games/disc.cue"},              // exactly fits
        {ellipsis + 9 * ch, "\xE2\x80\xA6" "/disc.cue"},     // room for nine characters after the mark
        {ellipsis + 9.5f * ch, "\xE2\x80\xA6" "/disc.cue"},
        {ellipsis + 1 * ch, "\xE2\x80\xA6" "e"},
        {ellipsis + 0.5f * ch, "\xE2\x80\xA6"},              // not even one character: the mark alone
        {0, "\xE2\x80\xA6"},
    };
    for (const auto& c : kCases) {
        elide_left(path, c.width, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.width;
    }
    // Six bytes hold five characters and the terminator. The width is ample here, so there is no
    // ellipsis and the cut is at the end of the text.
    char small[6];
    elide_left(path, 1000, small, sizeof small);
    EXPECT_STREQ(small, "/home");  // cut to the output's size
    // A null path gives an empty string, and the output is still terminated.
    elide_left(nullptr, 100, out, sizeof out);
    EXPECT_STREQ(out, "");
    ui.end();
}

TEST(LauncherWidgets, StepperWritesOnlyOnAClick) {
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    // The window is pinned to the corner and has no title bar, so its content starts at the window
    // padding and the mouse positions can be worked out below.
    auto draw = [](int* delta) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("stepper", nullptr, ImGuiWindowFlags_NoTitleBar);
        stepper("volume", 40, "%", delta);
        ImGui::End();
    };
    // From the left edge of the content: "-" is 32 wide, then a gap of 6, the value 58 wide,
    // another gap of 6, and "+" 32 wide. Adding 16 or 29 aims at the middle of a part, so "+" is
    // hit at 32 + 6 + 58 + 6 + 16 = 118 past the padding.
    const float pad = ImGui::GetStyle().WindowPadding.x;
    const struct {
        float x;  // the mouse over "-", "+" or the value
        int want;
    } kCases[] = {{pad + 16, -5}, {pad + 32 + 6 + 58 + 6 + 16, 5}, {pad + 32 + 6 + 29, 99}};
    for (const auto& c : kCases) {
        // 99 is neither step, so finding it afterwards proves that nothing was written.
        int delta = 99;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(c.x, pad + 15);
        // A frame with the button up lets ImGui see the mouse over the item before the press; the
        // click itself counts on release.
        for (bool down : {false, true, false}) {
            io.MouseDown[0] = down;
            ui.frame([&] { draw(&delta); });
        }
        // One more frame without a click: a stepper that wrote zero when idle would wipe out the
        // step here.
        ui.frame([&] { draw(&delta); });
        EXPECT_EQ(delta, c.want) << c.x;
    }
    // The theme is a local of this test, so the global pointer to it is cleared before it goes.
    g_th = nullptr;
}

// The hooks are looked at before the disc: with neither hook the SDK message comes back whether or
// not a disc is chosen. Either hook alone is enough to get past that, and then the missing disc is
// the reason.
TEST(LauncherShell, GenerateIsBlockedWithTheReasonThePartGives) {
    auto m = psx_model();
    const std::string sdk =
        "Generate is unavailable (project/SDK not found).\nLaunch from VinTarO, or run the game from its source "
        "tree (src/current).";
    auto hook = [](const char*, char*, size_t, char*, size_t, MirvekLauncherCProgressFn, void*) { return 1; };
    auto disc_hook = [](const char*, char*, size_t, char*, size_t) { return 1; };
    const struct {
        bool media, generate_hook, disc_hook;
        const char* want;  // null: enabled
    } kCases[] = {
        {false, false, false, sdk.c_str()},
        {true, false, false, sdk.c_str()},
        {false, true, false, "Select a disc image first"},
        {false, false, true, "Select a disc image first"},
        {true, true, false, nullptr},
        {true, false, true, nullptr},
    };
    for (const auto& c : kCases) {
        m->rom_chosen = c.media;
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", c.media ? "/games/disc.cue" : "");
        // The unary plus turns the captureless lambda into a plain function pointer; a lambda and
        // nullptr have no common type for the conditional.
        m->info.prepare_generate = c.generate_hook ? +hook : nullptr;
        m->info.prepare_disc = c.disc_hook ? +disc_hook : nullptr;
        const char* got = launcher_shell_generate_block_reason(m.get());
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
    }
    m->rom_chosen = 1;  // chosen, but the path is empty
    m->rom_path[0] = 0;
    // The last case left prepare_disc set, so the check gets past the hooks and the empty path
    // alone decides.
    EXPECT_STREQ(launcher_shell_generate_block_reason(m.get()), "Select a disc image first");
}

// The modal window of a popup title, when it is showing this frame.
ImGuiWindow* showing(const char* title) {
    // ImGui keeps a window's record after it stops being drawn, so finding the name is not enough:
    // Active says whether it was drawn in the latest frame. A window never opened gives null.
    ImGuiWindow* w = ImGui::FindWindowByName(title);
    return w && w->Active ? w : nullptr;
}

TEST(LauncherShell, SwitchBiosModalWithADisabledGenerateAndItsTooltip) {
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    auto m = psx_model();
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", "");
    // The modal is driven by this flag in the model and the path waiting for confirmation; no
    // click is needed to open it.
    m->bios_confirm_open = 1;
    std::snprintf(m->bios_pending_path, sizeof m->bios_pending_path, "%s", "/bios/scph1001.bin");
    ImGuiIO& io = ImGui::GetIO();
    // Parked in the corner, away from the modal's buttons, so nothing is hovered while it opens.
    io.MousePos = ImVec2(1, 1);
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    // A popup that sizes itself to its content has its final size, and so its centred position,
    // only after a first frame has measured it.
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    ImGuiWindow* modal = showing("Switch BIOS?");
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(showing("BIOS not ready to Play"), nullptr);
    // Centred on the window.
    EXPECT_NEAR(modal->Pos.x + modal->Size.x / 2, 550, 1);
    // Half of a page 1100 wide and 880 high; the tolerance of one pixel leaves room for ImGui's
    // rounding of window positions.
    EXPECT_NEAR(modal->Pos.y + modal->Size.y / 2, 440, 1);

    // "Generate & rebuild…" is the first button of the last row: hover it, then click it.
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    // The point is taken from the modal's bottom edge, so text of another height above the row
    // doesn't move it. 100 is the middle of the 200 wide button.
    const ImVec2 generate(modal->Pos.x + pad.x + 100, modal->Pos.y + modal->Size.y - pad.y - 16);
    io.MousePos = generate;
    for (int i = 0; i < 3; i++) ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    // This is ImGui's internal name for its first tooltip window, so an ImGui that names it
    // differently would fail here with the tooltip still showing.
    EXPECT_NE(showing("##Tooltip_00"), nullptr) << "no tooltip over the disabled button";
    for (bool down : {true, false}) {
        io.MouseDown[0] = down;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    }
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    EXPECT_EQ(m->bios_confirm_open, 1) << "a disabled Generate acted";
    // The pending path must not have reached the settings either.
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_NE(showing("Switch BIOS?"), nullptr);

    // "Cancel" (after Generate 200 and "Use OpenBIOS" 130) closes it through the model.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // 50 pixels into "Cancel", past the two buttons before it and a gap after each.
    io.MousePos = ImVec2(modal->Pos.x + pad.x + 200 + spacing + 130 + spacing + 50, generate.y);
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    for (bool down : {true, false}) {
        io.MouseDown[0] = down;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    }
    EXPECT_EQ(m->bios_confirm_open, 0);
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });  // closes itself in this frame
    // The modal can still count as drawn in the frame in which it closes, so its absence is
    // checked one frame later.
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    EXPECT_EQ(showing("Switch BIOS?"), nullptr);

    // The play prompt opens from its own flag and closes as soon as the flag is cleared outside.
    m->bios_play_prompt_open = 1;
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    EXPECT_NE(showing("BIOS not ready to Play"), nullptr);
    m->bios_play_prompt_open = 0;
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
    EXPECT_EQ(showing("BIOS not ready to Play"), nullptr);
    g_th = nullptr;
}

// Clicks land 3 pixels inside or outside a button's edge, so a row that is shifted or has other
// widths picks the wrong view or none.
TEST(LauncherShell, TopBarButtonsSitRightAlignedAndSwitchViews) {
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    auto m = psx_model();
    static const MirvekLauncherCModProvider no_mods{};  // the Mods view reads the table: an empty one
    m->info.mod_provider = &no_mods;
    m->info.offers_assist_tools = 1;
    m->info.credits_text = "Made by the team.";
    const float right = 1100 - ImGui::GetStyle().WindowPadding.x;
    const float y = ImGui::GetStyle().WindowPadding.y + 6 + 17;
    // Four buttons 110 wide with gaps of 6 between them; from one button's left edge to the next
    // is 116.
    const float row = 4 * 110 + 3 * 6;  // 458
    ImGuiIO& io = ImGui::GetIO();
    // Hover, press, release, with a frame for each. The view changes on the release, so the model
    // can be read as soon as this returns.
    auto click = [&](float x) {
        io.MousePos = ImVec2(x, y);
        for (bool down : {false, true, false}) {
            io.MouseDown[0] = down;
            ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
        }
    };
    const struct {
        float x;
        int view;
    } kCases[] = {
        {right - row + 3, 1},            // Settings
        {right - row + 116 + 3, 4},      // Mods
        {right - row + 2 * 116 + 3, 5},  // Assist Tools
        {right - 3, 6},                  // Credits
        {right - row - 3, 0},            // left of the row: nothing
    };
    for (const auto& c : kCases) {
        // Back to the first view, because the row of four is expected there; in the other views "<
        // Back" takes the right end.
        launcher_model_set_view(m.get(), 0);
        click(c.x);
        EXPECT_EQ(m->view, c.view) << c.x;
        // Skipped when the click hit nothing: in view 0 the same spot is "Credits" and would open
        // view 6.
        if (c.view) {
            click(right - 3);  // "< Back"
            EXPECT_EQ(m->view, 0);
        }
    }
    // Without the optional views only "Settings" is left, 110 pixels from the content edge.
    m->info.mod_provider = nullptr;
    m->info.offers_assist_tools = 0;
    m->info.credits_text = nullptr;
    launcher_model_set_view(m.get(), 0);
    // These two clicks bracket the left edge of "Settings": 3 pixels before it nothing happens, 3
    // pixels after it the view opens.
    click(right - 110 - 3);
    EXPECT_EQ(m->view, 0);
    click(right - 110 + 3);
    EXPECT_EQ(m->view, 1);
    g_th = nullptr;
}

// On the Netplay view (netplay available) a player-name button stands left of "< Back": it shows
// the name, or "Set player name", and opens the name prompt with the name in its field.
TEST(LauncherShell, NetplayTopBarOffersThePlayerName) {
    HeadlessUi ui;
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    auto m = psx_model();
    const float right = 1100 - ImGui::GetStyle().WindowPadding.x;
    const float y = ImGui::GetStyle().WindowPadding.y + 6 + 17;
    // From the right: "< Back" 110 wide, a gap of 6, then the name button 170 wide, so its left
    // edge is 286 pixels from the content's edge.
    const float name_x = right - 110 - 6 - 170;  // the name button's left edge
    ImGuiIO& io = ImGui::GetIO();
    auto click = [&](float x) {
        io.MousePos = ImVec2(x, y);
        for (bool down : {false, true, false}) {
            io.MouseDown[0] = down;
            ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
        }
    };
    const struct {
        int netplay, view;
        const char* name;
        bool opens;
    } kCases[] = {
        {1, kLauncherViewNetplay, "", true},
        {1, kLauncherViewNetplay, "Ann", true},
        {0, kLauncherViewNetplay, "Ann", false},  // no netplay: no button
        {1, 1, "Ann", false},                      // another view
    };
    for (const auto& c : kCases) {
        m->netplay_available = c.netplay;
        launcher_model_set_view(m.get(), c.view);
        std::snprintf(m->np_player_name, sizeof m->np_player_name, "%s", c.name);
        // A leftover in the edit field shows that opening the prompt copies the current name over
        // it, also when that name is empty.
        std::snprintf(m->np_player_name_edit, sizeof m->np_player_name_edit, "%s", "stale");
        m->np_open_player_name = 0;
        m->np_name_required = 1;  // the page's own prompt stays shut
        click(name_x + 3);
        EXPECT_EQ(m->np_open_player_name != 0, c.opens) << c.netplay << " " << c.view << " " << c.name;
        if (c.opens) {
            EXPECT_STREQ(m->np_player_name_edit, c.name);
            // The label is the name, or the invitation without one.
            const std::string label = std::string(c.name[0] ? c.name : "Set player name") + "##player_name_button";
            // ImGui still remembers the last active item after the release. Its id is a hash of
            // the whole label in its window, including the part before "##", so equal ids prove
            // which text the button carried.
            EXPECT_EQ(ImGui::GetCurrentContext()->LastActiveId,
                      ImGui::FindWindowByName("##launcher")->GetID(label.c_str()));
        }
        // The flag is cleared and a frame drawn, so the prompt of this case doesn't carry over
        // into the next.
        m->np_open_player_name = 0;
        ui.frame([&] { draw_ui(m.get(), &theme, 1100); });
        EXPECT_EQ(m->view, c.view) << "the click reached another button";
    }
    g_th = nullptr;
}

}  // namespace

// The memory-card tiles, the player cards' source list and the controller configuration view:
// their rules as functions, the panels drawn in a headless ImGui frame, and the PS1 bindings table
// with "Map All Bindings" driven by an SDL virtual gamepad through the run loop's event routing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controller_config.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

// The three GUIDs differ in the middle digits but end in the same eight, 01000000. Whoever tells
// these pads apart has to compare more than the tail, and the name built for an unnamed pad
// further down shows that tail.
const char* const kGuidA = "03000000aaaa00000001000001000000";
const char* const kGuidB = "03000000bbbb00000002000001000000";
const char* const kGuidC = "03000000cccc00000003000001000000";

// A PS1 model whose bindings (keybinds.ini, input.ini) live in the test's own directory.
struct Bound {
    // Declared first, so it is built before the members that use paths inside it and destroyed
    // after them.
    TempDir dir;
    // Holds raw pointers into config, keybinds and labels, so the struct must not change address.
    // It cannot: the unique_ptr member rules out copying and the declared destructor suppresses
    // the implicit move.
    MirvekLauncherCGameInfo info{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::string config, keybinds;
    const char* labels[2] = {"Rewind", "Save states"};

    // Pass true for the tests that need host shortcuts: those that draw the shortcut bindings or
    // capture into shortcut_pads.
    explicit Bound(bool shortcuts = false) {
        config = (dir.path() / "config.ini").string();
        keybinds = (dir.path() / "keybinds.ini").string();
        info.title = "Grendavor";
        info.platform_name = "PLAYSTATION";
        info.platform_id = "psx";
        // Both strings have their final value by now. Assigning to them later could reallocate and
        // leave info with a dangling pointer.
        info.config_ini_path = config.c_str();
        info.keybinds_path = keybinds.c_str();
        if (shortcuts) {
            info.offers_shortcuts = 1;
            info.shortcut_labels = labels;
            info.shortcut_count = 2;
        }
        launcher_model_init(model.get(), nullptr, &info, nullptr);
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        // Player indexes start at 0, so this selects player 1, the one whose source most tests
        // change.
        model->selected_player = 0;
    }
    // The pad list is set without a model, so it outlives this object and would show up in the
    // next test. It is also kept by address: GyroOutputAndPad gets a pointer to its own array
    // element back. Clearing it here drops that pointer before another test can follow it.
    ~Bound() { launcher_controller_set_pads(nullptr, 0); }
    // If the file does not exist yet, nothing is copied and the result is an empty string. Tests
    // use that to show that nothing has been saved so far.
    std::string input_ini() const {
        std::ifstream in(dir.path() / "input.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Remembers a gamepad in input.ini under a name, as "Save Profile" does.
    void remember(const char* guid, const char* name) {
        // Index 7 serves as a scratch player, so the players under test keep their own sources
        // while the pad is being stored.
        launcher_model_set_source(model.get(), 7, kLauncherSourceGamepad, 0, name, guid);
        // This call takes a player number counted from 1, so 8 is the same player as index 7 in
        // the line above. The same difference returns wherever launcher_binds functions and
        // launcher_model functions meet.
        launcher_binds_save_psx_gamepad(model.get(), 8);
        // Letting go of the pad matters: otherwise the scratch player would still hold it while
        // the source lists of the others are checked.
        launcher_model_set_source(model.get(), 7, kLauncherSourceNone, 0, nullptr, nullptr);
    }
};

LauncherGamepadInfo pad_row(int32_t id, const char* name, const char* guid) {
    // Zeroing the row leaves motion_valid at 0, so a pad has no motion data unless a test switches
    // it on.
    LauncherGamepadInfo row{};
    row.id = id;
    // snprintf cuts a text that is too long and still terminates it, so the row is a valid C
    // string whatever the test passes.
    std::snprintf(row.name, sizeof row.name, "%s", name);
    std::snprintf(row.guid, sizeof row.guid, "%s", guid);
    return row;
}

// The first window whose name holds the fragment (child windows are "parent/name_XXXXXXXX").
ImGuiWindow* window_named(const char* fragment) {
    // Needs a live ImGui context, so a HeadlessUi has to exist. Windows of earlier frames stay in
    // this list, which means a hit alone does not prove that the window was drawn in the latest
    // frame. The leading slash in the fragments matters: "/cfg_binds_" does not match
    // "/cfg_assist_binds_".
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, fragment)) return w;
    return nullptr;
}

bool draws_colour(const ImGuiWindow* w, ImU32 col) {
    // Compares the packed colour exactly, alpha included, so the full accent and its 40 % version
    // count as different colours. Only this window's own draw list is searched; a child window has
    // its own. The vertices are those of the last frame drawn, so call this after ui.frame has
    // returned.
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.col == col) return true;
    return false;
}

/* ---- memory cards ---------------------------------------------------------------------------- */

TEST(LauncherSavePanel, CardNamesAndUsage) {
    auto m = psx_model();
    // A name is what follows the last slash or backslash, and slots count from 0 while the shown
    // card number counts from 1. The long name is cut to 39 characters (26 letters, 10 digits,
    // ABC) and loses its extension. The buffer below holds 64, so the cut is a limit of the
    // function and not of the buffer.
    const struct {
        int slot;
        const char* path;
        const char* name;
    } kCases[] = {
        {0, "/cards/second.mcd", "second.mcd"},
        {1, "", "Memory Card 2"},
        {0, "", "Memory Card 1"},
        {1, "C:\\saves\\win.mcr", "win.mcr"},
        {0, "plain.mc", "plain.mc"},
        {0, "/x/abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH.mcd", "abcdefghijklmnopqrstuvwxyz0123456789ABC"},
    };
    for (const auto& c : kCases) {
        std::snprintf(m->settings.memcard_path[c.slot], sizeof m->settings.memcard_path[c.slot], "%s", c.path);
        char name[64];
        save_card_name(m.get(), c.slot, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.path;
    }
    // Never inspected and no hook: the sample pattern; inspected: its mask; freshly made: empty.
    m->memcard_inspected[0] = m->memcard_inspected[1] = m->memcard_new[0] = m->memcard_new[1] = 0;
    // One bit per block, lowest bit first: 0b100101 marks blocks 0, 2 and 5, and the 0b1001 of the
    // other slot marks blocks 0 and 3.
    EXPECT_EQ(save_card_used_mask(m.get(), 0), 0b100101);
    EXPECT_EQ(save_card_used_mask(m.get(), 1), 0b1001);
    m->memcard_new[1] = 1;
    EXPECT_EQ(save_card_used_mask(m.get(), 1), 0);
    // memcard_new[1] is still 1 here, so this also fixes the precedence: once a card has been
    // inspected, its real mask counts and the "new" flag no longer empties it.
    m->memcard_inspected[1] = 1;
    // Sixteen bits go in and fifteen come out: the top bit is masked off, giving 0x7FFF.
    m->memcard_block_mask[1] = 0xFFFF;
    EXPECT_EQ(save_card_used_mask(m.get(), 1), 0x7FFF);
    // There are two slots, 0 and 1. An index past them reports no used blocks.
    EXPECT_EQ(save_card_used_mask(m.get(), 2), 0);
}

TEST(LauncherSavePanel, TileLayoutAndPictureHeight) {
    // The arguments are the available width, the gap and the number of tiles. Two tiles of 300
    // with a gap of 8 need exactly 608, so 607 drops to one column. A width below 300 shrinks the
    // tile to fit, as 240 shows.
    const struct {
        float avail;
        int columns;
        float tile;
    } kLayouts[] = {{700, 2, 300}, {608, 2, 300}, {607, 1, 300}, {300, 1, 300}, {240, 1, 240}};
    for (const auto& c : kLayouts) {
        const SaveTileLayout l = save_tile_layout(c.avail, 8, 2);
        EXPECT_EQ(l.columns, c.columns) << c.avail;
        EXPECT_FLOAT_EQ(l.tile_w, c.tile) << c.avail;
    }
    // A single tile stays in one column, although 900 would have room for two.
    EXPECT_EQ(save_tile_layout(900, 8, 1).columns, 1);
    // Without the fill flag the picture is 108 high for this tile, even with 900 pixels of height
    // on offer.
    EXPECT_FLOAT_EQ(save_card_picture_h(false, 300, 900), 108);
    EXPECT_FLOAT_EQ(save_card_picture_h(true, 300, 2000), 166.21622f);  // 150 x 41/37
    // Half the width times 41/37 would be 300 x 41/37, about 332, so this case shows the upper
    // limit of 200.
    EXPECT_FLOAT_EQ(save_card_picture_h(true, 600, 2000), 200);
    // Same tile as in the 166.2 case, but little height is available, and that brings the picture
    // down to 92.
    EXPECT_FLOAT_EQ(save_card_picture_h(true, 300, 150), 92);
}

TEST(LauncherSavePanel, DisabledCardIsFadedAndTheFillFlagIsCleared) {
    HeadlessUi ui;
    LauncherTheme th;
    launcher_theme_for_platform("psx", &th);
    // g_th is a global that points at a local theme. Each test that sets it puts it back to null
    // at the end, because the theme dies with the test.
    g_th = &th;
    auto m = psx_model();
    m->settings.memcard_enabled[0] = 1;
    m->settings.memcard_enabled[1] = 0;
    std::snprintf(m->settings.memcard_path[1], sizeof m->settings.memcard_path[1], "/cards/second.mcd");
    // Filled in during the frame and compared after it: GetColorU32 needs the running context and
    // applies the style's alpha, so the values match what the panel itself packs.
    ImU32 full = 0, faded = 0;
    ui.frame([&] {
        const float* a = th.colors[kThAccent];
        full = ImGui::GetColorU32(ImVec4(a[0], a[1], a[2], a[3]));
        faded = ImGui::GetColorU32(ImVec4(a[0], a[1], a[2], a[3] * 0.4f));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 600));
        ImGui::Begin("host");
        // The flag is good for one draw: the panel clears it, so a caller that wants the fill
        // height has to set it again before each draw.
        g_save_fill_h = true;
        panel_save_draw(m.get(), &th);
        EXPECT_FALSE(g_save_fill_h);
        ImGui::End();
    });
    ImGuiWindow* on = window_named("/mcp0_");
    ImGuiWindow* off = window_named("/mcp1_");
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(draws_colour(on, full));  // the name and the used blocks
    EXPECT_FALSE(draws_colour(on, faded));
    EXPECT_TRUE(draws_colour(off, faded));  // used blocks at 40 %
    EXPECT_FALSE(draws_colour(off, full));  // the name is dim, nothing in full accent
    // Two tiles side by side in 700 pixels.
    EXPECT_FLOAT_EQ(on->Size.x, 300);
    EXPECT_FLOAT_EQ(off->Pos.y, on->Pos.y);
    // One tile of 300 plus the gap of 8.
    EXPECT_FLOAT_EQ(off->Pos.x - on->Pos.x, 308);
    g_th = nullptr;
}

/* ---- source list ----------------------------------------------------------------------------- */

TEST(LauncherSourceList, RememberedUnpluggedAndTakenPads) {
    Bound b;
    LauncherModel* m = b.model.get();
    LauncherSourceEntry e[kSourceEntriesMax];

    // Nothing connected, nothing remembered: no entries (the combo shows the disabled line).
    EXPECT_EQ(launcher_source_entries(m, 0, e, kSourceEntriesMax), 0);

    // The order of these two calls is the order of the entries below: remembered pads come first,
    // A then B, and pads that are only connected follow.
    b.remember(kGuidA, "Arcade Stick");
    b.remember(kGuidB, "Gamepad");
    // B is both remembered and connected, C is only connected, and A is missing here. Together
    // they cover the three kinds of entry, so the list has 3 entries and not 4.
    const LauncherGamepadInfo pads[] = {pad_row(41, "Pro Pad", kGuidB), pad_row(42, "Gamepad", kGuidC)};
    launcher_controller_set_pads(pads, 2);
    ASSERT_EQ(launcher_source_entries(m, 0, e, kSourceEntriesMax), 3);
    // Remembered, not plugged in: listed as disconnected under its remembered name.
    EXPECT_STREQ(e[0].guid, kGuidA);
    EXPECT_STREQ(e[0].name, "Arcade Stick");
    EXPECT_EQ(e[0].connected, 0);
    // Remembered and plugged in: the pad's own name replaces the placeholder.
    EXPECT_STREQ(e[1].guid, kGuidB);
    EXPECT_STREQ(e[1].name, "Pro Pad");
    EXPECT_EQ(e[1].connected, 1);
    EXPECT_EQ(e[1].id, 41);
    // Connected only: "Gamepad" is shown as "Controller".
    EXPECT_STREQ(e[2].name, "Controller");
    EXPECT_EQ(e[2].id, 42);
    for (int i = 0; i < 3; i++) EXPECT_EQ(e[i].taken, 0);

    // Player 2 takes pad B: player 1 sees it taken, player 2 sees it as its own.
    launcher_model_set_source(m, 1, kLauncherSourceGamepad, 41, "Pro Pad", kGuidB);
    // Checks the setup: player 2 must be among the visible players before its hold on the pad
    // means anything for the others.
    ASSERT_GE(launcher_model_visible_player_count(m), 2);
    ASSERT_EQ(launcher_source_entries(m, 0, e, kSourceEntriesMax), 3);
    EXPECT_EQ(e[1].taken, 1);
    ASSERT_EQ(launcher_source_entries(m, 1, e, kSourceEntriesMax), 3);
    EXPECT_EQ(e[1].taken, 0);

    // A user-set name wins over the connected pad's name.
    launcher_model_set_source(m, 0, kLauncherSourceGamepad, 41, "Pro Pad", kGuidB);
    // Player number 1 is index 0 in the calls around it. The pad has to be assigned at this
    // moment, since the rename finds it through the player.
    launcher_binds_rename_psx_gamepad(m, 1, "Living Room");
    // With the player off the pad again, the name can only come from what was stored for the GUID.
    launcher_model_set_source(m, 0, kLauncherSourceNone, 0, nullptr, nullptr);
    ASSERT_EQ(launcher_source_entries(m, 0, e, kSourceEntriesMax), 3);
    EXPECT_STREQ(e[1].name, "Living Room");

    // The player's own pad that input.ini does not know, unplugged: listed from the model.
    launcher_controller_set_pads(nullptr, 0);
    // A and B still come from input.ini, and C is gone with the pad list. The player's own pad
    // makes the third entry, and it keeps the id 77 from the model although nothing is plugged in.
    launcher_model_set_source(m, 2, kLauncherSourceGamepad, 77, "Own Pad", "0300000000dd0000");
    ASSERT_EQ(launcher_source_entries(m, 2, e, kSourceEntriesMax), 3);
    EXPECT_STREQ(e[2].name, "Own Pad");
    EXPECT_EQ(e[2].connected, 0);
    EXPECT_EQ(e[2].id, 77);
}

TEST(LauncherSourceList, CardsAndCombosDrawInAFrame) {
    HeadlessUi ui;
    LauncherTheme th;
    launcher_theme_for_platform("psx", &th);
    g_th = &th;
    Bound b;
    const LauncherGamepadInfo pads[] = {pad_row(41, "Pro Pad", kGuidB)};
    launcher_controller_set_pads(pads, 1);
    // ImGui sizes some things from the previous frame's measurements, so the positions are checked
    // after a second frame.
    for (int i = 0; i < 2; i++)
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 800));
            ImGui::Begin("host");
            panel_controller_draw(b.model.get(), &th);
            // Called straight in the host window, so the entries are drawn without having to open
            // the combo.
            draw_source_selectables(b.model.get(), 0);
            ImGui::End();
        });
    ASSERT_NE(window_named("/pc0_"), nullptr);
    ASSERT_NE(window_named("/pc1_"), nullptr);
    // Two players in 900 pixels: two cards of (900 - 16) / 2 side by side.
    const ImGuiWindow* host = window_named("host");
    // Takes the real content width, which is smaller than 900 because of the window padding. With
    // a content width of 884, for example, each card would be (884 - 16) / 2 = 434 wide.
    const float avail = host->ContentRegionRect.GetWidth();
    EXPECT_NEAR(window_named("/pc0_")->Size.x, (avail - 16) / 2, 0.5);
    EXPECT_FLOAT_EQ(window_named("/pc1_")->Pos.y, window_named("/pc0_")->Pos.y);
    g_th = nullptr;
}

// File-level state, because the callbacks are plain function pointers and cannot capture a local.
// A negative value stands for no running match.
int s_seat_slot = 2;
// Returns 1 in both cases, so the absence of a match is reported through active and not through
// the return value.
int fill_launch(void*, MirvekLauncherCNetplayLaunch* out) {
    out->active = s_seat_slot >= 0;
    out->local_slot = s_seat_slot;
    return 1;
}
int member_count(void*) { return 2; }
int member_get(void*, int i, MirvekLauncherCNetplayMember* out) {
    std::snprintf(out->name, sizeof out->name, "%s", i == 0 ? "Ann" : "Bob");
    // Ann has a known slot and Bob has none, so looking up Bob tests the fallback to the position
    // in the list.
    out->slot = i == 0 ? 0 : -1;
    return 1;
}

TEST(LauncherSourceList, NetplaySeatOfTheFirstCard) {
    auto m = psx_model();
    // With no netplay set up, the first card is simply player 1.
    EXPECT_EQ(launcher_cards_netplay_seat(m.get()), 1);
    MirvekLauncherCNetplayCallbacks cb;
    // Leaves every callback that is not set below as a null pointer instead of stack garbage.
    std::memset(&cb, 0, sizeof cb);
    cb.fill_launch = fill_launch;
    cb.member_count = member_count;
    cb.member_get = member_get;
    m->netplay_available = 1;
    m->netplay_callbacks = &cb;
    s_seat_slot = 2;
    // Slots count from 0 and seats from 1, so slot 2 is seat 3.
    EXPECT_EQ(launcher_cards_netplay_seat(m.get()), 3);
    s_seat_slot = -1;  // no running match: the seat comes from the lobby's members
    std::snprintf(m->np_player_name, sizeof m->np_player_name, "Bob");
    EXPECT_EQ(launcher_cards_netplay_seat(m.get()), 2);  // slot unknown: index + 1
    std::snprintf(m->np_player_name, sizeof m->np_player_name, "Zed");
    // "Zed" is not among the lobby's members, so the seat falls back to 1.
    EXPECT_EQ(launcher_cards_netplay_seat(m.get()), 1);
}

/* ---- controller configuration -------------------------------------------------------------- */

TEST(LauncherControllerConfig, TheTableReadsRowByRow) {
    // The expected cells are names and not button numbers, so the test ties each position of the
    // table to the profile's own button list. Row 0, column 1 has to yield the index whose name is
    // "Cross", which is 6.
    const char* const kRows[kConfigBindRows][kConfigBindColumns] = {
        {"Up", "Cross", "L1"},
        {"Down", "Circle", "L2"},
        {"Left", "Square", "R1"},
        {"Right", "Triangle", "R2"},
        {"L-Stick Up", "R-Stick Up", "Start"},
        {"L-Stick Down", "R-Stick Down", "Select"},
        {"L-Stick Left", "R-Stick Left", "L3"},
        {"L-Stick Right", "R-Stick Right", "R3"},
    };
    auto m = psx_model();
    for (int r = 0; r < kConfigBindRows; r++)
        for (int c = 0; c < kConfigBindColumns; c++) {
            const int button = config_bind_button(r, c);
            // Has to be an ASSERT: the next line uses the value as an array index, and -1 would
            // read outside buttons.
            ASSERT_GE(button, 0);
            EXPECT_STREQ(m->profile->buttons[button].name, kRows[r][c]) << r << "," << c;
        }
    // The first row and the first column past the 8 x 3 table give -1 instead of a neighbouring
    // button.
    EXPECT_EQ(config_bind_button(8, 0), -1);
    EXPECT_EQ(config_bind_button(0, 3), -1);
}

TEST(LauncherControllerConfig, KeyboardPlayerHasNoPadActionsAndSaveProfileWritesInputIni) {
    Bound b;
    LauncherModel* m = b.model.get();
    launcher_model_set_source(m, 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
    EXPECT_EQ(config_pad_actions_enabled(m, 0), 0);
    // A keyboard player has no pad to rename, so the request is ignored and no dialog opens.
    config_rename_request(m);
    EXPECT_EQ(config_rename_open(), 0);

    launcher_model_set_source(m, 0, kLauncherSourceGamepad, 9, "Arcade Stick", kGuidA);
    EXPECT_EQ(config_pad_actions_enabled(m, 0), 1);
    // Neither the GUID nor the pad's name contains "35", so these two cannot account for the match
    // in the file further down.
    m->settings.deadzone_pct[0] = 35;
    // Choosing a source and changing a setting write nothing by themselves; the pad reaches
    // input.ini only with the click.
    EXPECT_EQ(b.input_ini().find(kGuidA), std::string::npos);
    // The second argument is the time of the click on the UI clock. The message shows while the
    // time is below 100.0 + 2.5, so 102.49 still shows it and 102.5 does not.
    config_save_profile_click(m, 100.0);
    const std::string ini = b.input_ini();
    EXPECT_NE(ini.find(kGuidA), std::string::npos) << ini;
    EXPECT_NE(ini.find("Arcade Stick"), std::string::npos) << ini;
    EXPECT_NE(ini.find("35"), std::string::npos) << ini;
    // "Input Profile Saved!" for 2.5 seconds of the UI clock.
    EXPECT_EQ(config_profile_saved_showing(100.0), 1);
    EXPECT_EQ(config_profile_saved_showing(102.49), 1);
    EXPECT_EQ(config_profile_saved_showing(102.5), 0);

    // Rename: an empty name keeps the dialog and the name; a name renames and closes.
    config_rename_request(m);
    EXPECT_EQ(config_rename_open(), 1);
    EXPECT_EQ(config_rename_confirm(m, ""), 0);
    EXPECT_EQ(config_rename_open(), 1);
    EXPECT_STREQ(m->player_pad_name[0], "Arcade Stick");
    EXPECT_EQ(config_rename_confirm(m, "Stick"), 1);
    EXPECT_EQ(config_rename_open(), 0);
    EXPECT_STREQ(m->player_pad_name[0], "Stick");
    // The rename also marks the name as chosen by the user. That mark is stored per GUID, and the
    // source list puts such a name before the one the pad reports.
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
}

TEST(LauncherControllerConfig, PromptsAndCellTexts) {
    auto m = psx_model();
    char text[128];
    config_capture_prompt(m.get(), text, sizeof text);
    EXPECT_STREQ(text, "");
    // The capture state is set by hand here, without a real capture, so each prompt can be checked
    // without SDL or a pad.
    m->capturing = 1;
    m->capture_from_pad = 1;
    const struct {
        // Buttons run from 0 to 23, so 30 and -1 lie outside on either side. Their prompt shows
        // "?" instead of reading past the profile's table, and there is no cell to check for them.
        int button, map_all, wait;
        const char* prompt;
        const char* cell;
    } kCases[] = {
        {6, 0, 0, "Map an input to Cross (Esc cancels)", "[ press a button... ]"},
        {0, 1, 0, "Map an input to Up (Esc cancels) \xE2\x80\x94 Map All", "[ press a button... ]"},
        {0, 1, 1, "Release Button (Esc cancels) \xE2\x80\x94 Map All", "[ release button... ]"},
        {30, 0, 0, "Map an input to ? (Esc cancels)", nullptr},
        {-1, 0, 0, "Map an input to ? (Esc cancels)", nullptr},
    };
    for (const auto& c : kCases) {
        m->capture_button = c.button;
        m->map_all = c.map_all;
        m->map_all_wait_release = c.wait;
        config_capture_prompt(m.get(), text, sizeof text);
        EXPECT_STREQ(text, c.prompt) << c.button;
        if (c.cell) {
            config_cell_text(m.get(), c.button, text, sizeof text);
            EXPECT_STREQ(text, c.cell);
            // Any button other than the captured one will do. Its cell must keep showing its own
            // binding while the capture runs.
            const int other = c.button == 0 ? 1 : 0;
            config_cell_text(m.get(), other, text, sizeof text);
            // Player number 1 here is the same player as index 0 in the model.
            const char* label = launcher_binds_label(1, other, kLauncherBindLabelPad);
            EXPECT_STREQ(text, label[0] ? label : "(unbound)");
        }
    }
    // A host shortcut's capture is not a capture of the table.
    m->map_all = m->map_all_wait_release = 0;
    // capturing is still 1 from the cases above, and without Map All those cases did show a
    // prompt. So it is assist_capturing that silences it.
    m->assist_capturing = 1;
    config_capture_prompt(m.get(), text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST(LauncherControllerConfig, ViewDrawsItsSectionsInAFrame) {
    HeadlessUi ui;
    LauncherTheme th;
    launcher_theme_for_platform("psx", &th);
    g_th = &th;
    // The shortcuts have to be offered, since the test looks for the section with their bindings.
    Bound b(true);
    LauncherModel* m = b.model.get();
    const auto draw = [&] {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 850));
            ImGui::Begin("host");
            panel_controller_config_draw(m, &th);
            ImGui::End();
        });
    };
    launcher_model_set_source(m, 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
    draw();
    EXPECT_NE(window_named("/cfg_src_"), nullptr);
    EXPECT_NE(window_named("/cfg_binds_"), nullptr);
    EXPECT_NE(window_named("/cfg_assist_binds_"), nullptr);
    launcher_model_set_source(m, 0, kLauncherSourceGamepad, 9, "Gamepad", kGuidA);
    // Removes the name set just above, so the view has to find one. This test's input.ini does not
    // know the pad, which leaves the last eight digits of the GUID. The expected text is written
    // as two literals because a hex escape would otherwise swallow the digits after it.
    m->player_pad_name[0][0] = 0;
    draw();
    // An unnamed pad gets its name from input.ini or its GUID before the view draws.
    EXPECT_STREQ(m->player_pad_name[0], "Controller \xE2\x80\xA6" "01000000");
    g_th = nullptr;
}

// However narrow the window, every binding cell stays inside the panel: the groups that do not
// fit side by side go below, each group whole.
TEST(LauncherControllerConfig, TheBindingGridWrapsInANarrowWindowRatherThanCutting) {
    HeadlessUi ui;
    LauncherTheme th;
    launcher_theme_for_platform("psx", &th);
    g_th = &th;
    Bound b;
    LauncherModel* m = b.model.get();
    launcher_model_set_source(m, 0, kLauncherSourceGamepad, 9, "Gamepad", kGuidA);
    // Each group takes two table columns, so 3, 2 and 1 groups across mean 6, 4 and 2 columns.
    const struct {
        float width;
        int groups_across;
    } cases[] = {{1100, 3}, {900, 2}, {760, 2}, {520, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The same windows are reused for every width, so the second frame lets sizes left from
        // the previous case settle before the columns are measured.
        for (int frame = 0; frame < 2; frame++)
            ui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(c.width - 48, 850));  // the body inside the window's padding
                ImGui::Begin("host");
                panel_controller_config_draw(m, &th);
                ImGui::End();
            });
        ImGuiWindow* binds = window_named("/cfg_binds_");
        ASSERT_NE(binds, nullptr);
        // The table's id is a hash that depends on the window it was created in, so it has to be
        // asked of the child window and not of the host.
        const ImGuiTable* table = ImGui::TableFindByID(binds->GetID("psx_pad_binds"));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->ColumnsCount, 2 * c.groups_across);
        // Looks at the right edge of each column against the visible area, with one pixel of
        // tolerance for rounding.
        for (int i = 0; i < table->ColumnsCount; i++)
            EXPECT_LE(table->Columns[i].MaxX, binds->InnerClipRect.Max.x + 1) << "column " << i << " is cut";
    }
    g_th = nullptr;
}

TEST(LauncherControllerConfig, GyroOutputAndPad) {
    // The output is -128 x rate x sensitivity, limited to 1536 either way. A rate of 2 at
    // sensitivity 4 gives -1024, and -0.5 at 0.25 gives 16. A rate of 20 would give -2560 and is
    // held at -1536.
    const struct {
        float rate, sensitivity, out;
    } kCases[] = {{20, 1, -1536}, {-20, 1, 1536}, {1, 1, -128}, {0, 2, 0}, {2, 4, -1024}, {-0.5f, 0.25f, 16}};
    for (const auto& c : kCases) EXPECT_FLOAT_EQ(config_gyro_output(c.rate, c.sensitivity), c.out) << c.rate;

    Bound b;
    LauncherModel* m = b.model.get();
    LauncherGamepadInfo pads[] = {pad_row(5, "Other", kGuidC), pad_row(6, "Motion Pad", kGuidA)};
    pads[1].motion_valid = 1;
    launcher_controller_set_pads(pads, 2);
    EXPECT_EQ(config_gyro_pad(m), nullptr);  // player 1 on the keyboard
    // The id 0 matches neither row (5 and 6), so only the GUID can lead to the second pad.
    launcher_model_set_source(m, 0, kLauncherSourceGamepad, 0, "Motion Pad", kGuidA);
    EXPECT_EQ(config_gyro_pad(m), &pads[1]);  // by GUID
    // This row has motion_valid at 0 and is returned all the same: the function picks the player's
    // pad and does not judge whether it can deliver motion.
    launcher_model_set_source(m, 0, kLauncherSourceGamepad, 5, "Other", "");
    EXPECT_EQ(config_gyro_pad(m), &pads[0]);  // by instance id
}

TEST(LauncherControllerConfig, MouseAndMotionSectionsFollowTheOffersAndThePlayer) {
    HeadlessUi ui;
    LauncherTheme th;
    launcher_theme_for_platform("psx", &th);
    g_th = &th;
    // In these cases the mouse section follows the source and appears for keyboard players only,
    // while the motion section follows the player and appears for player 1 with either source.
    const struct {
        int player, source;
        bool mouse, motion;
    } kCases[] = {{0, kLauncherSourceKeyboard, true, true},
                  {0, kLauncherSourceGamepad, false, true},
                  {1, kLauncherSourceKeyboard, true, false}};
    for (const auto& c : kCases) {
        Bound b;
        LauncherModel* m = b.model.get();
        // Set on the model's own info after it was initialised, so the view reads the offers from
        // there when it draws.
        m->info.offers_mouse = 1;
        m->info.offers_gyro = 1;
        m->selected_player = c.player;
        launcher_model_set_source(m, c.player, c.source, 0, "Pad", c.source == kLauncherSourceGamepad ? kGuidA : nullptr);
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 850));
            ImGui::Begin("host");
            panel_controller_config_draw(m, &th);
            ImGui::End();
        });
        // Windows of earlier frames stay listed: look only at those drawn in this one.
        const auto drawn = [](const char* name) {
            ImGuiWindow* w = window_named(name);
            // The second case depends on this check: the mouse window drawn by the first case is
            // still in the list, but it is not active.
            return w && w->Active;
        };
        EXPECT_EQ(drawn("/cfg_mouse_"), c.mouse) << c.player << c.source;
        EXPECT_EQ(drawn("/cfg_motion_"), c.motion) << c.player << c.source;
    }
    g_th = nullptr;
}

/* ---- map-all and the capture router with a virtual gamepad ------------------------------------ */

SDL_Event button_event(int32_t which, int button, bool down) {
    SDL_Event e;
    // SDL_Event is a union, so it is cleared as a whole; fields that are not set below then read
    // as zero. The events are handed straight to the router and never pass through SDL's queue, so
    // a test must move the virtual pad as well.
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = which;
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}
SDL_Event axis_event(int32_t which, int axis, int value) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = uint8_t(axis);
    // The cast keeps the value only within -32768 to 32767. The tests stay within 30000 either
    // way.
    e.caxis.value = int16_t(value);
    return e;
}

class LauncherMapAll : public testing::Test {
protected:
    // Runs after the test's own pads and model are gone but before sdl_ is destroyed, so the
    // launcher's input is shut down while the fixture still holds SDL.
    void TearDown() override { launcher_input_shutdown(); }
    ScopedSdl sdl_{false};
};

TEST_F(LauncherMapAll, PromptsFollowTheTableOrderWithAReleaseBetween) {
    ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
    // The model reads instance id 0 as "no pad": a first pad takes that id.
    VirtualGamepad first("First Pad", 0x1111);
    VirtualGamepad pad("Map Pad", 0x2468);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    ASSERT_NE(pad.instance_id(), 0);
    LauncherGamepadInfo rows[kLauncherPadSlots];
    // Both pads must be found by the poll before a capture can work with them, hence the expected
    // count of 2.
    ASSERT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 2);
    const int32_t id = pad.instance_id();
    Bound b;
    LauncherModel* m = b.model.get();
    launcher_model_set_source(m, 0, kLauncherSourceGamepad, id, "Map Pad", pad.guid().c_str());
    // Takes the same path as the run loop's events, so the routing is tested along with the
    // capture.
    const auto send = [&](const SDL_Event& e) { launcher_route_event(nullptr, m, &e); };
    const auto prompt = [&] {
        char text[128];
        config_capture_prompt(m, text, sizeof text);
        return std::string(text);
    };
    const std::string tail = " \xE2\x80\x94 Map All";

    // The left stick is held when Map All starts: first the release prompt.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    config_map_all_click(m);
    ASSERT_EQ(m->map_all, 1);
    EXPECT_EQ(prompt(), "Release Button (Esc cancels)" + tail);
    // The pad goes back to rest first and the event follows. Whatever the router reads from the
    // pad while it handles the event is then already the released state.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    send(axis_event(id, SDL_CONTROLLER_AXIS_LEFTX, 0));

    // Then one input per button in the table's column order, each followed by its release.
    int face = 0;  // SDL buttons 0..10 for the rows that take a plain button
    std::vector<std::string> seen;
    for (int step = 0; step < kLauncherMapAllSteps; step++) {
        const int button = kPsxGamepadBindOrder[step];
        ASSERT_EQ(m->capture_button, button) << step;
        seen.push_back(prompt());
        EXPECT_EQ(seen.back(), std::string("Map an input to ") + m->profile->buttons[button].name +
                                   " (Esc cancels)" + tail);
        if (button <= 3) {
            // The first four buttons are Up, Down, Left and Right, in the same order as SDL's
            // D-pad constants, so button 2 becomes D-pad left. This b hides the Bound of the same
            // name inside the block.
            const int b = SDL_CONTROLLER_BUTTON_DPAD_UP + button;
            pad.button(b, true);
            send(button_event(id, b, true));
            pad.button(b, false);
            // The pad is already at rest here, but the prompt changes only once the release event
            // arrives. The last step is left out because the capture has ended by then and there
            // is nothing more to release.
            if (step + 1 < kLauncherMapAllSteps) {
                EXPECT_EQ(prompt(), "Release Button (Esc cancels)" + tail);
            }
            send(button_event(id, b, false));
        } else if (button >= 16) {
            // Buttons 16 to 23 are the stick directions, two per axis, with the even one negative.
            // Button 19 gives axis 1 and +30000, which is the left stick pushed down.
            const int axis = (button - 16) / 2;
            const int value = button % 2 ? 30000 : -30000;
            pad.axis(axis, int16_t(value));
            send(axis_event(id, axis, value));
            pad.axis(axis, 0);
            send(axis_event(id, axis, 0));
        } else if (face <= 10) {
            // Twelve buttons (4 to 15) are neither D-pad nor stick. They are given SDL buttons 0
            // to 10 in turn, so every step gets an input of its own; which SDL button lands on
            // which PS1 button does not matter here.
            pad.button(face, true);
            send(button_event(id, face, true));
            pad.button(face, false);
            send(button_event(id, face, false));
            face++;
        } else {
            // The eleven plain buttons are used up, so the twelfth of these steps takes the right
            // trigger. That also puts a trigger through the capture.
            pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
            send(axis_event(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000));
            pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
            send(axis_event(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0));
        }
    }
    EXPECT_EQ(seen.size(), 24u);
    // After the 24th the capture has ended and every cell shows a binding.
    EXPECT_EQ(m->capturing, 0);
    EXPECT_EQ(m->map_all, 0);
    EXPECT_EQ(prompt(), "");
    for (int button = 0; button < 24; button++) {
        char text[48];
        config_cell_text(m, button, text, sizeof text);
        EXPECT_STRNE(text, "(unbound)") << button;
    }

    // A cell clicked while a button is held waits for the release too, and ends map-all.
    config_map_all_click(m);
    // Only the pad's state changes and no event is sent, so the click below has to notice the held
    // button by reading the pad.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    // Button 6 is Cross. Clicking a single cell replaces the running Map All instead of joining
    // it.
    config_cell_click(m, 6);
    EXPECT_EQ(m->map_all, 0);
    EXPECT_EQ(prompt(), "Release Button (Esc cancels)");
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    send(button_event(id, SDL_CONTROLLER_BUTTON_A, false));
    EXPECT_EQ(prompt(), "Map an input to Cross (Esc cancels)");
}

TEST_F(LauncherMapAll, ShortcutCaptureTakesChordsAndRefusesBackAlone) {
    ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
    // The test assigns this pad to no player; the shortcut capture accepts its events all the
    // same.
    VirtualGamepad pad("Chord Pad", 0x1357);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    LauncherGamepadInfo rows[kLauncherPadSlots];
    ASSERT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 1);
    const int32_t id = pad.instance_id();
    const struct {
        const char* what;
        std::vector<int> held;  // buttons already down when the event arrives
        SDL_Event event;
        // A single button is stored as its number plus 1, so Y (3) becomes 4 and 0 stays free for
        // "no binding". An axis is 100 + 2 x axis, plus 1 for the positive direction: axis 3
        // pushed negative is 106, the left trigger is 109. A chord is 1000 plus one bit per held
        // button: Back (4) and the left shoulder (9) give 1000 + 16 + 512 = 1528.
        int32_t code;  // -1: refused, the capture keeps waiting
    } kCases[] = {
        {"a single button", {}, button_event(id, SDL_CONTROLLER_BUTTON_Y, true), SDL_CONTROLLER_BUTTON_Y + 1},
        {"Back alone is refused", {}, button_event(id, SDL_CONTROLLER_BUTTON_BACK, true), -1},
        {"Back with a shoulder is a chord",
         {SDL_CONTROLLER_BUTTON_BACK},
         button_event(id, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true),
         1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER)},
        {"three buttons", {0, 1}, button_event(id, 2, true), 1000 + 7},
        {"a stick past the threshold", {}, axis_event(id, SDL_CONTROLLER_AXIS_RIGHTY, -25000), 100 + 2 * 3},
        {"a trigger", {}, axis_event(id, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 25000), 100 + 2 * 4 + 1},
        {"a small movement is refused", {}, axis_event(id, SDL_CONTROLLER_AXIS_LEFTX, 12000), -1},
        {"a button release is refused", {}, button_event(id, SDL_CONTROLLER_BUTTON_A, false), -1},
    };
    for (const auto& c : kCases) {
        // A new model for each case, because a refused input leaves its capture running.
        Bound b(true);
        LauncherModel* m = b.model.get();
        // Starts from 0, so a refused case can show that the stored value was not touched.
        m->settings.shortcut_pads[1] = 0;
        // The first 1 is the shortcut's index, the same one that is read from shortcut_pads below.
        launcher_model_begin_assist_capture(m, 1, 1);
        ASSERT_EQ(m->assist_capturing, 1) << c.what;
        for (int held : c.held) pad.button(held, true);
        // Puts the event's own button down on the pad as well, so a chord read from the pad's
        // state includes it. For the other events this only releases button 0, which changes
        // nothing because none of those cases holds a button.
        pad.button(c.event.type == SDL_CONTROLLERBUTTONDOWN ? c.event.cbutton.button : 0,
                   c.event.type == SDL_CONTROLLERBUTTONDOWN);
        launcher_route_event(nullptr, m, &c.event);
        // Without this, buttons held in one case would still be down in the next and turn its
        // single button into a chord.
        pad.release_all();
        if (c.code < 0) {
            // A refused input does not end the capture: it keeps waiting for one that it can
            // store.
            EXPECT_EQ(m->capturing, 1) << c.what;
            EXPECT_EQ(m->settings.shortcut_pads[1], 0) << c.what;
        } else {
            EXPECT_EQ(m->capturing, 0) << c.what;
            EXPECT_EQ(m->settings.shortcut_pads[1], c.code) << c.what;
        }
    }
}

}  // namespace

// The other consoles' accessory panels (transfer pak tiles and dialog, solar sensor) and the Assist
// Tools view, drawn in a headless ImGui frame for a game that declares them, with the model
// operations behind them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_console_options.h"
#include "launcher/launcher_assist_tools.h"
#include "launcher/launcher_console_panels.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// The game side's cartridge inspection: "red.gb" is a known cartridge of kind 1 whose save holds a
// trainer; anything else is read but not identified.
int inspect(const char* rom, const char* save, void* out) {
    auto* s = static_cast<LauncherTpakSummary*>(out);
    if (std::strstr(rom, "red.gb")) {
        s->identified = 1;
        s->kind = 1;
        std::snprintf(s->title, sizeof s->title, "POCKET RED");
        if (save && std::strstr(save, "full")) {
            std::snprintf(s->trainer_name, sizeof s->trainer_name, "ASH");
            std::snprintf(s->trainer_id, sizeof s->trainer_id, "12345");
        } else if (save) {
            std::snprintf(s->trainer_name, sizeof s->trainer_name, "ASH");
        }
    }
    return 1;
}

const char* const kShortcutLabels[] = {"Rewind", "Save states", "Turbo"};

struct Console {
    MirvekLauncherCGameInfo info{};
    MirvekLauncherCSettings defaults{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    explicit Console(int ports, bool assist = false) {
        info.title = "Cartridge Stadium";
        info.platform_name = "N64";
        info.platform_id = "n64";
        info.tpak_ports = ports;
        info.tpak_inspect = inspect;
        info.offers_solar = 1;
        if (assist) {
            info.offers_assist_tools = 1;
            info.offers_shortcuts = 1;
            info.shortcut_labels = kShortcutLabels;
            info.shortcut_count = 3;
            info.fast_forward_min = 0;
            info.fast_forward_max = 8;
            defaults.shortcut_keys[0] = SDL_SCANCODE_F5;
            defaults.shortcut_pads[1] = 1000 + (1 << 4) + (1 << 6);
            info.defaults = &defaults;
        }
        launcher_model_init(model.get(), nullptr, &info, nullptr);
    }
    LauncherModel* m() { return model.get(); }
};

class ConsolePanels : public testing::Test {
protected:
    void SetUp() override {
        launcher_theme_for_platform("n64", &theme_);
        g_th = &theme_;
        g_tpak_open_req = -1;
    }
    void TearDown() override {
        g_th = nullptr;
        g_tpak_open_req = -1;
    }
    // One frame of a page window; the text ImGui drew, one line per row of widgets.
    template <typename F>
    std::string frame(F draw, float width = 1000) {
        ui_.begin();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 4000));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        draw();
        const std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ui_.end();
        return text;
    }
    HeadlessUi ui_;
    LauncherTheme theme_{};
};

ImGuiWindow* window_named(const char* fragment) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, fragment) && w->Active) return w;
    return nullptr;
}

bool has(const std::string& text, const char* want) { return text.find(want) != std::string::npos; }

TEST_F(ConsolePanels, TileWidthsShareTheLine) {
    const struct {
        float avail;
        int ports;
        float want;
    } cases[] = {{1000, 4, 244}, {1000, 1, 1000}, {500, 2, 246}, {0, 3, -16.0f / 3}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(tpak_tile_width(c.avail, c.ports, 8), c.want) << c.ports;

    // Drawn: four tiles, each (available width - 3 x space_s) / 4 wide, side by side.
    Console four(4);
    float avail = 0;
    ImGuiWindow* tiles[4] = {};
    std::string text;
    for (int pass = 0; pass < 2; pass++)  // the growing children measure themselves on the first
        text = frame([&] {
            avail = ImGui::GetContentRegionAvail().x;
            panel_tpak_draw(four.m(), &theme_);
            for (int i = 0; i < 4; i++) {
                char id[8];
                std::snprintf(id, sizeof id, "tpc%d", i);
                tiles[i] = window_named(id);
            }
            const float w = (avail - 3 * theme_.sizes[kThSpaceS]) / 4;
            for (int i = 0; i < 4; i++) {
                ASSERT_NE(tiles[i], nullptr) << i;
                EXPECT_FLOAT_EQ(tiles[i]->Size.x, w) << i;
                if (i) {
                    EXPECT_FLOAT_EQ(tiles[i]->Pos.x, tiles[i - 1]->Pos.x + w + theme_.sizes[kThSpaceS]) << i;
                }
            }
        });
    for (const char* want : {"Empty", "Insert..."}) EXPECT_TRUE(has(text, want)) << want;
    EXPECT_FALSE(has(text, "Configure"));
    // The PS1 game declares no port: nothing is drawn.
    auto ps1 = psx_model();
    EXPECT_EQ(frame([&] { panel_tpak_draw(ps1.get(), &theme_); }).find("Insert"), std::string::npos);
    EXPECT_FALSE(launcher_panel_available(launcher_panel_find("tpak"), ps1.get()));
    EXPECT_FALSE(launcher_panel_available(launcher_panel_find("solar"), ps1.get()));
}

TEST_F(ConsolePanels, UnidentifiedRomShowsThePlainCartAndItsFileName) {
    Console c(2);
    LauncherModel* m = c.m();
    launcher_model_set_tpak_rom(m, 1, "/carts/homebrew/mystery.gbc");
    EXPECT_EQ(m->settings.tpak_state[1], 1);
    EXPECT_TRUE(m->tpak_inspected[1]);
    EXPECT_EQ(tpak_cart_picture(m, 1), 0);
    EXPECT_STREQ(tpak_cart_caption(m, 1), "mystery.gbc");
    char line[96];
    tpak_save_line(m, 1, line, sizeof line);
    EXPECT_STREQ(line, "No save data");

    launcher_model_set_tpak_rom(m, 0, "/carts/red.gb");
    EXPECT_EQ(tpak_cart_picture(m, 0), 1);
    EXPECT_STREQ(tpak_cart_caption(m, 0), "POCKET RED");
    launcher_model_set_tpak_save(m, 0, "/saves/red.sav");
    tpak_save_line(m, 0, line, sizeof line);
    EXPECT_STREQ(line, "Trainer ASH");
    launcher_model_set_tpak_save(m, 0, "/saves/full.sav");
    tpak_save_line(m, 0, line, sizeof line);
    EXPECT_STREQ(line, "Trainer ASH  \xC2\xB7  ID 12345");

    const std::string tiles = frame([&] { draw_tpak_panel(m, theme_); });
    for (const char* want : {"POCKET RED", "mystery.gbc", "Configure"}) EXPECT_TRUE(has(tiles, want)) << want;

    // A request opens the dialog for its port (for one frame only); the dialog shows the file name
    // and "No save data" for the unidentified port. A popup ends the log, so its body is read alone.
    g_tpak_open_req = 1;
    bool open = false;
    frame([&] {
        draw_tpak_modal(m, theme_);
        open = ImGui::IsPopupOpen("Transfer Pak");
    });
    EXPECT_TRUE(open);
    EXPECT_EQ(g_tpak_open_req, -1);
    EXPECT_EQ(g_tpak_modal_slot, 1);
    std::string dialog = frame([&] { draw_tpak_dialog_body(m, theme_, 1); });
    for (const char* want : {"TRANSFER PAK  \xC2\xB7  PORT 2", "mystery.gbc", "No save data", "Change cartridge...",
                             "Remove cartridge", "Battery save", "Default (runtime chooses)", "Browse save...",
                             "Use default"})
        EXPECT_TRUE(has(dialog, want)) << want << "\n" << dialog;
    dialog = frame([&] { draw_tpak_dialog_body(m, theme_, 0); });
    EXPECT_TRUE(has(dialog, "full.sav")) << dialog;

    // Removing the cartridge empties the port; a port past the declared ones changes nothing.
    launcher_model_clear_tpak(m, 1);
    EXPECT_STREQ(m->settings.tpak_rom_path[1], "");
    EXPECT_EQ(m->settings.tpak_state[1], 0);
    EXPECT_FALSE(m->tpak_inspected[1]);
    dialog = frame([&] { draw_tpak_dialog_body(m, theme_, 1); });
    EXPECT_TRUE(has(dialog, "No cartridge inserted")) << dialog;
    EXPECT_TRUE(has(dialog, "Insert cartridge...")) << dialog;
    launcher_model_set_tpak_rom(m, 2, "/carts/red.gb");
    EXPECT_STREQ(m->settings.tpak_rom_path[2], "");
    // A dialog for a port outside the declared ones closes at once.
    g_tpak_open_req = 3;
    for (int pass = 0; pass < 2; pass++)
        frame([&] {
            draw_tpak_modal(m, theme_);
            open = ImGui::IsPopupOpen("Transfer Pak");
        });
    EXPECT_FALSE(open);
}

// The cartridge save row: the password row first when the game keeps one (its label, the
// password or "(Not set)", Edit opening a field with Save and Cancel), then the save file's name or
// "no save yet" with Import and Clear; in the save panel under "SAVES" and in the game panel.
TEST_F(ConsolePanels, SaveRowShowsThePasswordAndTheSaveFile) {
    TempDir dir;
    const std::string save = dir.write_file("game.srm", {1, 2, 3}).string();
    const std::string password = dir.write_file("password.txt", {'1', '2', '3', '4', '\n'}).string();
    Console c(0);
    c.info.save_path = save.c_str();
    c.info.password_text_path = password.c_str();
    c.info.password_label = "Code";
    launcher_model_init(c.m(), nullptr, &c.info, nullptr);
    std::string text = frame([&] { draw_save_row(c.m(), theme_); });
    for (const char* want : {"Code", "1234", "Edit", "Save", "game.srm", "Import", "Clear"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    EXPECT_FALSE(has(text, "no save yet"));

    // Edit opens the field with the password in it; Cancel closes it.
    ImGuiIO& io = ImGui::GetIO();
    auto click_button = [&](const char* id) {
        ImGuiWindow* page = ImGui::FindWindowByName("page");
        const ImGuiID want = ImHashStr(id, 0, ImHashStr("save_row", 0, page->ID));
        for (float y = 0; y < 200; y += 3)
            for (float x = 0; x < 1000; x += 20) {
                io.MousePos = ImVec2(x, y);
                frame([&] { draw_save_row(c.m(), theme_); });
                if (GImGui->HoveredId != want) continue;
                for (bool down : {true, false}) {
                    io.MouseDown[0] = down;
                    frame([&] { draw_save_row(c.m(), theme_); });
                }
                return true;
            }
        return false;
    };
    ASSERT_TRUE(click_button("Edit##pw"));
    text = frame([&] { draw_save_row(c.m(), theme_); });
    EXPECT_TRUE(has(text, "Cancel")) << text;
    EXPECT_FALSE(has(text, "Edit")) << text;
    ASSERT_TRUE(click_button("Cancel##pw"));
    text = frame([&] { draw_save_row(c.m(), theme_); });
    EXPECT_TRUE(has(text, "Edit")) << text;

    // No password kept and no save yet; the Clear of a missing save does nothing.
    c.info.password_text_path = nullptr;
    const std::string missing = (dir.path() / "none.srm").string();
    c.info.save_path = missing.c_str();
    launcher_model_init(c.m(), nullptr, &c.info, nullptr);
    text = frame([&] { draw_save_row(c.m(), theme_); });
    EXPECT_TRUE(has(text, "no save yet")) << text;
    EXPECT_FALSE(has(text, "Code"));
    // An empty password file reads "(Not set)".
    const std::string empty = dir.write_file("empty.txt", {}).string();
    c.info.password_text_path = empty.c_str();
    launcher_model_init(c.m(), nullptr, &c.info, nullptr);
    text = frame([&] { draw_save_row(c.m(), theme_); });
    EXPECT_TRUE(has(text, "(Not set)")) << text;

    // A long file name is cut from the right with an ellipsis to fit.
    frame([&] {
        char out[64];
        save_row_file_text("a-very-long-save-file-name.srm", ImGui::CalcTextSize("a-very-long").x + 1, out, sizeof out);
        EXPECT_EQ(std::string(out).rfind("\u2026"), std::strlen(out) - 3) << out;
        EXPECT_LE(ImGui::CalcTextSize(out).x, ImGui::CalcTextSize("a-very-long").x + 1) << out;
        save_row_file_text("short.srm", 500, out, sizeof out);
        EXPECT_STREQ(out, "short.srm");
    });

    // The save panel and the game panel of a cartridge console carry the row.
    c.info.save_path = save.c_str();
    launcher_model_init(c.m(), nullptr, &c.info, nullptr);
    ASSERT_EQ(c.m()->profile->save_kind, 1);
    text = frame([&] { panel_save_draw(c.m(), &theme_); });
    EXPECT_TRUE(has(text, "game.srm")) << text;
    text = frame([&] { draw_game_panel(c.m(), &theme_, false); });
    EXPECT_TRUE(has(text, "game.srm")) << text;
    EXPECT_TRUE(has(text, "(Not set)")) << text;
}

TEST_F(ConsolePanels, SolarPanelFollowsTheSource) {
    Console c(0);
    LauncherModel* m = c.m();
    std::string text = frame([&] { panel_solar_draw(m, &theme_); });
    for (const char* want : {"Light source", "Live \xE2\x9C\x93", "Fixed", "Postal code",
                             "(not set \xE2\x80\x94 sensor stays dark)", "Country", "us", "Full sun", "900 W/m\xC2\xB2"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    EXPECT_FALSE(has(text, "Fixed \xE2\x9C\x93"));
    EXPECT_FALSE(has(text, "Level"));

    launcher_model_set_solar_source(m, 1);
    launcher_model_set_solar_manual_step(m, 11);
    EXPECT_EQ(m->settings.solar_manual_step, 8);
    text = frame([&] { panel_solar_draw(m, &theme_); });
    for (const char* want : {"Fixed \xE2\x9C\x93", "Level", "8 / 8"}) EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    EXPECT_FALSE(has(text, "Postal code"));

    launcher_model_set_solar_source(m, 0);
    launcher_model_set_solar_zip(m, "  \t90210 \t");
    launcher_model_set_solar_country(m, " ca-long-code ");
    launcher_model_set_solar_full_sun(m, 5000);
    EXPECT_STREQ(m->settings.solar_zip, "90210");
    EXPECT_STREQ(m->settings.solar_country, "ca-long");
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    text = frame([&] { panel_solar_draw(m, &theme_); });
    for (const char* want : {"90210", "ca-long", "1200 W/m\xC2\xB2"}) EXPECT_TRUE(has(text, want)) << want << "\n" << text;

    // Without the offer every setter leaves the settings alone.
    auto ps1 = psx_model();
    launcher_model_set_solar_zip(ps1.get(), "12345");
    launcher_model_set_solar_source(ps1.get(), 1);
    EXPECT_STREQ(ps1->settings.solar_zip, "");
    EXPECT_EQ(ps1->settings.solar_source, 0);
}

// A click at (x, y): one frame pressed, one released.
template <typename F>
void click(F frame, float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
}

TEST_F(ConsolePanels, EnterInThePostalCodeFieldStoresIt) {
    Console c(0);
    LauncherModel* m = c.m();
    std::string text;
    const auto draw = [&] { text = frame([&] { panel_solar_draw(m, &theme_); }); };
    draw();
    // "Edit" ends at the panel's right edge: find its row by clicking down the right column.
    const float edit_x = 1000 - 8 - 8 - 39;
    float row_y = -1;
    for (float y = 4; y < 200 && row_y < 0; y += 4) {
        click(draw, edit_x, y);
        launcher_model_set_solar_source(m, 0);  // the scan may pass over "Fixed"
        draw();
        if (has(text, "[ Save ]")) row_y = y;
    }
    ASSERT_GE(row_y, 0) << text;
    // Focus the field, type, and press Enter without touching "Save".
    ImGuiIO& io = ImGui::GetIO();
    click(draw, 400, row_y);
    io.AddInputCharactersUTF8("90210");
    draw();
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeysDown[257] = true;
    draw();
    io.KeysDown[257] = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    draw();
    EXPECT_STREQ(m->settings.solar_zip, "90210");
    EXPECT_FALSE(has(text, "[ Save ]")) << text;
    EXPECT_TRUE(has(text, "Postal code 90210")) << text;
}

/* ---- Assist Tools ------------------------------------------------------------------------------ */

TEST_F(ConsolePanels, AssistDefaultDisclosureAndSpeedBlock) {
    Console c(0, true);
    LauncherModel* m = c.m();
    std::string text = frame([&] { draw_assist_tools(m, theme_); });
    for (const char* want : {"Enable Assist Tools / Cheats",
                             "This optional host mode enables game-specific convenience features.",
                             "FAST-FORWARD SPEED", "Target emulation speed while Fast-forward is held or latched.",
                             "ASSIST CONTROLS", "Global controls; they only operate while Assist Tools is enabled.",
                             "Action", "Keyboard", "Controller", "Rewind", "Reset Assist Controls"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
    int lo = 0, hi = 0;
    assist_speed_range(m, &lo, &hi);
    EXPECT_EQ(lo, 2);  // the game gives 0
    EXPECT_EQ(hi, 8);

    // The game's own disclosure; equal bounds hide the speed block.
    Console own(0, true);
    own.info.assist_description = "Cheats on: the title screen says so.";
    own.info.fast_forward_min = 4;
    own.info.fast_forward_max = 3;  // raised to the minimum
    launcher_model_init(own.m(), nullptr, &own.info, nullptr);
    text = frame([&] { draw_assist_tools(own.m(), theme_); });
    EXPECT_TRUE(has(text, "Cheats on: the title screen says so.")) << text;
    EXPECT_FALSE(has(text, "This optional host mode"));
    EXPECT_FALSE(has(text, "FAST-FORWARD SPEED")) << text;
    EXPECT_STREQ(assist_disclosure(nullptr), assist_disclosure(m));

    // Shortcuts offered with a count of 0: no table after the spacer. Host shortcuts without
    // Assist Tools: the other wording.
    Console none(0, true);
    none.info.shortcut_count = 0;
    launcher_model_init(none.m(), nullptr, &none.info, nullptr);
    text = frame([&] { draw_assist_tools(none.m(), theme_); });
    EXPECT_FALSE(has(text, "ASSIST CONTROLS")) << text;
    EXPECT_FALSE(has(text, "Reset")) << text;
    Console host(0, true);
    host.info.offers_assist_tools = 0;
    launcher_model_init(host.m(), nullptr, &host.info, nullptr);
    text = frame([&] { draw_assist_tools(host.m(), theme_); });
    for (const char* want : {"HOST SHORTCUTS", "Press a controller button or chord.", "Reset Host Shortcuts"})
        EXPECT_TRUE(has(text, want)) << want << "\n" << text;
}

TEST_F(ConsolePanels, AssistBindingsShowUnboundChordsAndCaptures) {
    Console c(0, true);
    LauncherModel* m = c.m();
    const struct {
        int32_t code;
        const char* want;
    } keys[] = {{0, "(unbound)"}, {-4, "(unbound)"}, {SDL_NUM_SCANCODES + 3, "(unbound)"}, {SDL_SCANCODE_F5, "F5"},
                {SDL_SCANCODE_A, "A"}};
    for (const auto& k : keys) {
        char out[64];
        assist_key_label(k.code, out, sizeof out);
        EXPECT_STREQ(out, k.want) << k.code;
    }
    // Every shortcut starts unbound in both columns.
    std::string text = frame([&] { draw_assist_tools(m, theme_); });
    size_t unbound = 0;
    for (size_t at = text.find("(unbound)"); at != std::string::npos; at = text.find("(unbound)", at + 1)) unbound++;
    EXPECT_EQ(unbound, 6u) << text;

    // A pad capture of shortcut 2 shows its prompt and the listening note; a chord stored through
    // the capture reads as its buttons.
    launcher_model_begin_assist_capture(m, 2, 1);
    text = frame([&] { draw_assist_tools(m, theme_); });
    EXPECT_TRUE(has(text, "[ press a button... ]")) << text;
    EXPECT_TRUE(has(text, "Listening... (Esc cancels)")) << text;
    launcher_model_set_captured_pad(m, 1000 + (1 << 0) + (1 << 1));
    launcher_model_cancel_capture(m);
    launcher_model_begin_assist_capture(m, 0, 0);
    text = frame([&] { draw_assist_tools(m, theme_); });
    EXPECT_TRUE(has(text, "[ press a key... ]")) << text;
    launcher_model_set_captured_key(m, SDL_SCANCODE_F7);
    launcher_model_cancel_capture(m);
    text = frame([&] { draw_assist_tools(m, theme_); });
    EXPECT_TRUE(has(text, "a + b")) << text;
    EXPECT_TRUE(has(text, "F7")) << text;
    EXPECT_FALSE(has(text, "Listening")) << text;

    // Reset restores the host's defaults: F5 for the first key, a select + start chord for the
    // second pad.
    launcher_model_reset_assist_bindings(m);
    text = frame([&] { draw_assist_tools(m, theme_); });
    EXPECT_TRUE(has(text, "F5")) << text;
    EXPECT_TRUE(has(text, "select + start")) << text;
    EXPECT_FALSE(has(text, "a + b")) << text;

}

TEST_F(ConsolePanels, PageShellDrawsTheViewAndTheDialog) {
    Console c(2, true);
    LauncherModel* m = c.m();
    launcher_model_set_view(m, 5);
    ASSERT_EQ(m->view, 5);
    g_tpak_open_req = 1;
    ui_.frame([&] {
        draw_ui(m, &theme_, 1100);
        EXPECT_NE(window_named("assist_tools_page"), nullptr);
    });
    EXPECT_EQ(g_tpak_open_req, -1);  // the shell opened the dialog
    EXPECT_EQ(g_tpak_modal_slot, 1);
    launcher_model_set_view(m, 0);
    ui_.frame([&] {
        draw_ui(m, &theme_, 1100);
        EXPECT_EQ(window_named("assist_tools_page"), nullptr);
    });
}

}  // namespace

// The panels' frames: each panel is a bordered card headed by its section label; the settings
// and controls inside the cards are drawn by the pages that own them.
#include "launcher/launcher_panels.h"

#include <imgui.h>

#include "launcher/launcher_audio_panels.h"
#include "launcher/launcher_console_panels.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controller_config.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_input_panels.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_widgets.h"

// A bordered settings card: growing with its content, or fixed without scrolling.
static bool s_card_grows;
// The choice goes into one static flag, so cards cannot nest: a second begin before the first end
// would overwrite the outer card's choice, and that card would then be closed by the wrong call.
static void begin_settings_card(const char* id, bool grows) {
    s_card_grows = grows;
    if (grows)
        begin_growing_child(id, 0, true, 0);
    else
        ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}
// Closes by the stored choice instead of asking again, because controls drawn in between may
// change the model. ImGui wants EndChild after every BeginChild, even when the child is clipped,
// so each begin needs exactly one end.
static void end_settings_card(void) {
    if (s_card_grows)
        end_growing_child();
    else
        ImGui::EndChild();
}

// The height is read from the global at each call, so a new value takes effect at the next draw.
void panel_game_draw(LauncherModel* m, const LauncherTheme* th) { draw_game_panel(m, th, g_game_fill_h); }
void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_controller_cards(m, *th);
}
// Begin and end stand outside the null test, so they stay paired; with a null model or theme the
// card is drawn empty.
void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("identity", true);
    if (m && th) draw_identity_controls(m, *th);
    end_settings_card();
}
void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_save_panel(m, *th);
}
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_tpak_panel(m, *th);
}
// The card can change between growing and fixed from one frame to the next, as the question is put
// to the model at every draw.
void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("disp", display_panel_grows(m));
    if (m && th) draw_display_controls(m, *th);
    end_settings_card();
}
void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("audio", audio_panel_grows(m));
    if (m && th) draw_audio_controls(m, *th);
    end_settings_card();
}
void panel_input_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("input", true);
    if (m && th) draw_input_controls(m, *th);
    end_settings_card();
}
void panel_system_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("system", true);
    if (m && th) draw_system_controls(m, *th);
    end_settings_card();
}
// The heading also stands outside the null test, so it shows even when the controls are left out.
void panel_solar_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("solar", true);
    eyebrow_tracked("SOLAR SENSOR");
    if (m && th) draw_solar_panel(m, *th);
    end_settings_card();
}
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_settings_card("hotkeys", true);
    if (m && th) draw_hotkey_controls(m, *th);
    end_settings_card();
}
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_controller_config_view(m, *th);
}

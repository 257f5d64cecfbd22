// The panels' frames: each panel is a bordered card headed by its section label. The settings
// and controls inside the cards are drawn by the pages that own them as those pages arrive;
// until then a card shows its heading only.
#include "launcher/launcher_panels.h"

#include <imgui.h>

#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controller_config.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_shader_presets.h"
#include "launcher/launcher_widgets.h"

static void panel_card(const char* id, const char* heading) {
    ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
    eyebrow_tracked(heading);
    ImGui::EndChild();
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* th) { draw_game_panel(m, th, g_game_fill_h); }
void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_controller_cards(m, *th);
}
void panel_identity_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_identity", "IDENTITY"); }
void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_save_panel(m, *th);
}
void panel_tpak_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_tpak", "TRANSFER PAK"); }
void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("##panel_video", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
    eyebrow_tracked("VIDEO");
    if (m && th) draw_shader_row(m, *th, 0);
    ImGui::EndChild();
}
void panel_audio_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_audio", "AUDIO"); }
void panel_input_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_input", "INPUT"); }
void panel_system_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_system", "SYSTEM"); }
void panel_solar_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_solar", "SOLAR SENSOR"); }
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme*) { panel_card("##panel_hotkeys", "HOTKEYS"); }
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m && th) draw_controller_config_view(m, *th);
}

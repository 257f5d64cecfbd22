// Small helpers the netplay page, its dialogs and the room share.
#pragma once

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// Text in a theme role's colour.
inline void np_text_in(const LauncherTheme* th, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The game's netplay table, or null when netplay is not available.
inline const MirvekLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay_callbacks : nullptr;
}

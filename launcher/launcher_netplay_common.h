// Small helpers the netplay page, its dialogs and the room share.
#pragma once

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// A theme role's colour.
inline ImVec4 np_colour(const LauncherTheme* th, int role) {
    const float* c = th->colors[role];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Text in a theme role's colour.
inline void np_text_in(const LauncherTheme* th, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, np_colour(th, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The game's netplay table, or null when netplay is not available.
inline const MirvekLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay_callbacks : nullptr;
}

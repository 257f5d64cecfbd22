// GLSL shader presets (see launcher_shader_presets.h).
#include "launcher/launcher_shader_presets.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_settings_editors.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

// Lists the GLSL presets found under assets/shaders and draws the row that picks one.
// draw_shader_row calls refresh_shader_presets before it reads g_shader_presets, so files added
// while the launcher runs turn up without a restart. The stored setting is a plain path: it counts
// as a preset when it equals an entry's path exactly, and as Custom otherwise. Each refresh starts
// by clearing the vector, so no pointer into it may be kept across one.
std::vector<ShaderPresetEntry> g_shader_presets;
// Must agree with the extension test in refresh_shader_presets, and its length with the count of 2
// handed to launcher_pick_file.
const char* const kShaderPatterns[2] = {"*.glsl", "*.glslp"};

namespace {

const char* const kFolder = "assets/shaders";

// One part that starts with '_' or '.' hides the whole path: _wip/crt.glsl is left out, and so is
// crt/.old.glsl.
bool hidden_component(const fs::path& relative) {
    for (const fs::path& part : relative) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
    }
    return false;
}

std::string lowered_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

std::string shader_preset_display_name(const std::string& relative_path) {
    fs::path p(relative_path);
    // Drops only the last extension: scan/soft_v1.2.glsl ends up as "Scan Soft V1.2".
    p.replace_extension();
    std::string name = p.generic_string();
    for (char& c : name)
        if (c == '-' || c == '_' || c == '/') c = ' ';
    bool word_start = true;
    for (char& c : name) {
        if (word_start) c = char(std::toupper(static_cast<unsigned char>(c)));
        word_start = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return name;
}

void refresh_shader_presets(void) {
    g_shader_presets.clear();
    const fs::path folder = fs::path("assets") / "shaders";
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // The list is already cleared here, so a missing or unreadable folder leaves it empty.
    if (st.type() == fs::file_type::none || st.type() == fs::file_type::not_found) return;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code type_ec;
        fs::file_status s = e.symlink_status(type_ec);
        // A link is judged by its target, so a link to a shader file is accepted, while a link to
        // a folder or to nothing fails the regular-file test.
        if (fs::is_symlink(s) || s.type() == fs::file_type::unknown) s = e.status(type_ec);
        if (type_ec || !fs::is_regular_file(s)) continue;
        const std::string ext = lowered_extension(e.path());
        if (ext != ".glsl" && ext != ".glslp") continue;
        std::error_code rel_ec;
        // fs::relative resolves links first. A link to a file outside the folder therefore gives a
        // path starting with "..", which hidden_component rejects.
        const fs::path relative = fs::relative(e.path(), folder, rel_ec);
        if (rel_ec || relative.empty() || hidden_component(relative)) continue;
        g_shader_presets.push_back(ShaderPresetEntry{shader_preset_display_name(relative.generic_string()),
                                                     e.path().generic_string()});
    }
    // Directory order is unspecified, so sorting keeps the list from depending on the file system.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th, float label_column) {
    if (!m || !m->info.offers_shader) return;
    const float space_s = th.sizes[kThSpaceS];
    const float row_x = ImGui::GetCursorPosX();
    const float* dim = th.colors[kThTextDim];
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ImVec4(dim[0], dim[1], dim[2], dim[3]), "Shader");
    if (label_column > 0)
        ImGui::SameLine(row_x + label_column);
    else
        ImGui::SameLine(0, th.sizes[kThSpaceM]);

    refresh_shader_presets();
    const char* stored = m->settings.shader_path;
    const char* preview = stored[0] ? "Custom" : "None";
    for (const ShaderPresetEntry& e : g_shader_presets)
        if (e.path == stored) {
            preview = e.name.c_str();
            break;
        }
    const bool custom = stored[0] && std::string(preview) == "Custom";
    // Leaves room for the three buttons (78, 72 and 64 wide) and their gaps: with 600 available
    // and a gap of 8 the combo gets 362.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * space_s));
    const std::string preview_text = preview;  // the list below may be rebuilt
    if (ImGui::BeginCombo("##shader_preset", preview_text.c_str())) {
        // Invalidates preview, which may point into an entry's name; from here on only custom,
        // worked out earlier, is used.
        refresh_shader_presets();
        if (ImGui::Selectable("None", !stored[0])) launcher_model_clear_shader_path(m);
        for (const ShaderPresetEntry& e : g_shader_presets) {
            // Different files can share a display name (a-b.glsl and a_b.glsl), so the path serves
            // as the ImGui id.
            ImGui::PushID(e.path.c_str());
            if (ImGui::Selectable(e.name.c_str(), e.path == m->settings.shader_path))
                launcher_model_set_shader_path(m, e.path.c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
            ImGui::PopID();
        }
        if (custom) {
            ImGui::BeginDisabled();
            ImGui::Selectable("Custom", true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    } else if (m->settings.shader_path[0] && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", m->settings.shader_path);
    }
    ImGui::SameLine(0, space_s);
    if (ImGui::Button("Browse", ImVec2(78, 30))) {
        char picked[512];
        if (launcher_pick_file("Select GLSL shader", kShaderPatterns, 2, "GLSL shader (.glsl .glslp)", picked,
                               sizeof picked))
            launcher_model_set_shader_path(m, picked);
    }
    ImGui::SameLine(0, space_s);
    if (ImGui::Button("Folder", ImVec2(72, 30))) {
        std::error_code ec;
        fs::create_directories(kFolder, ec);  // errors are ignored: the user sees the folder or not
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0, space_s);
    ImGui::BeginDisabled(!m->settings.shader_path[0]);
    if (ImGui::Button("Clear", ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}

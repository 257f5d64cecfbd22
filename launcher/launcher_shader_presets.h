// GLSL post-processing presets the user drops into assets/shaders: found on every frame the
// display panel's "Shader" row is drawn, named after their file names, and chosen through the
// model. The row exists only when the game offers shader presets (the PS1 game does not).
#pragma once

#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct ShaderPresetEntry {
    std::string name;  // shown in the list
    std::string path;  // with '/' separators, beginning with assets/shaders/
};

extern std::vector<ShaderPresetEntry> g_shader_presets;
extern const char* const kShaderPatterns[2];

// Rebuilds g_shader_presets from assets/shaders (relative to the working directory).
void refresh_shader_presets(void);
// The display name of a path relative to the presets folder: "crt/crt-royale.glslp" -> "Crt Crt Royale".
std::string shader_preset_display_name(const std::string& relative_path);
// The row; label_column > 0 puts the control at that distance from the row start.
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float label_column);

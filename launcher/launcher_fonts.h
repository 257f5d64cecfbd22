// The launcher's fonts: the files beside the executable, merged into one ImGui font.
#pragma once

struct ImFontAtlas;
struct ImFont;

// Finds the four font files beside the executable (assets/fonts/).
void launcher_fonts_resolve(void);
// Clears the atlas and adds the base font at the size (ImGui's built-in one when its file is
// missing), merging the Japanese and symbol fonts that are present. Returns the base font.
ImFont* launcher_fonts_add(ImFontAtlas* atlas, float size);

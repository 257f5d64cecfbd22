// The launcher screens' colours and sizes, chosen by the console the game runs on.
//
// Colour roles: 0 window background; 1..6 panel, frame and border shades (4 an empty card block,
// 6 a block border); 7 accent (also a used card block and hint marks); 8 a darker accent; 9 text
// on the accent; 10 section headings; 11 main text; 12 muted text; 13 success green; 14 warning
// amber; 15 information cyan; 16 drop shadow. Sizes are the same in every theme (the second is
// the spacing between a row's controls, the third a column gap, the eighth the font size).
#pragma once

#include <cstdint>

enum : int32_t { kLauncherThemeColors = 17, kLauncherThemeSizes = 11, kLauncherThemeFamilies = 9 };

struct LauncherTheme {
    float colors[kLauncherThemeColors][4];  // red, green, blue, alpha, 0..1
    float sizes[kLauncherThemeSizes];
    int32_t flag;  // 0 for the PlayStation and handheld-family themes, 1 for the others
};

// The theme a platform id selects ("psx", "gba", "n64", ...); null, empty or unknown: the default.
void launcher_theme_for_platform(const char* platform_id, LauncherTheme* out);
// The family a platform id selects, by the same test: 0 default, 1 PlayStation, 2 GBA, 3 GBC,
// 4 GB, 5 Genesis, 6 NDS, 7 N64, 8 NES. Other drawings that follow the console's colours index by it.
int launcher_theme_family(const char* platform_id);

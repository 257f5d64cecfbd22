// Launcher themes. Each theme is one row of the colours that give it its character; the panel
// shades 1..6 are the default theme's shades carried over to the theme's background (each channel
// scaled by the same ratio to the background as in the default), so every theme keeps dark
// shades of its own hue rising in brightness. The shared colours and the sizes follow.
#include "launcher/launcher_theme.h"

#include <cctype>

namespace {

// One colour without alpha, each channel 0..1; set_color adds the alpha when it is copied into a
// LauncherTheme.
struct Rgb {
    float r, g, b;
};

// The colours that differ from theme to theme. on_accent is the text drawn on accent: white in
// most rows, but near-black in the GB and NDS rows. heading equals accent in some rows and is a
// colour of its own in others, so changing one does not change the other.
struct ThemeRow {
    Rgb background, accent, accent_dark, heading, text, muted, on_accent;
    int32_t flag;
};

constexpr Rgb kWhite = {1.0f, 1.0f, 1.0f};

// The values index kThemes and are also what launcher_theme_family returns, so their order is part
// of the public contract. A new theme goes before kThemeCount, with its row at the same position
// in the table.
enum ThemeIndex : int { kDefault, kPlayStation, kGba, kGbc, kGb, kGenesis, kNds, kN64, kNes, kThemeCount };

// The rows are matched to ThemeIndex by position alone; the names in the comments are not checked.
constexpr ThemeRow kThemes[kThemeCount] = {
    /* default */ {{0.039f, 0.051f, 0.086f}, {0.604f, 0.361f, 1.0f}, {0.431f, 0.247f, 0.812f}, {0.604f, 0.361f, 1.0f},
                   {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}, kWhite, 1},
    /* PS */ {{0.039f, 0.047f, 0.078f}, {0.18f, 0.49f, 1.0f}, {0.102f, 0.353f, 0.839f}, {0.18f, 0.49f, 1.0f},
              {0.91f, 0.925f, 0.961f}, {0.494f, 0.541f, 0.639f}, kWhite, 0},
    /* GBA */ {{0.047f, 0.043f, 0.09f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f}, {0.463f, 0.427f, 0.945f},
               {0.922f, 0.918f, 0.957f}, {0.525f, 0.51f, 0.647f}, kWhite, 0},
    /* GBC */ {{0.055f, 0.039f, 0.063f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f}, {0.604f, 0.361f, 1.0f},
               {0.937f, 0.918f, 0.945f}, {0.596f, 0.541f, 0.62f}, kWhite, 0},
    /* GB */ {{0.043f, 0.055f, 0.031f}, {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f}, {0.604f, 0.361f, 1.0f},
              {0.914f, 0.929f, 0.878f}, {0.545f, 0.573f, 0.475f}, {0.043f, 0.055f, 0.031f}, 0},
    /* GE */ {{0.035f, 0.047f, 0.075f}, {0.09f, 0.635f, 0.902f}, {0.055f, 0.451f, 0.702f}, {0.09f, 0.635f, 0.902f},
              {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}, kWhite, 1},
    /* NDS */ {{0.035f, 0.043f, 0.055f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f}, {0.329f, 0.573f, 0.929f},
               {0.925f, 0.941f, 0.957f}, {0.557f, 0.596f, 0.639f}, {0.02f, 0.043f, 0.055f}, 0},
    /* N64 */ {{0.075f, 0.078f, 0.086f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f}, {0.204f, 0.451f, 0.878f},
               {0.929f, 0.933f, 0.945f}, {0.541f, 0.557f, 0.596f}, kWhite, 0},
    /* NES */ {{0.051f, 0.055f, 0.063f}, {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f}, {0.898f, 0.196f, 0.153f},
               {0.925f, 0.925f, 0.933f}, {0.541f, 0.557f, 0.588f}, kWhite, 1},
};

// The default theme's panel shades 1..6.
constexpr Rgb kDefaultShades[6] = {
    {0.071f, 0.09f, 0.145f},  {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
    {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f},
};

// Copied by position into LauncherTheme::sizes, so the order must follow the roles in the header:
// the eighth entry, 18, is the font size.
constexpr float kSizes[kLauncherThemeSizes] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};

// Picks a row from at most the first three characters, in either case, so "psx" and "PS" both give
// kPlayStation. Whatever follows those characters is ignored.
int theme_index(const char* id) {
    if (!id || !id[0]) return kDefault;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    const char c0 = char(std::toupper((unsigned char)id[0]));
    const char c1 = id[1] ? char(std::toupper((unsigned char)id[1])) : 0;
    // c2 is read only when c1 is not the terminator, so a one-letter id is never read past its
    // end.
    const char c2 = c1 && id[2] ? char(std::toupper((unsigned char)id[2])) : 0;
    switch (c0) {
    case 'P':
        return c1 == 'S' ? kPlayStation : kDefault;
    case 'G':
        if (c1 == 'E') return kGenesis;
        if (c1 != 'B') return kDefault;
        // Any other third character, or none, means GB: "gb" arrives here with c2 equal to 0.
        return c2 == 'A' ? kGba : c2 == 'C' ? kGbc : kGb;
    case 'N':
        if (c1 == 'D' && c2 == 'S') return kNds;
        if (c1 == '6' && c2 == '4') return kN64;
        if (c1 == 'E' && c2 == 'S') return kNes;
        return kDefault;
    default:
        return kDefault;
    }
}

void set_color(float* out, Rgb c, float alpha = 1.0f) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = alpha;
}

// Carries one channel of a default shade over to another background by keeping its ratio to the
// default background. For GBA red in shade 1 that is 0.047 * 0.071 / 0.039, about 0.086. The
// divisor must not be zero, which holds for the default row's three channels. Only the upper end
// is clamped, since the inputs are not negative.
float shade_channel(float background, float default_shade, float default_background) {
    const float v = background * default_shade / default_background;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

// Fills the whole of out, every colour, size and the flag, so the caller need not clear it first.
// A null out is ignored.
void launcher_theme_for_platform(const char* platform_id, LauncherTheme* out) {
    if (!out) return;
    const int index = theme_index(platform_id);
    const ThemeRow& t = kThemes[index];
    const Rgb& base = kThemes[kDefault].background;
    set_color(out->colors[0], t.background);
    for (int i = 0; i < 6; i++) {
        const Rgb& d = kDefaultShades[i];
        // The default theme takes its shades straight from the table, which keeps them exact
        // instead of passing them through a multiplication and division.
        const Rgb shade = index == kDefault ? d
                                            : Rgb{shade_channel(t.background.r, d.r, base.r),
                                                  shade_channel(t.background.g, d.g, base.g),
                                                  shade_channel(t.background.b, d.b, base.b)};
        // Shade i lands in slot 1 + i, so the six shades fill slots 1..6, between the background
        // in 0 and the accent in 7.
        set_color(out->colors[1 + i], shade);
    }
    set_color(out->colors[7], t.accent);
    set_color(out->colors[8], t.accent_dark);
    set_color(out->colors[9], t.on_accent);
    set_color(out->colors[10], t.heading);
    set_color(out->colors[11], t.text);
    set_color(out->colors[12], t.muted);
    // Slots 13..16 are the same in every theme, so success, warning and information keep their
    // colours whatever the console.
    set_color(out->colors[13], {0.275f, 0.89f, 0.608f});
    set_color(out->colors[14], {0.961f, 0.698f, 0.235f});
    set_color(out->colors[15], {0.22f, 0.882f, 0.902f});
    // The shadow is the one colour that is not opaque: black at 18 percent.
    set_color(out->colors[16], {0.0f, 0.0f, 0.0f}, 0.18f);
    for (int i = 0; i < kLauncherThemeSizes; i++) out->sizes[i] = kSizes[i];
    out->flag = t.flag;
}

int launcher_theme_family(const char* platform_id) { return theme_index(platform_id); }
// Ties the enum to the count published in the header, so adding a theme without raising
// kLauncherThemeFamilies stops the build.
static_assert(int(kThemeCount) == int(kLauncherThemeFamilies), "one family per theme row");

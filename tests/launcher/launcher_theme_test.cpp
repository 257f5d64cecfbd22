// Launcher themes by platform id: the branch each id selects (case-insensitive letters, exact
// digits), the colours that give each theme its character, the shared colours and sizes, and the
// panel shades rising in brightness.
#include "launcher/launcher_theme.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the themes filled in by launcher_theme_for_platform with tables of expected values. One
// test runs many spellings of platform ids and checks the colours and flag that differ between
// themes, through expect_theme and expect_rgb. The other covers the remaining slots: the shared
// colours and sizes, and the background shades 1 to 6. Exact shades are compared for the default
// theme alone; the other themes are held to rules of brightness.
struct ThemeCase {
    const char* id;
    float background[3];
    float accent[3];
    float accent_dark[3];
    float heading[3];
    float text[3];
    float muted[3];
    float on_accent[3];
    int flag;
};

// Expands to a braced initializer for a float[3] member, so it works only inside an initializer
// such as those below. It is undefined again after the last table.
#define RGB(r, g, b) {r, g, b}
const ThemeCase kDefaultCase = {nullptr, RGB(0.039f, 0.051f, 0.086f), RGB(0.604f, 0.361f, 1.0f),
                                RGB(0.431f, 0.247f, 0.812f), RGB(0.604f, 0.361f, 1.0f), RGB(0.925f, 0.933f, 0.965f),
                                RGB(0.529f, 0.565f, 0.659f), RGB(1, 1, 1), 1};
const ThemeCase kPs = {"psx", RGB(0.039f, 0.047f, 0.078f), RGB(0.18f, 0.49f, 1.0f), RGB(0.102f, 0.353f, 0.839f),
                       RGB(0.18f, 0.49f, 1.0f), RGB(0.91f, 0.925f, 0.961f), RGB(0.494f, 0.541f, 0.639f), RGB(1, 1, 1), 0};
const ThemeCase kGba = {"gba", RGB(0.047f, 0.043f, 0.09f), RGB(0.463f, 0.427f, 0.945f), RGB(0.325f, 0.29f, 0.741f),
                        RGB(0.463f, 0.427f, 0.945f), RGB(0.922f, 0.918f, 0.957f), RGB(0.525f, 0.51f, 0.647f),
                        RGB(1, 1, 1), 0};
// The heading differs from the accent here: it is the default theme's accent, 0.604, 0.361, 1.0.
// The gb theme shares that heading.
const ThemeCase kGbc = {"gbc", RGB(0.055f, 0.039f, 0.063f), RGB(0.859f, 0.239f, 0.616f), RGB(0.643f, 0.157f, 0.451f),
                        RGB(0.604f, 0.361f, 1.0f), RGB(0.937f, 0.918f, 0.945f), RGB(0.596f, 0.541f, 0.62f),
                        RGB(1, 1, 1), 0};
// The colour used on the accent equals this theme's dark background, where most of the themes use
// white.
const ThemeCase kGb = {"gb", RGB(0.043f, 0.055f, 0.031f), RGB(0.545f, 0.675f, 0.059f), RGB(0.376f, 0.51f, 0.098f),
                       RGB(0.604f, 0.361f, 1.0f), RGB(0.914f, 0.929f, 0.878f), RGB(0.545f, 0.573f, 0.475f),
                       RGB(0.043f, 0.055f, 0.031f), 0};
const ThemeCase kGenesis = {"genesis", RGB(0.035f, 0.047f, 0.075f), RGB(0.09f, 0.635f, 0.902f),
                            RGB(0.055f, 0.451f, 0.702f), RGB(0.09f, 0.635f, 0.902f), RGB(0.914f, 0.929f, 0.961f),
                            RGB(0.498f, 0.545f, 0.643f), RGB(1, 1, 1), 1};
const ThemeCase kNds = {"nds", RGB(0.035f, 0.043f, 0.055f), RGB(0.078f, 0.788f, 0.886f), RGB(0.047f, 0.553f, 0.667f),
                        RGB(0.329f, 0.573f, 0.929f), RGB(0.925f, 0.941f, 0.957f), RGB(0.557f, 0.596f, 0.639f),
                        RGB(0.02f, 0.043f, 0.055f), 0};
const ThemeCase kN64 = {"n64", RGB(0.075f, 0.078f, 0.086f), RGB(0.878f, 0.227f, 0.184f), RGB(0.686f, 0.145f, 0.114f),
                        RGB(0.204f, 0.451f, 0.878f), RGB(0.929f, 0.933f, 0.945f), RGB(0.541f, 0.557f, 0.596f),
                        RGB(1, 1, 1), 0};
const ThemeCase kNes = {"nes", RGB(0.051f, 0.055f, 0.063f), RGB(0.898f, 0.196f, 0.153f), RGB(0.659f, 0.118f, 0.09f),
                        RGB(0.898f, 0.196f, 0.153f), RGB(0.925f, 0.925f, 0.933f), RGB(0.541f, 0.557f, 0.588f),
                        RGB(1, 1, 1), 1};
#undef RGB

// Reads four floats from got but only three from want, whose arrays hold no alpha. Alpha must be
// exactly 1, so a translucent colour cannot be checked with this.
void expect_rgb(const float* got, const float* want, const std::string& what) {
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 1e-6f) << what << " channel " << c;
    EXPECT_EQ(got[3], 1.0f) << what << " alpha";
}

// Covers slots 0 and 7 to 12. Slots 1 to 6 and 13 to 16 are left to the second test. The id is
// passed separately so that a failure names the spelling asked for, such as "GBz", rather than the
// theme it shares.
void expect_theme(const LauncherTheme& t, const ThemeCase& want, const std::string& id) {
    expect_rgb(t.colors[0], want.background, id + " colour 0");
    expect_rgb(t.colors[7], want.accent, id + " colour 7");
    expect_rgb(t.colors[8], want.accent_dark, id + " colour 8");
    expect_rgb(t.colors[9], want.on_accent, id + " colour 9");
    expect_rgb(t.colors[10], want.heading, id + " colour 10");
    expect_rgb(t.colors[11], want.text, id + " colour 11");
    expect_rgb(t.colors[12], want.muted, id + " colour 12");
    EXPECT_EQ(t.flag, want.flag) << id;
}

TEST(LauncherTheme, PlatformIdsSelectTheirThemes) {
    // The near misses matter as much as the matches. "GBz" still selects the gb theme and "GE" is
    // enough for genesis, while "p", "g" and "nd" are too short and fall to the default. "N6x"
    // shows that the 4 is needed, and "snes" that nes is not found in the middle of an id.
    const struct {
        const char* id;
        const ThemeCase* theme;
    } kCases[] = {
        {"psx", &kPs},      {"PSX", &kPs},          {"Ps1", &kPs},        {"p", &kDefaultCase},
        {"pc", &kDefaultCase}, {"gba", &kGba},      {"GBA", &kGba},       {"gbc", &kGbc},
        {"GbC", &kGbc},     {"gb", &kGb},           {"GBz", &kGb},        {"genesis", &kGenesis},
        {"GE", &kGenesis},  {"gx", &kDefaultCase},  {"g", &kDefaultCase}, {"nds", &kNds},
        {"NDS", &kNds},     {"n64", &kN64},         {"N64", &kN64},       {"N6x", &kDefaultCase},
        {"nes", &kNes},     {"NES", &kNes},         {"nd", &kDefaultCase}, {"snes", &kDefaultCase},
        {"", &kDefaultCase}, {nullptr, &kDefaultCase},
    };
    for (const auto& c : kCases) {
        LauncherTheme t;
        // Bytes of 0xFF make every float a NaN, which fails each comparison. A colour channel that
        // the call leaves unwritten therefore cannot pass by luck.
        std::memset(&t, 0xFF, sizeof t);
        launcher_theme_for_platform(c.id, &t);
        // A std::string must not be built from a null pointer, so that case gets a word of its
        // own. The added quotes keep the empty id visible in a failure message.
        expect_theme(t, *c.theme, c.id ? std::string("\"") + c.id + "\"" : std::string("null"));
    }
}

TEST(LauncherTheme, SharedColoursSizesAndShades) {
    // Expected values for colours 13 to 16. The last has an alpha of 0.18, so all four channels
    // are compared here instead of using expect_rgb.
    const float kShared[4][4] = {{0.275f, 0.89f, 0.608f, 1}, {0.961f, 0.698f, 0.235f, 1}, {0.22f, 0.882f, 0.902f, 1},
                                 {0, 0, 0, 0.18f}};
    // If kLauncherThemeSizes grows, the entries not listed here become 0 and the new sizes are
    // compared with that, so extend this list along with the constant.
    const float kSizes[kLauncherThemeSizes] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
    const float kDefaultShades[6][3] = {{0.071f, 0.09f, 0.145f},  {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
                                        {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}};
    for (const char* id : {"psx", "gba", "gbc", "gb", "ge", "nds", "n64", "nes", "other"}) {
        LauncherTheme t;
        launcher_theme_for_platform(id, &t);
        for (int i = 0; i < 4; i++)
            for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(t.colors[13 + i][c], kShared[i][c]) << id << " colour " << 13 + i;
        for (int i = 0; i < kLauncherThemeSizes; i++) EXPECT_FLOAT_EQ(t.sizes[i], kSizes[i]) << id << " size " << i;
        // Shades of the background, above it and (in sum) rising from colour 1 to colour 6 as in
        // the default theme.
        float previous = t.colors[0][0] + t.colors[0][1] + t.colors[0][2];
        // Brightness is the plain sum of the three channels. In the default theme the background
        // gives 0.176 and colours 1 to 6 give 0.306, 0.337, 0.533, 0.451, 0.611 and 0.691.
        for (int i = 1; i <= 6; i++) {
            const float sum = t.colors[i][0] + t.colors[i][1] + t.colors[i][2];
            EXPECT_GT(sum, t.colors[0][0] + t.colors[0][1] + t.colors[0][2]) << id << " colour " << i;
            if (i != 4) {  // 4, the empty card block, sits below 3
                // The small tolerance lets neighbouring shades be equal, while the check against
                // the background above is strict.
                EXPECT_GT(sum, previous - 1e-6f) << id << " colour " << i;
            }
            // Updated for colour 4 as well, so colour 5 is compared with 4 and not with 3: 0.611
            // against 0.451 in the default theme.
            previous = sum;
            EXPECT_EQ(t.colors[i][3], 1.0f);
        }
    }
    LauncherTheme d;
    launcher_theme_for_platform(nullptr, &d);
    // The table starts at colour 1, so "default shade 0" in a failure message means colours[1].
    for (int i = 0; i < 6; i++)
        for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(d.colors[1 + i][c], kDefaultShades[i][c]) << "default shade " << i;
}

}  // namespace

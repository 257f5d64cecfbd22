// The system profiles of the launcher family: one constant record per console, chosen by the game
// information's platform name. Only the PlayStation profile is reachable from this host; the others
// carry what the shared model reads of them (id, name, buttons, player limit, pad modes).
#include <strings.h>

#include "launcher/launcher_model.h"

// Takes a real array only. On a pointer, such as the buttons parameter of cartridge_profile,
// sizeof would measure the pointer and give a wrong count.
#define LM_COUNT(a) int32_t(sizeof(a) / sizeof((a)[0]))

// Each number equals the entry's position, 0 to 23: sixteen buttons first, then four directions
// for each stick from 16 on. An entry put in the middle would shift all the numbers after it.
static const LauncherButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},           {"Right", 3},           {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},         {"L1", 8},              {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},            {"R3", 13},             {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17},  {"L-Stick Left", 18},   {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22},  {"R-Stick Right", 23},
};
static const char* const kPsxDashboard[] = {"game", "controller", "save"};
static const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys"};
static const char* const kPsxControllerView[] = {"controller_config"};
// The same three extensions are spelled out in the file label of the profile below, so a new one
// has to be added in both places.
static const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car"};

// The values are matched to the fields by position, so a field added or moved in
// LauncherSystemProfile must be added or moved here and in cartridge_profile too. The lists carry
// their own LM_COUNT and follow the arrays above when those grow.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", "psx", "Disc", kPsxButtons, LM_COUNT(kPsxButtons),
    "pad.tga", "pad_analog.tga", "pad_digital.tga",
    8, 1, 2, nullptr, 0, 0, 2,
    {2, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    0, 1, 1, 0, nullptr, 0xc391,
    {kPsxDashboard, LM_COUNT(kPsxDashboard)}, {kPsxSettings, LM_COUNT(kPsxSettings)},
    {kPsxControllerView, LM_COUNT(kPsxControllerView)}, {nullptr, 0},
    {kPsxPatterns, LM_COUNT(kPsxPatterns)}, "PlayStation disc (.cue/.bin/.car)", {nullptr, 0},
    0, "brand_psx.tga", 0,
};

// Button sets of the other consoles, in pad order.
static const LauncherButton kTwelveButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// Numbers mean something only within their own set: 6 is L here, X in kTwelveButtons and Start in
// kEightButtons.
static const LauncherButton kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"L", 6}, {"R", 7}, {"Start", 8}, {"Select", 9},
};
static const LauncherButton kEightButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// The stick counts as four more buttons, 14 to 17, which brings the set to 18.
static const LauncherButton kN64Buttons[] = {
    {"Up", 0},          {"Down", 1},        {"Left", 2},         {"Right", 3},       {"A", 4},
    {"B", 5},           {"Z", 6},           {"L", 7},            {"R", 8},           {"Start", 9},
    {"C-Up", 10},       {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
static const LauncherButton kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"C", 6},  {"X", 7},    {"Y", 8},    {"Z", 9},     {"Start", 10}, {"Mode", 11},
};
static const LauncherPadMode kGenesisPadModes[] = {{3, "3-button", 8}, {6, "6-button", 12}};

// A cartridge console: no disc, cartridge saves, no hotkeys beyond the defaults.
static constexpr LauncherSystemProfile cartridge_profile(const char* id, const char* name, const LauncherButton* buttons,
                                                         int32_t button_count, int32_t max_players) {
    // The empty braces leave each panel and pattern list with a null pointer and a count of 0. The
    // id fills two fields, and one picture serves all three pad images.
    return LauncherSystemProfile{
        id, name, id, "ROM", buttons, button_count, "pad.tga", "pad.tga", "pad.tga",
        max_players, 1, 2, nullptr, 0, 0, 1, {}, 0, 1, 0, 0, nullptr, 0, {}, {}, {}, {}, {}, "ROM image", {}, 0,
        nullptr, 0,
    };
}

// The button count is written by hand here and in the calls below, and must equal the length of
// the array passed: too small drops the last buttons, too large lets a reader run past the end.
const LauncherSystemProfile kSystemProfileSnes = cartridge_profile("snes", "SUPER NINTENDO", kTwelveButtons, 12, 2);
const LauncherSystemProfile kSystemProfileN64 = cartridge_profile("n64", "NINTENDO 64", kN64Buttons, 18, 4);
// The record is const once initialised, so the lambda changes three fields on a local copy first
// and returns the finished profile.
const LauncherSystemProfile kSystemProfileGenesis = [] {
    LauncherSystemProfile p = cartridge_profile("genesis", "SEGA GENESIS", kGenesisButtons, 12, 2);
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = LM_COUNT(kGenesisPadModes);
    p.ws_cells_offered = 1;
    return p;
}();
const LauncherSystemProfile kSystemProfileGba = cartridge_profile("gba", "GAME BOY ADVANCE", kGbaButtons, 10, 1);
const LauncherSystemProfile kSystemProfileNes =
    cartridge_profile("nes", "NINTENDO ENTERTAINMENT SYSTEM", kEightButtons, 8, 2);
const LauncherSystemProfile kSystemProfileGbc = cartridge_profile("gbc", "GAME BOY COLOR", kEightButtons, 8, 1);
const LauncherSystemProfile kSystemProfileGb = cartridge_profile("gb", "GAME BOY", kEightButtons, 8, 1);
const LauncherSystemProfile kSystemProfileNds = cartridge_profile("nds", "NINTENDO DS", kTwelveButtons, 12, 1);
const LauncherSystemProfile kSystemProfile_smsgg = cartridge_profile("smsgg", "MASTER SYSTEM", kTwelveButtons, 12, 2);
const LauncherSystemProfile kSystemProfile_vb = cartridge_profile("vb", "VIRTUAL BOY", kTwelveButtons, 12, 2);

// Returns a pointer to one of the constant records above, which last for the whole program and are
// not to be freed. A null or empty name gives null, as an unknown one does, so callers must be
// ready for it.
const LauncherSystemProfile* launcher_profile_for_platform(const char* platform_name) {
    if (!platform_name || !platform_name[0]) return nullptr;
    // The names are kept apart from the profiles' own name field because two consoles answer to a
    // second one: "GENESIS" and "NINTENDO" lead to the same records as their longer forms.
    static const struct {
        const char* name;
        const LauncherSystemProfile* profile;
    } kNames[] = {
        {"PLAYSTATION", &kSystemProfilePsx},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"GENESIS", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"NINTENDO", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfile_smsgg},
        {"VIRTUAL BOY", &kSystemProfile_vb},
    };
    // The whole name must match, with case ignored, so the order of rows does not matter: "Game
    // Boy" finds the GB record and not the GAME BOY ADVANCE row before it, while the id "psx"
    // finds nothing.
    for (const auto& entry : kNames)
        if (!strcasecmp(platform_name, entry.name)) return entry.profile;
    return nullptr;
}

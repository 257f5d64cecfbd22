// Building the launcher model: the clamps of the game information and the settings copy, the
// defaults without game information or settings, the system profile, the netplay page, the
// setup wizard's opening, and views, names and restoring defaults.
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A model is large; tests keep it on the heap.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// Zeroing first leaves every offer flag off and every hook and label pointer null, so a test
// switches on just the feature it is about. The strings are literals, so the pointers stay valid
// after the struct is returned by value.
MirvekLauncherCGameInfo psx_info() {
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.media_noun = "Disc";
    info.players = 2;
    info.offers_window_size = 1;
    info.offers_renderer = 1;
    info.offers_supersampling = 1;
    return info;
}

// Everything is zero except the rewind pair. A zero depth would come out of init as 50, while 100
// is a depth that init keeps.
MirvekLauncherCSettings blank_settings() {
    MirvekLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    s.rewind_depth = 100;
    s.rewind_interval = 4;
    return s;
}

TEST(LauncherModelInit, NullGameInfoAndSettingsGiveTheDefaults) {
    auto m = new_model();
    std::memset(m.get(), 0x5A, sizeof *m);  // init must not depend on what was there
    // The second argument is the settings record and the third the game information. Either may be
    // null, and the two are replaced by defaults independently of each other, as the later tests
    // that pass just one of them rely on.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->players, 2);
    // Profiles are compared by address, here and in the other tests, so the model has to point at
    // the shared profile object and not at a copy of it.
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->settings.memcard_enabled[0], 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 1);
    EXPECT_EQ(m->view, 0);
    EXPECT_EQ(m->exit_code, kLauncherRunning);
    EXPECT_EQ(m->rom_chosen, 0);
    EXPECT_STREQ(m->rom_name, "(none)");
    EXPECT_STREQ(m->rom_size_text, "--");
    EXPECT_EQ(m->bios_ok, 1);  // no BIOS needed
    EXPECT_EQ(m->wizard_open, 0);
    // Restoring needs a defaults record from the game information, and there is no game
    // information here.
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);
    EXPECT_STREQ(m->binding_texts[0].key, "Up");
    EXPECT_STREQ(m->binding_texts[11].key, "RShift");
    EXPECT_STREQ(m->binding_texts[11].alt_pad, "(unbound)");
}

// Zero means unset and becomes 2; it is not pulled up to the minimum, which would give 1. Other
// values are held to 1..8 and then cut to what the system supports: 12 becomes 8 on PLAYSTATION,
// while 8 passes the first step on SUPER NINTENDO and is then cut to 2.
TEST(LauncherModelInit, PlayerCountIsClampedThenCappedByTheProfile) {
    const struct {
        const char* platform;
        int players;
        int expected;
    } kCases[] = {
        {"PLAYSTATION", 0, 2}, {"PLAYSTATION", 12, 8}, {"PLAYSTATION", -3, 1}, {"PLAYSTATION", 5, 5},
        {"SUPER NINTENDO", 8, 2}, {"NINTENDO 64", 8, 4},  {"GAME BOY", 3, 1},
    };
    for (const auto& c : kCases) {
        MirvekLauncherCGameInfo info = psx_info();
        info.platform_name = c.platform;
        info.players = c.players;
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &info, nullptr);
        EXPECT_EQ(m->players, c.expected) << c.platform << " " << c.players;
    }
}

// Name matching ignores case. A name that matches nothing, or a null one, is decided by the
// renderer offer: with it the PSX profile, without it the SNES one. Plain "NINTENDO" has to give
// the NES profile although the word is also part of "SUPER NINTENDO" and "NINTENDO 64".
TEST(LauncherModelInit, ProfileFromThePlatformName) {
    const struct {
        const char* platform;
        int offers_renderer;
        const LauncherSystemProfile* expected;
    } kCases[] = {
        {"playstation", 0, &kSystemProfilePsx},  {"Unknown Box", 1, &kSystemProfilePsx},
        {"Unknown Box", 0, &kSystemProfileSnes}, {nullptr, 0, &kSystemProfileSnes},
        {"genesis", 0, &kSystemProfileGenesis},  {"NINTENDO", 0, &kSystemProfileNes},
    };
    for (const auto& c : kCases) {
        // This starts from zero and not from psx_info(), which sets offers_renderer and would hide
        // the effect of the value in the row.
        MirvekLauncherCGameInfo info;
        std::memset(&info, 0, sizeof info);
        info.platform_name = c.platform;
        info.offers_renderer = c.offers_renderer;
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &info, nullptr);
        EXPECT_EQ(m->profile, c.expected) << (c.platform ? c.platform : "(null)");
    }
}

// A value that is not accepted falls back to the default, 50 for the depth and 15 for the
// interval, and does not move to its nearest neighbour: interval 2 lies right beside the accepted
// 1 and still becomes 15. Zero and negative depths take the same route.
TEST(LauncherModelInit, RewindDepthAndInterval) {
    const struct {
        int depth, interval, want_depth, want_interval;
    } kCases[] = {
        {75, 30, 50, 30}, {100, 2, 100, 15}, {200, 1, 200, 1}, {0, 0, 50, 15}, {-50, 12, 50, 12},
    };
    for (const auto& c : kCases) {
        MirvekLauncherCSettings s = blank_settings();
        s.rewind_depth = c.depth;
        s.rewind_interval = c.interval;
        MirvekLauncherCGameInfo info = psx_info();
        auto m = new_model();
        launcher_model_init(m.get(), &s, &info, nullptr);
        EXPECT_EQ(m->settings.rewind_depth, c.want_depth) << c.depth;
        EXPECT_EQ(m->settings.rewind_interval, c.want_interval) << c.interval;
    }
}

// When the game offers window sizes, an unlisted width becomes 960 and is not rounded: 1366 is
// closer to the accepted 1600 (234 away) than to 960 (406 away). When it does not, the user's
// number passes through as it was.
TEST(LauncherModelInit, WindowWidthOnlyWhenOffered) {
    for (int offered : {1, 0}) {
        MirvekLauncherCSettings s = blank_settings();
        s.window_width = 1366;
        MirvekLauncherCGameInfo info = psx_info();
        info.offers_window_size = offered;
        auto m = new_model();
        launcher_model_init(m.get(), &s, &info, nullptr);
        EXPECT_EQ(m->settings.window_width, offered ? 960 : 1366);
    }
    // An accepted width has to survive, which shows that 960 is a fallback and not a value forced
    // on everyone.
    MirvekLauncherCSettings s = blank_settings();
    s.window_width = 1600;
    MirvekLauncherCGameInfo info = psx_info();
    auto m = new_model();
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->settings.window_width, 1600);
}

// An index outside the list goes to the OpenGL entry if the labels have one, so 7 and -1 both
// become 1. Without such an entry it goes to 0: index 1 would be Vulkan in the two-label list.
// With no labels at all, 5 still becomes 1 and 0 is kept.
TEST(LauncherModelInit, RendererIndex) {
    static const char* const kWithOpenGl[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    static const char* const kWithoutOpenGl[] = {"Software", "Vulkan"};
    const struct {
        const char* const* labels;
        int count;
        int renderer;
        int expected;
    } kCases[] = {
        {kWithOpenGl, 3, 7, 1},  {kWithOpenGl, 3, -1, 1},   {kWithOpenGl, 3, 2, 2},
        {kWithoutOpenGl, 2, 5, 0}, {nullptr, 0, 5, 1},     {nullptr, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        MirvekLauncherCSettings s = blank_settings();
        s.renderer = c.renderer;
        MirvekLauncherCGameInfo info = psx_info();
        info.renderer_labels = c.labels;
        info.renderer_count = c.count;
        auto m = new_model();
        launcher_model_init(m.get(), &s, &info, nullptr);
        EXPECT_EQ(m->settings.renderer, c.expected) << c.count << " labels, renderer " << c.renderer;
    }
}

// A card the user disabled stays disabled at the next start (without a record both are on).
TEST(LauncherModelInit, MemoryCardSlotsKeepTheirChoice) {
    // Zero is a real choice here, unlike a zero rewind depth, which stands for unset. Init must
    // therefore not fill zeros in these fields when a settings record was passed. The two slots
    // differ so that mixing them up would show.
    MirvekLauncherCSettings s = blank_settings();
    s.memcard_enabled[0] = 0;
    s.memcard_enabled[1] = 1;
    MirvekLauncherCGameInfo info = psx_info();
    auto m = new_model();
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->settings.memcard_enabled[0], 0);
    EXPECT_EQ(m->settings.memcard_enabled[1], 1);
}

// One record carries an unacceptable value for many settings at once, and each has its own
// fallback. The language index is cut to the last of the two labels, so 4 becomes 1, whereas an
// FMV filter of 0 is raised to 4.
TEST(LauncherModelInit, OfferedVideoSettingsAreSettled) {
    MirvekLauncherCSettings s = blank_settings();
    s.supersampling = 9;
    s.fmv_filter = 0;
    s.interp_fps = 60;
    s.vsync = 7;
    s.texture_filter = 5;
    s.screen_kind = 9;
    s.language = 4;
    s.display_layout = 3;
    s.aspect = 1;
    s.adaptive_view = 1;
    s.linear_filter = 3;
    s.sharp_fractional = 1;
    static const char* const kLanguages[] = {"English", "Deutsch"};
    MirvekLauncherCGameInfo info = psx_info();
    info.offers_fmv_filter = info.offers_frame_interp = info.offers_vsync = 1;
    info.offers_texture_filter = info.offers_screen_kind = info.offers_scaling_filter = 1;
    info.language_labels = kLanguages;
    info.language_count = 2;
    info.aspect_mask = 4;  // 21:9 only
    auto m = new_model();
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->settings.supersampling, 4);
    EXPECT_EQ(m->settings.fmv_filter, 4);
    EXPECT_EQ(m->settings.interp_fps, 0);
    EXPECT_EQ(m->settings.vsync, 1);
    EXPECT_EQ(m->settings.texture_filter, 1);
    EXPECT_EQ(m->settings.screen_kind, 3);
    EXPECT_EQ(m->settings.language, 1);
    EXPECT_EQ(m->settings.display_layout, 0);
    EXPECT_EQ(m->settings.aspect, 0);  // 16:9 not offered and no 16:9 fallback
    EXPECT_EQ(m->settings.adaptive_view, 0);
    EXPECT_EQ(m->settings.linear_filter, 1);
    EXPECT_EQ(m->settings.sharp_fractional, 0);

    // Without the offers nothing is touched.
    MirvekLauncherCGameInfo bare;
    // The same model is initialised again from the unchanged record. Supersampling must read 9 and
    // not the 4 settled above, so init has to copy the settings afresh each time and keep nothing
    // from the previous run.
    std::memset(&bare, 0, sizeof bare);
    bare.platform_name = "PLAYSTATION";
    launcher_model_init(m.get(), &s, &bare, nullptr);
    EXPECT_EQ(m->settings.supersampling, 9);
    EXPECT_EQ(m->settings.fmv_filter, 0);
    EXPECT_EQ(m->settings.vsync, 7);
    EXPECT_EQ(m->settings.aspect, 1);
}

// Bit n of the mask allows aspect n, and aspect 0 needs no bit. The index is first held to 0..2,
// then checked: with mask 6, 9 becomes 2 and bit 2 is set, so it stays. With mask 2, aspect 2 is
// not allowed and falls back to 1. With mask 4, aspect 1 is not allowed and neither is the
// fallback, so 0 is left. Mask 0 turns the check off, and even 5 is kept.
TEST(LauncherModelInit, AspectAgainstTheMask) {
    const struct {
        uint32_t mask;
        int aspect, expected;
    } kCases[] = {
        {2, 2, 1}, {6, 2, 2}, {2, -4, 0}, {6, 9, 2}, {4, 1, 0}, {0, 5, 5},
    };
    for (const auto& c : kCases) {
        MirvekLauncherCSettings s = blank_settings();
        s.aspect = c.aspect;
        MirvekLauncherCGameInfo info = psx_info();
        info.aspect_mask = c.mask;
        auto m = new_model();
        launcher_model_init(m.get(), &s, &info, nullptr);
        EXPECT_EQ(m->settings.aspect, c.expected) << "mask " << c.mask << " aspect " << c.aspect;
    }
}

TEST(LauncherModelInit, InputSettings) {
    MirvekLauncherCSettings s = blank_settings();
    s.deadzone_pct[0] = 48;
    s.deadzone_pct[1] = 90;
    s.input_source[1] = 1;  // keyboard
    s.fast_forward_speed = 0;
    MirvekLauncherCGameInfo info = psx_info();
    info.offers_deadzone = info.offers_mouse = info.offers_gyro = info.offers_pad_mode = 1;
    info.pad_mode_per_player = 1;
    // Both ends lie below the lowest speed of 2, so each is raised to it and the range shrinks to
    // a single value.
    info.fast_forward_min = 0;
    info.fast_forward_max = 1;
    info.default_pad_mode = 9;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &info, nullptr);
    const MirvekLauncherCSettings& e = m->settings;
    EXPECT_EQ(e.deadzone_pct[0], 45);
    EXPECT_EQ(e.deadzone_pct[1], 45);
    EXPECT_EQ(e.fast_forward_speed, 2);  // range 2..2
    EXPECT_EQ(m->info.default_pad_mode, 2);
    // A mouse never configured: player 1 on keyboard and mouse with the usual buttons.
    EXPECT_EQ(e.input_source[0], 1);
    EXPECT_EQ(e.mouse_enabled, 1);
    // A sensitivity of zero in the record counts as never configured and gets the default, as does
    // the gyro value below. It is not raised to the lower limit.
    EXPECT_FLOAT_EQ(e.mouse_sensitivity, 0.06f);
    EXPECT_EQ(e.mouse_invert_y, 1);
    EXPECT_EQ(e.mouse_bind[0], 0);
    EXPECT_EQ(e.mouse_bind[1], 2);
    EXPECT_EQ(e.mouse_bind[2], -1);
    EXPECT_FLOAT_EQ(e.gyro_sensitivity, 1.0f);
    // Per-player pad modes without a pad-mode table: keyboard digital, unset analog (player 1 was
    // settled before the mouse defaults made it a keyboard player).
    EXPECT_EQ(e.pad_mode[0], 1);
    EXPECT_EQ(e.pad_mode[1], 2);
    EXPECT_EQ(e.pad_mode[2], 1);

    // Now the sensitivities are set but out of range, so they go to the nearest limit, 3.0 down to
    // 0.5 and 0.1 up to 0.25, and not to the defaults of the first run.
    s.mouse_sensitivity = 3.0f;
    s.gyro_sensitivity = 0.1f;
    s.deadzone_pct[0] = -7;
    info.pad_mode_per_player = 0;
    info.default_pad_mode = 1;
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
    EXPECT_EQ(m->settings.deadzone_pct[0], 0);
    // Without per-player modes the pad player gets mode 1, the same number as default_pad_mode.
    // The keyboard player below still gets 2, so the keyboard rule takes precedence over that
    // default.
    EXPECT_EQ(m->settings.pad_mode[0], 1);
    EXPECT_EQ(m->settings.pad_mode[1], 2);  // keyboard player
}

// The netplay launch flag and the patched checksum are cleared on every init. The patch switch and
// its path are cleared only when the game does not offer patching.
TEST(LauncherModelInit, SettingsThatNeverSurviveInit) {
    MirvekLauncherCSettings s = blank_settings();
    s.netplay_launch.active = 1;
    s.rom_patch_enabled = 1;
    std::strcpy(s.rom_patch_path, "/p.ips");
    std::strcpy(s.rom_patched_crc, "deadbeef");
    MirvekLauncherCGameInfo info = psx_info();
    auto m = new_model();
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->settings.netplay_launch.active, 0);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m->settings.rom_patch_path, "");
    EXPECT_STREQ(m->settings.rom_patched_crc, "");

    // Offering patches saves the switch and the path, but the checksum is dropped even so.
    info.offers_rom_patch = 1;
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    EXPECT_STREQ(m->settings.rom_patch_path, "/p.ips");
    EXPECT_STREQ(m->settings.rom_patched_crc, "");
}

// The game's two tables are used only as a pair. If either is missing, both sets of defaults come
// from the bindings in the settings record, so the keys read 99 in the second run although the key
// table is still supplied. The values 99 and 98 appear in neither table, which makes the source
// plain.
TEST(LauncherModelInit, DefaultShortcutBindings) {
    static const int32_t kKeys[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    static const int32_t kPads[8] = {21, 22, 23, 24, 25, 26, 27, 28};
    MirvekLauncherCSettings s = blank_settings();
    s.shortcut_keys[0] = 99;
    s.shortcut_pads[0] = 98;
    MirvekLauncherCGameInfo info = psx_info();
    // The field points to a whole array of eight and not to its first element, hence the address
    // of the array.
    info.default_shortcut_keys = &kKeys;
    info.default_shortcut_pads = &kPads;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->default_shortcut_keys[0], 11);
    EXPECT_EQ(m->default_shortcut_pads[7], 28);
    info.default_shortcut_pads = nullptr;  // both or neither
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->default_shortcut_keys[0], 99);
    EXPECT_EQ(m->default_shortcut_pads[0], 98);
}

// Hooks that count their calls: the build fields must not be used without a code-generation host.
int s_toolchain_calls;
// Reports the tools as ready. The counter is shared by the whole file and other tests raise it
// too, so a test that checks it has to reset it first.
int toolchain_ready_counting() {
    s_toolchain_calls++;
    return 1;
}
// Only the address of this function matters: the test checks whether init kept the hook or
// replaced it with null.
int prepare_generate_never(const char*, char*, size_t, char*, size_t, MirvekLauncherCProgressFn, void*) { return 1; }

TEST(LauncherModelInit, BuildFieldsNeedACodeGenerationHost) {
    MirvekLauncherCGameInfo info = psx_info();
    info.prepare_generate = prepare_generate_never;
    info.force_setup = 1;
    info.needs_toolchain = 1;
    info.toolchain_is_ready = toolchain_ready_counting;
    s_toolchain_calls = 0;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->info.prepare_generate, nullptr);
    EXPECT_EQ(m->info.toolchain_is_ready, nullptr);
    EXPECT_EQ(m->wizard_open, 0);
    EXPECT_EQ(s_toolchain_calls, 0);

    // With a host but no need for a toolchain, the generate hook survives while the readiness hook
    // is still dropped. The tools then count as ready without being asked, and the wizard skips
    // step 0, the build tools, and opens at step 1.
    info.codegen_host = 1;
    info.needs_toolchain = 0;
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->info.prepare_generate, prepare_generate_never);
    EXPECT_EQ(m->info.toolchain_is_ready, nullptr);
    EXPECT_EQ(s_toolchain_calls, 0);
    EXPECT_EQ(m->toolchain_ready, 1);
    EXPECT_EQ(m->wizard_open, 1);  // no disc chosen
    EXPECT_EQ(m->wizard_step, 1);
}

int toolchain_missing() { return 0; }
const char* toolchain_note() { return "Tools need a repair."; }
// The return value says that an update exists; the two buffers receive the installed and the
// newest version.
int toolchain_update(char* current, size_t, char* newest, size_t) {
    std::strcpy(current, "v1");
    std::strcpy(newest, "v2");
    return 1;
}

TEST(LauncherModelInit, WizardStartsAtTheBuildToolsWhenTheyAreNotReady) {
    MirvekLauncherCGameInfo info = psx_info();
    info.codegen_host = 1;
    info.needs_toolchain = 1;
    info.toolchain_is_ready = toolchain_missing;
    info.toolchain_repair_note = toolchain_note;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->wizard_open, 1);
    EXPECT_EQ(m->wizard_step, 0);
    EXPECT_STREQ(m->status_text, "Tools need a repair.");

    // The tools are ready now, which alone would open the wizard at step 1. The pending update
    // keeps it at step 0.
    info.toolchain_is_ready = toolchain_ready_counting;
    info.toolchain_update_available = toolchain_update;
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->toolchain_ready, 1);
    EXPECT_EQ(m->toolchain_update_available, 1);
    EXPECT_STREQ(m->toolchain_newest_version, "v2");
    EXPECT_EQ(m->wizard_step, 0);
}

// A scripted netplay table.
struct FakeNetplay {
    // The defaults describe a player outside any lobby. The callbacks below ignore their context
    // argument and read this state through s_net, so a test changes what the table reports by
    // assigning to s_net before it calls init.
    int in_lobby = 0;
    int rollback = 0;
    int delay = 1;
};
FakeNetplay s_net;
const char* fake_name(void*) { return "Alice"; }
const char* fake_url(void*) { return "wss://lobby.example/ws"; }
int fake_in_lobby(void*) { return s_net.in_lobby; }
int fake_rollback(void*) { return s_net.rollback; }
int fake_delay(void*) { return s_net.delay; }

// Callbacks that are not set here stay null, so init has to work with a table that is only partly
// filled.
MirvekLauncherCNetplayCallbacks fake_table() {
    MirvekLauncherCNetplayCallbacks t;
    std::memset(&t, 0, sizeof t);
    t.player_name = fake_name;
    t.default_url = fake_url;
    t.in_lobby = fake_in_lobby;
    t.rollback_get = fake_rollback;
    t.input_delay_get = fake_delay;
    return t;
}

TEST(LauncherModelInit, NetplayPage) {
    // The game information holds just a pointer to this table, so it is declared first and lives
    // through all the init calls below.
    const MirvekLauncherCNetplayCallbacks table = fake_table();
    MirvekLauncherCGameInfo info = psx_info();
    info.players = 4;
    info.netplay_available = 1;
    info.netplay = &table;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_STREQ(m->settings.player_name, "Alice");
    // Built from the player name, which itself came from the callback because no settings were
    // passed.
    EXPECT_STREQ(m->np_host_lobby_name, "Alice's Lobby");
    EXPECT_STREQ(m->np_lobby_url, "wss://lobby.example/ws");
    EXPECT_STREQ(m->np_host_port, "7777");
    EXPECT_STREQ(m->np_host_ip, "Detecting...");
    EXPECT_STREQ(m->np_direct_ip, "127.0.0.1");
    EXPECT_EQ(m->np_input_delay, 2);
    EXPECT_EQ(m->np_input_prediction, 6);
    // The callback would answer 0, but outside a lobby it is not consulted and rollback starts
    // switched on. The rematch below, with in_lobby set, reads 0.
    EXPECT_EQ(m->np_rollback, 1);
    EXPECT_EQ(m->np_selected_lobby, -1);
    EXPECT_EQ(m->np_host_max_players, 4);
    EXPECT_EQ(m->view, 0);

    // A rematch opens on the Netplay view with the lobby's values.
    s_net = {1, 0, 1};
    info.lan_lobby_active = 1;
    info.lan_endpoint = "192.168.1.5:7777";
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->view, kLauncherViewNetplay);
    EXPECT_EQ(m->np_opened_for_lobby, 1);
    EXPECT_STREQ(m->np_lan_endpoint, "192.168.1.5:7777");
    EXPECT_EQ(m->np_has_lan_endpoint, 1);
    EXPECT_EQ(m->np_rollback, 0);
    // The lobby reports a delay of 1, yet the model shows 2.
    EXPECT_EQ(m->np_input_delay, 2);
    // Choosing another view by hand ends the state in which the page was opened for the lobby.
    launcher_model_set_view(m.get(), 0);
    EXPECT_EQ(m->np_opened_for_lobby, 0);

    // Without netplay_available the table does not count.
    info.netplay_available = 0;
    // s_net still says that the player is in a lobby, so netplay_available alone keeps the
    // launcher on view 0.
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->view, 0);
    // The state is shared by the whole file and has to be put back for later tests. The checks
    // above are all EXPECT, which carry on after a failure; an ASSERT would return early and skip
    // this line.
    s_net = {};
}

// Views run from 0 to 6. A number outside that range is ignored and not clamped, so 7 and -1 both
// leave view 6 in place. The player index for the configuration page is clamped instead: 11
// becomes 7, the last of eight, even though this default model has only 2 players.
TEST(LauncherModelViews, ViewsAndNames) {
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    launcher_model_set_view(m.get(), 6);
    EXPECT_EQ(m->view, 6);
    launcher_model_set_view(m.get(), 7);
    launcher_model_set_view(m.get(), -1);
    EXPECT_EQ(m->view, 6);
    launcher_model_open_config(m.get(), 11);
    EXPECT_EQ(m->view, 2);
    EXPECT_EQ(m->selected_player, 7);
    // There is nothing to compare here: the call passes if it returns with a null model. The name
    // lookups below likewise answer "?" just past the end of their tables and for -1.
    launcher_model_set_view(nullptr, 1);
    EXPECT_STREQ(launcher_view_name(4), "Mods");
    EXPECT_STREQ(launcher_view_name(7), "?");
    EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
    EXPECT_STREQ(launcher_hotkey_name(16), "?");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_STREQ(launcher_button_name(-1), "?");
}

TEST(LauncherModelDefaults, RestoreAndCommit) {
    MirvekLauncherCSettings defaults = blank_settings();
    defaults.volume = 80;
    defaults.rewind_depth = 75;  // re-validated when restored
    MirvekLauncherCSettings s = blank_settings();
    s.volume = 10;
    MirvekLauncherCGameInfo info = psx_info();
    auto m = new_model();

    launcher_model_init(m.get(), &s, &info, nullptr);
    // No defaults record was given, so the request must not open the confirmation, and a direct
    // restore must leave the volume at 10.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 0);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 10);

    info.defaults = &defaults;
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 1);
    // The request only raises the confirmation flag and cancelling lowers it again. The settings
    // change in the restore call, which also lowers the flag.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 1);
    launcher_model_cancel_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 0);
    launcher_model_request_restore_defaults(m.get());
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 0);
    EXPECT_EQ(m->settings.volume, 80);
    // The restored record goes through the same checks as in init, so its depth of 75 becomes 50
    // and is not copied blindly.
    EXPECT_EQ(m->settings.rewind_depth, 50);

    // The volume in this record starts at 0, so the 80 read after the commit can only have come
    // from the model. The commit to null that follows just has to return.
    MirvekLauncherCSettings out = blank_settings();
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(out.volume, 80);
    launcher_model_commit(m.get(), nullptr);
    EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
}

}  // namespace

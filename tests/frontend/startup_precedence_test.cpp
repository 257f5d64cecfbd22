// Configuration precedence: built-in default < game.toml < settings.toml < mod-owned clamps <
// environment < command line, run through the real start-up steps over files in a temporary
// executable directory.
#include <gtest/gtest.h>

#include "config/runtime_config.h"
#include "config/user_settings.h"
#include "core/dirty_ram.h"
#include "core/psx_cycles.h"
#include "frontend/frontend_state.h"
#include "frontend/startup.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One scenario for settle(), which turns each field into a real source: two files, environment
// variables and command-line words. The table and the tests fill it by position, so the field
// order is part of every braced initializer. An empty game string still produces a valid
// game.toml; leaving the file out takes "-".
struct Layer {
    std::string game;      // appended to a minimal game.toml; "-" = no game.toml at all
    std::string settings;  // settings.toml text; empty = no file
    // Names and values are borrowed pointers, as are the words in args, so whatever they point to
    // must live until settle() returns. String literals do, and so does a temporary path built
    // inside the same call expression.
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<const char*> args;
};

// The path from sources to result is settle(): it lays out the files, sets the environment, parses
// the words and runs the two start-up steps. Results land in two places, the StartupValues passed
// in and the process-wide g_ variables, which is why the fixture resets the latter around each
// test.
class Startup : public testing::Test {
protected:
    void SetUp() override {
        frontend_state_reset();
        // The idle-skip cases expect 1 or 0, so starting from -1 means a run that never writes the
        // variable can't pass by accident.
        g_idle_skip_enabled = -1;
        // The executable gets a subfolder of its own, so files a test puts directly in the
        // temporary directory are not beside the executable.
        exe_dir_ = dir_.path() / "game";
        fs::create_directories(exe_dir_);
        // No such executable is created. The path matters for its folder, where the tests place
        // game.toml and settings.toml.
        argv0_ = (exe_dir_ / "psx-runtime").string();
    }
    void TearDown() override { frontend_state_reset(); }

    // Runs start-up up to the command line's last word. Returns the exit status of the steps.
    int settle(const Layer& layer, StartupValues* v) {
        // A test may call settle() more than once, so both files are removed first and the layer
        // alone decides which exist. Removing a missing file is no error. Copies such as
        // settings.toml.bad are not touched, which lets a test put them in place beforehand.
        fs::remove(exe_dir_ / "game.toml");
        fs::remove(exe_dir_ / "settings.toml");
        if (layer.game != "-") write_text(exe_dir_ / "game.toml", minimal_game_toml(layer.game));
        if (!layer.settings.empty()) write_text(exe_dir_ / "settings.toml", layer.settings);
        // The guards must outlive both start-up steps, so they are held until the function
        // returns. Holding them by pointer lets the vector grow without moving a guard.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : layer.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
        // As in a real argv the program path is word 0, so parsing of the layer's words starts at
        // index 1. There is no closing null entry; the count passed along marks the end.
        std::vector<const char*> argv{argv0_.c_str()};
        argv.insert(argv.end(), layer.args.begin(), layer.args.end());
        // A borrowed pointer into the fixture's string, valid for as long as the fixture and
        // therefore for the whole test body.
        v->argv0 = argv0_.c_str();
        // Defaults go in before parsing because the parser is handed the same net structure; the
        // other way round they would overwrite what the command line had stored there.
        psx_netplay_config_defaults(&v->net);
        cmdline_parse(int(argv.size()), argv.data(), &v->line, &v->net);
        // Capturing starts after parsing, so stdout_ and stderr_ hold the output of the start-up
        // steps alone.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = startup_settle_configuration(v);
        // Overrides run last so that they win over files and environment, and they are skipped
        // when the configuration step fails. The first nonzero status is the one returned.
        if (status == 0) status = startup_apply_command_line_overrides(v);
        // Both captures are collected on success and failure alike, because GoogleTest refuses to
        // start a new capture while one is still active.
        stdout_ = testing::internal::GetCapturedStdout();
        stderr_ = testing::internal::GetCapturedStderr();
        return status;
    }

    TempDir dir_;
    // Being a member, this is in force before SetUp and until the fixture is destroyed, so it also
    // covers tests that call start-up functions without settle().
    ScopedEnv no_appimage_{"APPIMAGE", nullptr};
    fs::path exe_dir_;
    std::string argv0_;
    // Overwritten by each settle() call. Tests that run it twice must check the first run's output
    // before the second.
    std::string stdout_, stderr_;
};

struct PrecedenceCase {
    // Becomes the last part of the test name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    Layer layer;
    // Address of the variable to check. It is read after settle() has run, so the table can be
    // built before any configuration exists.
    int32_t* value;
    int32_t expected;
};

// Every layer that sets the value is listed; the expected value comes from the highest one.
const PrecedenceCase kPrecedence[] = {
    {"RendererDefault", {"-", "", {}, {}}, &g_video_renderer, 1},
    {"RendererGame", {"[video]\nrenderer = \"software\"\n", "", {}, {}}, &g_video_renderer, 0},
    {"RendererSettingsOverGame",
     {"[video]\nrenderer = \"software\"\n", "[video]\nrenderer = \"opengl\"\n", {}, {}},
     &g_video_renderer,
     1},
    {"RendererCommandLineOverSettings",
     {"[video]\nrenderer = \"software\"\n", "[video]\nrenderer = \"opengl\"\n", {}, {"--renderer", "software"}},
     &g_video_renderer,
     0},
    {"SettingsVulkanWithoutOfferBecomesOpenGL",
     {"[video]\nrenderer = \"software\"\n", "[video]\nrenderer = \"vulkan\"\n", {}, {}},
     &g_video_renderer,
     1},
    {"SettingsVulkanOffered",
     {"[video]\noffer_vulkan = true\n", "[video]\nrenderer = \"vulkan\"\n", {}, {}},
     &g_video_renderer,
     2},
    {"SupersamplingGame", {"[video]\nsupersampling = 2\n", "", {}, {}}, &g_video_scale, 2},
    {"SupersamplingSettings", {"[video]\nsupersampling = 2\n", "[video]\nsupersampling = 3\n", {}, {}}, &g_video_scale, 3},
    {"SettingsFieldAbsentKeepsGame", {"[video]\nsupersampling = 2\n", "[video]\nvsync = \"off\"\n", {}, {}}, &g_video_scale, 2},
    {"VsyncGame", {"[video]\nvsync = \"off\"\n", "", {}, {}}, &g_video_vsync, 0},
    {"VsyncSettings", {"[video]\nvsync = \"off\"\n", "[video]\nvsync = \"adaptive\"\n", {}, {}}, &g_video_vsync, -1},
    {"VsyncEnvironment",
     {"[video]\nvsync = \"off\"\n", "[video]\nvsync = \"adaptive\"\n", {{"PSX_VSYNC", "2"}}, {}},
     &g_video_vsync,
     2},
    {"LowLatencyEnvironmentZero",
     {"", "[video]\nlow_latency_input = true\n", {{"PSX_LOW_LATENCY_INPUT", "0"}}, {}},
     &g_low_latency_input,
     0},
    // The number switches used as flags take the words for on; "off" and "no" read as 0.
    {"VsyncEnvironmentYes", {"[video]\nvsync = \"off\"\n", "", {{"PSX_VSYNC", "yes"}}, {}}, &g_video_vsync, 1},
    {"VsyncEnvironmentTrueAnyCase", {"[video]\nvsync = \"off\"\n", "", {{"PSX_VSYNC", "TRUE"}}, {}}, &g_video_vsync, 1},
    {"VsyncEnvironmentOff", {"", "", {{"PSX_VSYNC", "off"}}, {}}, &g_video_vsync, 0},
    {"LowLatencyEnvironmentNo",
     {"", "[video]\nlow_latency_input = true\n", {{"PSX_LOW_LATENCY_INPUT", "no"}}, {}},
     &g_low_latency_input,
     0},
    {"Smooth60EnvironmentOn", {"", "", {{"PSX_SMOOTH_60FPS", "On"}}, {}}, &g_smooth_60fps, 1},
    {"InterpolationEnvironmentTrue",
     {"[video]\nframe_interpolation = true\n", "", {{"PSX_FRAME_INTERPOLATION", "true"}}, {}},
     &g_frame_interpolation,
     1},
    {"InterpolationIsModOwned", {"[video]\nframe_interpolation = true\n", "", {}, {}}, &g_frame_interpolation, 0},
    {"InterpolationEnvironmentAfterTheClamp",
     {"[video]\nframe_interpolation = true\n", "", {{"PSX_FRAME_INTERPOLATION", "1"}}, {}},
     &g_frame_interpolation,
     1},
    {"InterpolationFps60Ignored", {"", "", {{"PSX_FRAME_INTERPOLATION_FPS", "60"}}, {}}, &g_frame_interpolation_fps, 0},
    {"InterpolationFps120", {"", "", {{"PSX_FRAME_INTERPOLATION_FPS", "120"}}, {}}, &g_frame_interpolation_fps, 120},
    {"Smooth60Environment", {"", "", {{"PSX_SMOOTH_60FPS", "1"}}, {}}, &g_smooth_60fps, 1},
    {"AspectIsClamped", {"", "[video]\naspect_ratio = \"16:9\"\n", {}, {}}, &g_video_aspect_num, 4},
    {"WindowWidthGame", {"[video]\nwindow_width = 1024\n", "", {}, {}}, &g_video_win_w, 1024},
    {"WindowWidthSettings", {"[video]\nwindow_width = 1024\n", "[video]\nwindow_width = 3840\n", {}, {}},
     &g_video_win_w, 3840},
    {"ScreenModelSettings", {"[video]\ncrt_filter = \"crt\"\n", "[video]\ncrt_filter = \"composite\"\n", {}, {}},
     &g_video_screen, 2},
    {"FullscreenSettings", {"", "[video]\nfullscreen = 2\n", {}, {}}, &g_fullscreen, 2},
    {"AudioRateSettings", {"", "[audio]\nfrequency = 48000\n", {}, {}}, &g_audio_freq, 48000},
    {"RewindDepthSettings", {"", "[video]\nrewind_depth = 200\n", {}, {}}, &g_rewind_depth, 200},
    {"DeadzoneGame", {"[controller]\ndeadzone = 100\n", "", {}, {}}, &controller_deadzone, 100},
    {"DeadzoneSettings", {"[controller]\ndeadzone = 100\n", "[controller]\ndeadzone = 200\n", {}, {}},
     &controller_deadzone, 200},
    {"MovieEndTotalGame", {"[video]\nfmv_skip_end_total = 7\n", "", {}, {}}, &g_fmv_skip_end_total, 7},
    {"HotkeyThousandFallsBack", {"", "[hotkeys]\nrewind_pad = 1000\n", {}, {}}, &g_hotkey_pad_rewind, 1272},
    {"HotkeyAboveThousandStays", {"", "[hotkeys]\nrewind_pad = 1001\n", {}, {}}, &g_hotkey_pad_rewind, 1001},
    {"IdleSkipGame", {"[runtime]\nidle_skip = true\n", "", {}, {}}, &g_idle_skip_enabled, 1},
    {"IdleSkipEnvironmentOnlyOne", {"[runtime]\nidle_skip = true\n", "", {{"PSX_IDLE_SKIP", "yes"}}, {}},
     &g_idle_skip_enabled, 0},
    {"CpuPresentSwitch", {"", "", {{"PSX_GL_FORCE_CPU_PRESENT", "1"}}, {}}, &g_gl_fbo_present, 0},
    {"PlayersWithoutMultitap", {"[controller]\nmultitap_port = 1\n", "", {}, {}}, &g_offline_pad_count, 1},
    {"LockedDigitalModeBeatsSettings",
     {"[controller]\nlock_mode = true\ndefault_mode = \"digital\"\n", "[controller]\np1_mode = \"analog\"\n", {}, {}},
     &g_force_digital_pads,
     1},
    {"UnlockedModeLeavesPadsFree",
     {"[controller]\ndefault_mode = \"digital\"\n", "[controller]\np1_mode = \"analog\"\n", {}, {}},
     &g_force_digital_pads,
     0},
};

// GoogleTest finds this by argument lookup and shows the case name; without it a parameter would
// be printed as raw bytes.
void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.name; }

// Startup already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Precedence : public Startup, public testing::WithParamInterface<PrecedenceCase> {};

TEST_P(Precedence, HighestLayerWins) {
    StartupValues v;
    // Stops here on a failed start-up, since the variable would then hold a half-applied
    // configuration. The message is streamed after settle() returns, so it shows this run's
    // stderr.
    ASSERT_EQ(settle(GetParam().layer, &v), 0) << stderr_;
    // For example, RendererCommandLineOverSettings goes software (0), then opengl (1), then back
    // to 0 through --renderer. The order of the clamp shows in the interpolation pair: true in
    // game.toml alone ends as 0, while adding PSX_FRAME_INTERPOLATION=1 ends as 1, because the
    // environment is applied after the clamp.
    EXPECT_EQ(*GetParam().value, GetParam().expected) << stdout_ << stderr_;
}

// Yields names such as Startup/Precedence.HighestLayerWins/VsyncGame, so one row can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Startup, Precedence, testing::ValuesIn(kPrecedence),
                         [](const testing::TestParamInfo<PrecedenceCase>& info) { return std::string(info.param.name); });

TEST_F(Startup, BrokenSettingsAreSetAsideAndGameValuesStand) {
    // Occupies the name that the new broken copy needs, which forces the older one to move to
    // .bad.1.
    write_text(exe_dir_ / "settings.toml.bad", "older broken file");
    StartupValues v;
    // A broken settings.toml is not fatal: the status stays 0 and start-up goes on with game.toml.
    // The renderer line before the syntax error is valid, which tests that nothing of the file is
    // applied in part.
    ASSERT_EQ(settle({"[video]\nsupersampling = 2\nrenderer = \"software\"\n",
                      "[video]\nrenderer = \"vulkan\"\nsupersampling = = 4\n", {}, {}},
                     &v),
              0);
    const fs::path bad = exe_dir_ / "settings.toml.bad";
    // Compares all of stderr, so any extra line printed by the start-up steps also fails the test.
    EXPECT_EQ(stderr_,
              "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were ignored this "
              "run (renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n" +
                  bad.string() +
                  "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                  "fresh settings.toml will be written).\n");
    // The file was moved rather than copied, so its name is free for a fresh settings.toml.
    EXPECT_FALSE(fs::exists(exe_dir_ / "settings.toml"));
    EXPECT_EQ(read_text(bad), "[video]\nrenderer = \"vulkan\"\nsupersampling = = 4\n");
    EXPECT_EQ(read_text(exe_dir_ / "settings.toml.bad.1"), "older broken file") << "the older broken copy is kept";
    EXPECT_EQ(g_video_scale, 2);
    // Software from game.toml. Had the vulkan line been taken, the result would be 1, since vulkan
    // without the offer becomes OpenGL.
    EXPECT_EQ(g_video_renderer, 0);
}

// Every earlier broken copy survives: each new one takes ".bad" and the one before moves on to the
// first free number.
TEST_F(Startup, BrokenSettingsKeepEveryEarlierCopy) {
    // The number grows with the order of displacement, not with age: .bad is the newest copy, and
    // .bad.1 was displaced before it.
    write_text(exe_dir_ / "settings.toml.bad", "second");
    write_text(exe_dir_ / "settings.toml.bad.1", "first");
    StartupValues v;
    ASSERT_EQ(settle({"", "renderer = = 1\n", {}, {}}, &v), 0);
    EXPECT_EQ(read_text(exe_dir_ / "settings.toml.bad"), "renderer = = 1\n");
    EXPECT_EQ(read_text(exe_dir_ / "settings.toml.bad.1"), "first");
    // .bad.1 is taken, so "second" moves to .bad.2, the first free number, and only then can the
    // new file take .bad.
    EXPECT_EQ(read_text(exe_dir_ / "settings.toml.bad.2"), "second");
    EXPECT_NE(stderr_.find("The broken file was preserved as:\n" + (exe_dir_ / "settings.toml.bad").string()),
              std::string::npos)
        << stderr_;
}

// Calls the settings step directly, because settle() begins by removing settings.toml, and
// fs::remove throws on a directory that isn't empty.
TEST_F(Startup, SettingsDirectoryIsNamedAndLeftInPlace) {
    StartupValues v;
    // Normally filled in by settle(); the settings step needs it here to find the executable's
    // folder.
    v.argv0 = argv0_.c_str();
    fs::create_directory(exe_dir_ / "settings.toml");
    write_text(exe_dir_ / "settings.toml" / "inside", "kept");
    testing::internal::CaptureStderr();
    startup_apply_user_settings(&v);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Settings file ignored: settings.toml is a directory, not a file, so no settings were read this "
                   "run:\n" +
                       (exe_dir_ / "settings.toml").string() +
                       "\n\nMove the directory away; the launcher writes a fresh settings.toml when you set your "
                       "options again.\n");
    EXPECT_TRUE(fs::is_directory(exe_dir_ / "settings.toml"));
    EXPECT_EQ(read_text(exe_dir_ / "settings.toml" / "inside"), "kept");
    // Unlike a file with a syntax error, a directory is not renamed out of the way.
    EXPECT_FALSE(fs::exists(exe_dir_ / "settings.toml.bad"));
}

TEST_F(Startup, TextValuesFollowTheSameOrder) {
    const fs::path settings_bios = write_text(dir_.path() / "s.bin", "x");
    // A relative --memcard-dir is below the working folder, not the executable's.
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    StartupValues v;
    // Starts as a value that is no success status and lives outside the block, so it can be
    // checked once the working folder is restored.
    int settled = -1;
    {
        // The working folder is changed for settle() alone. It differs from the executable's
        // folder, so the two possible bases for a relative path give different results.
        const ScopedWorkingDir in_work(work);
        // The card folder is set by all three sources, cards-game, /cards-settings and cards-cli,
        // and the title by two, so the command line has something to beat each time. The BIOS path
        // comes from settings.toml only and must come through unchanged.
        settled = settle({"[runtime]\nwindow_title = \"From Game\"\nmemcard_dir = \"cards-game\"\n",
                          "[bios]\npath = \"" + settings_bios.string() + "\"\n[memcard]\ndir = \"/cards-settings\"\n",
                          {},
                          {"--window-title", "From CLI", "--memcard-dir", "cards-cli"}},
                         &v);
    }
    ASSERT_EQ(settled, 0) << stderr_;
    EXPECT_EQ(v.window_title, "From CLI");
    EXPECT_EQ(v.writable_dir, work / "cards-cli");
    // The override step creates the folder as well as recording its path.
    EXPECT_TRUE(fs::is_directory(work / "cards-cli"));
    EXPECT_FALSE(fs::exists(exe_dir_ / "cards-cli"));
    EXPECT_NE(stdout_.find("krovaneth: CLI writable-state directory = " + (work / "cards-cli").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(v.bios_argument, settings_bios.string());
    EXPECT_TRUE(v.bios_given);
    EXPECT_NE(stdout_.find("krovaneth: loaded game config " + (exe_dir_ / "game.toml").string() +
                           " (Grendavor, SLUS-01234)\n"),
              std::string::npos);

    // A new object, so nothing settled in the first run can carry over and satisfy the checks
    // below.
    StartupValues w;
    ASSERT_EQ(settle({"-", "[bios]\npath = \"s.bin\"\n[memcard]\ndir = \"/cards-settings\"\n", {}, {"--bios", "cli.bin"}},
                     &w),
              0);
    // The command line beats settings.toml here too. The text is kept as given; no file called
    // cli.bin is created by this test.
    EXPECT_EQ(w.bios_argument, "cli.bin");
    EXPECT_EQ(w.writable_dir, fs::path("/cards-settings"));
    // With neither a game.toml nor --window-title, the title falls back to the built-in one.
    EXPECT_EQ(w.window_title, "Grendavor");
}

TEST_F(Startup, StartupValuesFollowTheSameOrder) {
    StartupValues v;
    // Mixes values set by one file with values set by both. bios_hle goes from false to true and
    // language from "fr" to "de", while fast_boot and bios_hle_keep_intro, absent from
    // settings.toml, keep what game.toml gave them.
    ASSERT_EQ(settle({"[runtime]\nfast_boot = true\nbios_hle = false\nbios_hle_keep_intro = true\n"
                      "[localization]\nlanguage = \"fr\"\n[controller]\nmultitap_port = 2\nmultitap_analog = false\n",
                      "[video]\nbios_hle = true\n[localization]\nlanguage = \"de\"\n[netplay]\nplayer_name = \"P\"\n"
                      "lan_broadcast = \"127.0.0.7\"\naddress_echo = \"127.0.0.1:8080\"\nstun_server = \"127.0.0.1:3478\"\n"
                      "[launcher]\nskip_launcher = true\n[memcard]\ncard2 = \"b.mcd\"\nenable1 = false\n",
                      {},
                      {}},
                     &v),
              0)
        << stderr_;
    EXPECT_TRUE(v.fast_boot);
    EXPECT_TRUE(v.bios_hle);
    EXPECT_TRUE(v.bios_hle_keep_intro);
    EXPECT_EQ(v.language, "de");
    EXPECT_EQ(v.player_name, "P");
    EXPECT_EQ(v.lan_broadcast, "127.0.0.7");
    EXPECT_EQ(v.address_echo, "127.0.0.1:8080");
    EXPECT_EQ(v.stun_server, "127.0.0.1:3478");
    EXPECT_TRUE(v.settings_skip_launcher);
    EXPECT_TRUE(v.multitap);
    EXPECT_FALSE(v.multitap_analog);
    // The file counts cards from 1 and the arrays from 0: card2 fills index 1 and enable1 clears
    // index 0. Card 1 has no path set, so its entry stays empty, and enable2 is absent, so card 2
    // stays enabled.
    EXPECT_EQ(v.card_path[0], fs::path());
    EXPECT_EQ(v.card_path[1], fs::path("b.mcd"));
    EXPECT_FALSE(v.card_enabled[0]);
    EXPECT_TRUE(v.card_enabled[1]);
}

// The frontend variables that a configuration file can set, as numbers.
std::vector<double> configurable_state() {
    // Everything is widened to double so that integers and fractions fit one comparable vector;
    // 32-bit integers convert exactly. A new configurable variable has to be added here, or the
    // test of silent files won't notice a wrong default for it.
    return {double(g_video_renderer), double(g_video_scale), double(g_video_aa), double(g_video_texfilter),
            double(g_video_fmv_filter), double(g_video_geometry_correction), double(g_video_pgxp_cpu_mode),
            double(g_video_pgxp_tolerance), double(g_video_screen), double(g_video_aspect_num),
            double(g_video_aspect_den), double(g_video_win_w), double(g_video_win_w_explicit), double(g_fullscreen),
            double(g_video_vsync), double(g_low_latency_input), double(g_frame_interpolation),
            double(g_frame_interpolation_fps), double(g_audio_freq), double(g_audio_spu_hq), double(g_rewind_depth),
            double(g_hotkey_pad_rewind), double(g_auto_skip_fmv), double(controller_deadzone),
            double(g_fmv_skip_end_total), double(g_fmv_skip_no_xa_hold), double(g_openbios_allowed)};
}

// A game.toml that is silent leaves every frontend default as it was: the built-in defaults and
// the loader's agree.
TEST_F(Startup, SilentFilesKeepEveryDefault) {
    frontend_state_reset();
    const std::vector<double> defaults = configurable_state();
    // Default-constructed configurations stand for files that set nothing. They are taken in the
    // same order as at start-up, game first and user settings second.
    frontend_state_take_game_config(KrovanethV4::RuntimeConfig{});
    frontend_state_take_user_settings(KrovanethV4::UserSettings{});
    // A mismatch is reported as bare numbers, so the position in the list above tells which
    // variable differs.
    EXPECT_EQ(configurable_state(), defaults);
}

TEST_F(Startup, LockedPadModesReturnToGameToml) {
    StartupValues v;
    ASSERT_EQ(settle({"[controller]\nlock_mode = true\np1_mode = \"analog\"\np2_mode = \"digital\"\n",
                      "[controller]\np1_mode = \"digital\"\np2_mode = \"analog\"\np3_mode = \"digital\"\n", {}, {}},
                     &v),
              0);
    // Index 0 is player 1. From game.toml, analog gives 1 and digital gives 2; ports it leaves out
    // get 1. The settings ask for the opposite on ports 1 and 2 and for digital on port 3, so a
    // leak would show as 2, 1, 2.
    EXPECT_EQ(v.pad_mode, (std::array<int32_t, kStartupPorts>{1, 2, 1, 1, 1}));
    // The lock alone does not force digital pads; the table's locked case reaches 1 with
    // default_mode = "digital" as well.
    EXPECT_EQ(g_force_digital_pads, 0);
    EXPECT_TRUE(v.multitap_analog);
}

TEST_F(Startup, OverlayRegionFromTheGameText) {
    StartupValues v;
    ASSERT_EQ(settle({"", "", {}, {}}, &v), 0);
    EXPECT_EQ(g_overlay_region_floor, 0x30000u);
    EXPECT_EQ(g_text_image_lo, 0x10000u);
    EXPECT_NE(stdout_.find("krovaneth: overlay_region_floor = 0x30000 (game text end), text_image_lo = 0x10000\n"),
              std::string::npos);
    StartupValues w;
    ASSERT_EQ(settle({"", "", {{"PSX_OVERLAY_REGION_FLOOR", "0x80100000"}}, {}}, &w), 0);
    // The override is stored without the segment bit of the address: 0x80100000 becomes 0x100000,
    // in the same form as the floor taken from the game text.
    EXPECT_EQ(g_overlay_region_floor, 0x100000u);
}

TEST_F(Startup, Failures) {
    StartupValues v;
    // An unclosed table header. The step is called directly below because settle() would replace
    // this file with a valid one.
    write_text(exe_dir_ / "game.toml", "[game\n");
    v.argv0 = argv0_.c_str();
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_settle_configuration(&v), 1);
    // rfind with position 0 can match at the very start only, so this is a "starts with" check
    // that leaves the loader's own error text open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "krovaneth: failed to load --game " + (exe_dir_ / "game.toml").string() + ": ", 0),
              0u);

    StartupValues w;
    // A regular file can't contain a folder, so creating "file/sub" must fail whatever rights the
    // test runs with.
    write_text(dir_.path() / "file", "x");
    EXPECT_EQ(settle({"", "", {}, {"--memcard-dir", (dir_.path() / "file" / "sub").c_str()}}, &w), 1);
    EXPECT_EQ(stderr_.rfind("krovaneth: cannot create --memcard-dir " + (dir_.path() / "file" / "sub").string() + ": ",
                            0),
              0u);
}

TEST_F(Startup, LauncherDecision) {
    StartupValues v;
    EXPECT_TRUE(startup_launcher_wanted(v));
    v.settings_skip_launcher = true;
    EXPECT_FALSE(startup_launcher_wanted(v));
    // An explicit request for the launcher wins over the setting that skips it.
    v.line.force_launcher = true;
    EXPECT_TRUE(startup_launcher_wanted(v));
    StartupValues w;
    {
        // Even "0" suppresses the launcher, so the variable's presence counts and not its value.
        // The block ends its effect before the headless check, which must give false on its own.
        ScopedEnv skip("PSX_NO_LAUNCHER", "0");
        EXPECT_FALSE(startup_launcher_wanted(w));
    }
    g_headless = 1;
    EXPECT_FALSE(startup_launcher_wanted(w));
}

}  // namespace

// The runtime block of game.toml: defaults, precedence between keys, and the accepted edges of
// each range (the refusals are in the game.toml message table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/game_config.h"
#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;

// Loads a small game.toml through load_game_config and checks the runtime part of what comes back.
// The fixture's runtime() puts a fixed [game] and [recompiler] head before the tables a test
// passes in, writes the file into the fixture's own temporary directory and loads it, so a test
// states just the keys it is about. A call replaces the file of the call before it, and nothing
// carries over between loads.
class RuntimeBlockTest : public ::testing::Test {
protected:
    RuntimeBlockTest() { write_text(dir_.path() / ".gitignore", ""); }

    // The head ends inside [recompiler], so the tables text must open with a header of its own; a
    // bare key would land in [recompiler]. It must not repeat [game] or [recompiler] either, since
    // TOML refuses a table defined twice.
    RuntimeConfig runtime(const std::string& tables) {
        const std::string game = "[game]\nname = \"G\"\nexe = \"x\"\nload_address = \"80010000\"\n"
                                 "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                                 "[recompiler]\nseeds = \"s\"\n";
        return load_game_config(write_text(dir_.path() / "game.toml", game + tables)).runtime;
    }

    TempDir dir_;
};

TEST_F(RuntimeBlockTest, DefaultsWithoutAnyTable) {
    RuntimeConfig c = runtime("");
    EXPECT_EQ(c.language, "en");
    EXPECT_EQ(c.renderer, 1);
    EXPECT_EQ(c.vsync, 1);
    EXPECT_EQ(c.supersampling, 1);
    EXPECT_EQ(c.aspect_num, 4);
    EXPECT_EQ(c.aspect_den, 3);
    EXPECT_EQ(c.buffer_ms, 180);
    EXPECT_EQ(c.tolvani_mode, "stock");
    // The mode already reads "stock" with no table in the file, so this flag is what tells a
    // default from a choice; pad_modes_set does the same for the pad modes.
    EXPECT_FALSE(c.has_tolvani_timing);
    EXPECT_EQ(c.pad_mode[0], 1);
    EXPECT_EQ(c.pad_mode[1], 1);
    EXPECT_FALSE(c.pad_modes_set);
    EXPECT_TRUE(c.warm_cd_routes.empty());
    EXPECT_TRUE(c.openbios);
    EXPECT_TRUE(c.bios_hle);
    EXPECT_TRUE(c.hle_scheduler);
    EXPECT_TRUE(c.antialiasing);
    EXPECT_TRUE(c.low_latency_input);
    EXPECT_TRUE(c.offer_frame_interpolation);
    EXPECT_TRUE(c.offer_skip_fmv);
    EXPECT_EQ(c.fmv_skip_no_xa_hold, 4);
    EXPECT_DOUBLE_EQ(c.pgxp_tolerance, 0.5);
    EXPECT_FALSE(c.debug_port.present);
    EXPECT_FALSE(c.multitap_port.present);
    // A setting that is not present still carries a usable default in value.
    EXPECT_EQ(c.multitap_port.value, 1);
    EXPECT_TRUE(c.multitap_analog.value);
}

TEST_F(RuntimeBlockTest, LanguagePrecedenceAndOfferedLanguages) {
    // Inside [localization] the default key beats language, and [runtime] language beats both.
    EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n").language, "de");
    EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"es\"\n").language, "es");
    // A languages value that is not an array gives an empty list, not an exception.
    EXPECT_TRUE(runtime("[localization]\nlanguages = \"en\"\n").languages.empty());
    // Of the five entries two survive: an entry needs a table with a non-empty code, so the one
    // without a code, the empty code and the bare "fr" are dropped. "ja" has no label and takes
    // its code as one.
    RuntimeConfig c = runtime(R"([localization]
languages = [{code = "en", label = "English"}, {label = "No code"}, {code = ""}, {code = "ja"}, "fr"]
)");
    ASSERT_EQ(c.languages.size(), 2u);
    EXPECT_EQ(c.languages[0].label, "English");
    EXPECT_EQ(c.languages[1].code, "ja");
    EXPECT_EQ(c.languages[1].label, "ja");
}

TEST_F(RuntimeBlockTest, RuntimeTableValues) {
    RuntimeConfig c = runtime(R"([runtime]
debug_port = 65535
window_title = "Grendavor"
controller = "DualShock"
memcard_dir = "cards"
disc_speed = "4x"
instant_max_per_frame = 4096
overlay_capture_persist_dir = "caps/run/..x"
turbo_loads = false
overlay_autocompile_cmd = ""
overlay_autocompile_cmd_tcc = "tcc -shared"
overlay_backend = "dlopen"
overlay_native_block = ["80010000", "0x80020000"]
)");
    EXPECT_TRUE(c.debug_port.present);
    EXPECT_EQ(c.debug_port.value, 65535);
    EXPECT_EQ(c.window_title.value, "Grendavor");
    // The controller word is stored in lower case.
    EXPECT_EQ(c.controller.value, "dualshock");
    // A relative directory is taken from the folder of game.toml; the absolute "/cards" at the end
    // of this test stays as written.
    EXPECT_EQ(c.memcard_dir.value, dir_.path() / "cards");
    EXPECT_EQ(c.disc_speed.value, "4x");
    EXPECT_EQ(c.instant_max_per_frame.value, 4096u);
    // "..x" is an ordinary name that merely starts with two dots, so it is accepted and kept as
    // text.
    EXPECT_EQ(c.overlay_capture_persist_dir, "caps/run/..x");
    // Present means the key was given, even as false, and giving turbo_loads does not set
    // offer_turbo_loads.
    EXPECT_TRUE(c.turbo_loads.present);
    EXPECT_FALSE(c.offer_turbo_loads.present);
    // An empty command counts as not given.
    EXPECT_FALSE(c.overlay_autocompile_cmd.present);
    EXPECT_EQ(c.overlay_autocompile_cmd_tcc.value, "tcc -shared");
    // Addresses are hexadecimal strings, with or without the 0x prefix.
    EXPECT_EQ(c.overlay_native_block, (std::vector<uint32_t>{0x80010000, 0x80020000}));
    EXPECT_EQ(runtime("[runtime]\nmemcard_dir = \"/cards\"\n").memcard_dir.value, "/cards");
}

TEST_F(RuntimeBlockTest, WarmRoutes) {
    // Capturing must start before the load, because the warning is printed while the file is read.
    testing::internal::CaptureStderr();
    RuntimeConfig c = runtime(R"([runtime.warm_cd_route]
arm_lba = 100
lbas = [200]
[[runtime.warm_cd_routes]]
arm_lba = 7
lbas = [5, 6, 2147483647]
[[runtime.warm_cd_routes]]
arm_lba = 7
lbas = [9]
instant_max_per_frame = 4096
)");
    // Comparing the whole output also proves that the two routes sharing arm_lba 7 bring no
    // warning of their own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krovaneth: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    // The deprecated single table comes first, then the array's routes in file order; equal
    // arm_lba values are neither merged nor refused.
    ASSERT_EQ(c.warm_cd_routes.size(), 3u);
    EXPECT_EQ(c.warm_cd_routes[0].arm_lba, 100u);
    EXPECT_EQ(c.warm_cd_routes[1].lbas, (std::vector<uint32_t>{5, 6, 2147483647}));
    // A route without its own limit gets 32.
    EXPECT_EQ(c.warm_cd_routes[1].instant_max_per_frame, 32u);
    EXPECT_EQ(c.warm_cd_routes[2].instant_max_per_frame, 4096u);

    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
    EXPECT_EQ(runtime(sixteen).warm_cd_routes.size(), 16u);
    // Sixteen routes load and the seventeenth makes the load throw.
    EXPECT_THROW(runtime(sixteen + "[[runtime.warm_cd_routes]]\narm_lba = 99\nlbas = [1]\n"), std::runtime_error);
    std::string lbas = "0";
    for (int i = 1; i < 64; ++i) lbas += ", " + std::to_string(i);
    EXPECT_EQ(runtime("[[runtime.warm_cd_routes]]\narm_lba = 0\nlbas = [" + lbas + "]\n").warm_cd_routes[0].lbas.size(), 64u);
    // The list holds 0 to 63, which is 64 entries and still accepted; the appended 64 is the 65th
    // and throws.
    EXPECT_THROW(runtime("[[runtime.warm_cd_routes]]\narm_lba = 0\nlbas = [" + lbas + ", 64]\n"), std::runtime_error);
}

TEST_F(RuntimeBlockTest, TimingVideoAndAudio) {
    RuntimeConfig c = runtime(R"([tolvani_timing]
mode = "Medium"
extra_early = 60
extra_late = 0
[video]
supersampling = 4
window_width = 7680
texture_filtering = "bilinear"
fmv_filter = "bicubic"
renderer = "vulkan"
pgxp_tolerance = 2.5
crt_filter = "trinitron"
fmv_skip_total_table = -5
fmv_skip_no_xa_hold = 3600
vsync = "vsync"
frame_interpolation_fps = 90
aspect_ratio = "21:9"
[audio]
buffer_ms = 500
spu_hq = true
)");
    EXPECT_TRUE(c.has_tolvani_timing);
    EXPECT_EQ(c.tolvani_mode, "medium");
    EXPECT_EQ(c.tolvani_extra_early, 60);
    EXPECT_EQ(c.supersampling, 4);
    EXPECT_EQ(c.window_width, 7680);
    EXPECT_EQ(c.texture_filtering, 1);
    EXPECT_EQ(c.fmv_filter, 3);
    EXPECT_EQ(c.renderer, 2);
    EXPECT_DOUBLE_EQ(c.pgxp_tolerance, 2.5);
    EXPECT_EQ(c.crt_filter, 3);
    EXPECT_EQ(c.fmv_skip_total_table, -5);
    EXPECT_EQ(c.fmv_skip_no_xa_hold, 3600);
    EXPECT_EQ(c.vsync, 1);
    EXPECT_EQ(c.frame_interpolation_fps, 90);
    EXPECT_EQ(c.aspect_num, 21);
    EXPECT_EQ(c.aspect_den, 9);
    EXPECT_EQ(c.buffer_ms, 500);
    EXPECT_TRUE(c.spu_hq);
    // Zero frames per second loads without an exception, and "adaptive" is stored as -1 where
    // "vsync" is 1.
    EXPECT_EQ(runtime("[video]\nframe_interpolation_fps = 0\nvsync = \"adaptive\"\n").vsync, -1);
    // An empty table is enough to set the flag.
    EXPECT_TRUE(runtime("[tolvani_timing]\n").has_tolvani_timing);
}

TEST_F(RuntimeBlockTest, ControllerKeysLaterWins) {
    // default_analog = false gives both pads mode 2 (digital), then p1_mode puts the first back to
    // 1 (analog); the word's case does not matter.
    RuntimeConfig c = runtime("[controller]\ndefault_analog = false\np1_mode = \"ANALOG\"\n");
    EXPECT_TRUE(c.pad_modes_set);
    EXPECT_EQ(c.pad_mode[0], 1);
    EXPECT_EQ(c.pad_mode[1], 2);
    // p2_analog = false alone would give 2, but default_mode overrides it.
    c = runtime("[controller]\np2_analog = false\ndefault_mode = \"sideways\"\n");
    EXPECT_EQ(c.pad_mode[1], 1);  // an unknown word gives analog, silently
    c = runtime(R"([controller]
p1_device = "keyboard"
p2_device = ""
deadzone = 32767
multitap_port = 2
multitap_analog = false
anti_deadzone = 0
)");
    EXPECT_EQ(c.pad_device[0].value, "keyboard");
    EXPECT_FALSE(c.pad_device[1].present);
    EXPECT_EQ(c.deadzone.value, 32767);
    EXPECT_EQ(c.multitap_port.value, 2);
    // False and zero are real choices here, so presence has to be checked apart from the value.
    EXPECT_TRUE(c.multitap_analog.present);
    EXPECT_FALSE(c.multitap_analog.value);
    EXPECT_TRUE(c.anti_deadzone.present);
}

}  // namespace

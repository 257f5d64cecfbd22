// The runtime as a user starts it. The plain runtime (build/psx-runtime) is the setup host: its
// registry is empty, so these runs end at the BIOS step, after everything before it has spoken.
// The last tests run the whole runtime in this process with the test ROM registered as the
// build's shipped image; its kernel boots a program that returns at once, so each run goes
// through machine bring-up to the normal exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_loader.h"
#include "codecache/ps1_exe_parser.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/fntrace.h"
#include "frontend/frontend_state.h"
#include "frontend/session_pass.h"
#include "frontend/startup.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "state/psx_rewind.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/child_output.h"
#include "tests/support/crc_forge.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/png_picture.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime";
const std::string kNoBios = "krovaneth: no BIOS selected; exiting.\n";

// The in-process runs install the runtime's exit report, which every later exit of the program or
// of a death test's child writes into its working directory: the program works in a directory of
// its own, removed after the report (made before the report's handler, the directory goes after it).
TempDir s_work_dir;
struct WorkingDirSandbox : testing::Environment {
    void SetUp() override { ASSERT_EQ(chdir(s_work_dir.path().c_str()), 0); }
};
[[maybe_unused]] testing::Environment* const s_working_dir_sandbox =
    testing::AddGlobalTestEnvironment(new WorkingDirSandbox);

std::vector<uint8_t> sized_with_crc(size_t size, uint32_t crc) {
    std::vector<uint8_t> bytes(size, 0x33);
    crc32_forge(bytes, 100, crc);
    return bytes;
}

class RuntimeRun : public testing::Test {
protected:
    // Runs the runtime from the temporary executable directory (through APPIMAGE, so that
    // everything "next to the executable" is looked up there), with a clean launcher switch.
    ChildResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv{"env", "-C", exe_dir().string(), "-u", "PSX_NO_LAUNCHER", "-u", "PSX_HEADLESS",
                                      "APPIMAGE=" + (exe_dir() / "Game.AppImage").string()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(kRuntime);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_child(argv);
    }
    fs::path exe_dir() const { return dir_.path() / "install"; }
    void SetUp() override { fs::create_directories(exe_dir()); }

    TempDir dir_;
};

TEST_F(RuntimeRun, SetupHostWithoutAnyBios) {
    const ChildResult r = run({"--headless"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("krovaneth: main() entered\nSetup host \xE2\x80\x94 finish Generate & rebuild: This "
                          "executable is the first-run setup host",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - kNoBios.size()), kNoBios);
}

// With a display the setup host opens its launcher on the first-run wizard: a popup in the panel
// colour, 640 wide, centred over the dimmed launcher. A copy of the picture is left in the build directory for the README.
// The window has the size a user gets (1100 x 880): the steps scroll and the Continue and Quit
// buttons stay in sight at the popup's foot.
TEST_F(RuntimeRun, SetupHostOpensTheFirstRunWizard) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    const std::string shot = (dir_.path() / "setup-wizard.png").string();
    const ChildResult r = run({}, {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11", window_child_leak_check_off(),
                                   "ZOR_SCRIPT=wait:13;shot:" + shot + ";quit"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("krovaneth: launcher closed; exiting."), std::string::npos) << r.out;
    Picture picture;
    ASSERT_TRUE(load_png(shot, &picture)) << r.err;
    ASSERT_EQ(picture.w, 1100);
    ASSERT_EQ(picture.h, 880);
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    const float* c = theme.colors[kThPanel];
    const uint32_t panel = uint32_t(c[0] * 255 + 0.5f) << 16 | uint32_t(c[1] * 255 + 0.5f) << 8 | uint32_t(c[2] * 255 + 0.5f);
    auto panel_share = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint32_t p = picture.at(x, y);
                bool near = true;
                for (int shift : {16, 8, 0}) near = near && std::abs(int(p >> shift & 0xFF) - int(panel >> shift & 0xFF)) <= 6;
                n += near;
            }
        return double(n) / double((x1 - x0) * (y1 - y0));
    };
    // Inside the popup (550 +- 320) mostly panel; beside it none.
    EXPECT_GT(panel_share(240, 860, 300, 580), 0.5);
    EXPECT_LT(panel_share(20, 220, 300, 580), 0.01);
    EXPECT_LT(panel_share(880, 1080, 300, 580), 0.01);
    // The buttons at the popup's foot, inside the window: "Quit" has its face (the control colour)
    // between 490 and 590 across, below the steps.
    const float* k = theme.colors[kThControl];
    const uint32_t control = uint32_t(k[0] * 255 + 0.5f) << 16 | uint32_t(k[1] * 255 + 0.5f) << 8 | uint32_t(k[2] * 255 + 0.5f);
    int face_rows = 0;
    for (int y = 700; y < 870; y++) {
        int n = 0;
        for (int x = 495; x < 585; x++) {
            const uint32_t p = picture.at(x, y);
            bool near = true;
            for (int shift : {16, 8, 0}) near = near && std::abs(int(p >> shift & 0xFF) - int(control >> shift & 0xFF)) <= 6;
            n += near;
        }
        face_rows += n > 60;
    }
    EXPECT_GT(face_rows, 15) << "no Quit button in sight";
    std::error_code ec;  // left in the build tree for the README's picture
    fs::copy_file(shot, std::string(PSX_TOOLS_DIR) + "/../setup-wizard.png", fs::copy_options::overwrite_existing, ec);
}

TEST_F(RuntimeRun, RightSizedBiosWithUnknownCrcIsRefused) {
    write_bytes(exe_dir() / "mine.bin", sized_with_crc(524288, 0x0BADC0DE));
    const ChildResult r = run({"--headless", "mine.bin"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "krovaneth: main() entered\nBIOS Mismatch: That BIOS (524288 bytes, CRC32 0BADC0DE) cannot be run by "
              "this build.\n\nThis build is the first-run setup host: no BIOS or game code is compiled into it, so it "
              "runs no BIOS itself. Use Generate & rebuild in the launcher; the game it builds runs your BIOS.\n" +
                  kNoBios);
}

TEST_F(RuntimeRun, BrokenSettingsAreReportedAndKept) {
    write_text(exe_dir() / "game.toml", minimal_game_toml("[video]\nsupersampling = 2\n"));
    write_text(exe_dir() / "settings.toml", "[video\nrenderer = \"software\"\n");
    const ChildResult r = run({"--no-launcher"}, {"PSX_HEADLESS=1"});
    EXPECT_EQ(r.exit_code, 1);
    const fs::path bad = exe_dir() / "settings.toml.bad";
    EXPECT_NE(r.err.find("Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                         "ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved "
                         "as:\n" +
                         bad.string() + "\n\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_text(bad), "[video\nrenderer = \"software\"\n");
    EXPECT_FALSE(fs::exists(exe_dir() / "settings.toml"));
    EXPECT_NE(r.out.find("krovaneth: loaded game config " + (exe_dir() / "game.toml").string() +
                         " (Grendavor, SLUS-01234)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(RuntimeRun, BrokenGameTomlEndsStartUpWithoutGameOption) {
    write_text(exe_dir() / "game.toml", "[game\n");
    const ChildResult r = run({"--headless"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("krovaneth: failed to load --game " + (exe_dir() / "game.toml").string() + ": "),
              std::string::npos)
        << r.err;
}

TEST_F(RuntimeRun, UncreatableMemcardDirectory) {
    write_text(exe_dir() / "file", "x");
    const ChildResult r = run({"--headless", "--memcard-dir", "file/cards"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("krovaneth: cannot create --memcard-dir " + (exe_dir() / "file/cards").string() + ": "),
              std::string::npos)
        << r.err;
}

// The launcher's BIOS field is prepared before its window opens: a retail dump near the
// executable is adopted into bios.cfg, and the session start then reads bios.cfg.
TEST_F(RuntimeRun, RetailDumpAdoptedOnlyWhenTheLauncherRuns) {
    const fs::path dump = write_bytes(exe_dir() / "bios" / "SCPH1001.BIN", sized_with_crc(524288, 0x37157331));
    const fs::path cfg = exe_dir() / "bios.cfg";

    for (const std::vector<std::string>& skip :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{"--no-launcher"}}) {
        const ChildResult r = run(skip);
        EXPECT_EQ(r.err.find("setup adopted"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(cfg));
    }
    ChildResult r = run({}, {"PSX_NO_LAUNCHER=0"});
    EXPECT_EQ(r.err.find("setup adopted"), std::string::npos) << r.err;

    r = run({}, {"PSX_HEADLESS=0"});
    const fs::path canonical = fs::weakly_canonical(dump);
    EXPECT_NE(r.err.find("krovaneth: setup adopted retail BIOS " + canonical.string() + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_text(cfg), canonical.string() + "\n");
    // The session start validated the remembered dump: no image of this build matches it.
    EXPECT_NE(r.err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 37157331)"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1);

    // bios.cfg now exists: a second run adopts nothing, even with the file gone from bios.cfg.
    write_text(cfg, "\n");
    r = run({"--launcher", "--headless"});
    EXPECT_EQ(r.err.find("setup adopted"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(cfg), "\n");
}

// Leaves a program that returns to PC 0 at once for the test ROM's kernel to boot.
void boot_returning_program(void) {
    std::string error;
    const auto exe = Krovaneth::PS1ExeParser::parse_file(std::string(PSX_GUEST_DIR) + "/session_return.exe", &error);
    if (!exe || !test_rom_load_exe(*exe, &error)) ADD_FAILURE() << "no boot program: " << error;
}

// The whole runtime in this process: the test ROM is the build's shipped image.
class StartupToBringUp : public testing::Test {
protected:
    void SetUp() override {
        saved_overlay_floor_ = g_overlay_region_floor;
        saved_text_lo_ = g_text_image_lo;
        test_rom_set_reset_hook(boot_returning_program);
        frontend_state_reset();
        std::string error;
        ASSERT_TRUE(test_rom_register(&error)) << error;
        fs::create_directories(exe_dir());
        std::ifstream in(test_rom_image_path(), std::ios::binary);
        std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        write_bytes(exe_dir() / "bios" / "openbios.bin", rom);
        argv0_ = (exe_dir() / "psx-runtime").string();
    }
    void TearDown() override {
        test_rom_set_reset_hook(nullptr);
        psx_bios_registry_set(nullptr, 0);
        frontend_state_reset();
        // What the run left in the machine for later tests of the process: start-up decides idle
        // skip and the code regions from game.toml (later machines ask the switch again), the
        // session's audio pump would go on rendering the SPU, its overlay loader and rewind would
        // go on working, and its game entry would mark any later program at that address started.
        g_idle_skip_enabled = -1;
        g_overlay_region_floor = saved_overlay_floor_;
        g_text_image_lo = saved_text_lo_;
        psx_set_midframe_audio_pump(nullptr);
        overlay_loader_reset();
        overlay_dispatch_reset();
        psx_rewind_reset_for_test();
        fntrace_set_game_range(0, 0);
    }
    int run(std::vector<std::string> args) {
        std::vector<char*> argv{argv0_.data()};
        for (std::string& a : args) argv.push_back(a.data());
        char cwd[4096];
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(chdir(dir_.path().c_str()), 0) << "the exit trace goes to the working directory";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = runtime_main(int(argv.size()), argv.data());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        EXPECT_EQ(chdir(cwd), 0);
        return status;
    }
    fs::path exe_dir() const { return dir_.path() / "install"; }
    fs::path make_disc(const std::string& name, const std::string& boot) {
        IsoImageSpec spec;
        spec.files.push_back({"SYSTEM.CNF", bytes_of(boot)});
        std::vector<uint8_t> image = build_iso9660(spec).cooked;
        image.resize(40 * 2048, 0);
        return write_bytes(dir_.path() / name, iso_cooked_to_raw(image));
    }

    TempDir dir_;
    ScopedEnv no_appimage_{"APPIMAGE", nullptr};
    ScopedEnv no_launcher_{"PSX_NO_LAUNCHER", nullptr};
    std::string argv0_;
    std::string out_, err_;
    uint32_t saved_overlay_floor_ = 0, saved_text_lo_ = 0;
};

// The overlay worker is started (the overlay cache is on) and joined on the way.
TEST_F(StartupToBringUp, ShippedImageAndADiscWithAnotherSerial) {
    write_text(exe_dir() / "game.toml", minimal_game_toml("[runtime]\noverlay_cache = true\n"));
    const fs::path disc = make_disc("game.bin", "BOOT = cdrom:\\SCES_000.01;1\r\n");
    write_text(dir_.path() / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(run({"--headless", "--disc", (dir_.path() / "game.cue").string()}), 0) << err_;
    EXPECT_NE(err_.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
                        "SLUS-01234 in the early disc metadata."),
              std::string::npos)
        << err_;
    // The session count lives for the process: an earlier in-process run makes this one a rematch.
    const std::string loading = "krovaneth runtime: loading BIOS from " + (exe_dir() / "bios/openbios.bin").string();
    EXPECT_NE(out_.find(loading + (session_pass_count() > 1 ? " (rematch)\n" : "\n")), std::string::npos) << out_;
    EXPECT_NE(out_.find("krovaneth: disc region PAL (serial SCES-00001)\n"), std::string::npos)
        << "the disc mounted is the one given: " << out_;
    EXPECT_EQ(psx_bios_active, test_rom_backend());
    EXPECT_NE(out_.find("krovaneth runtime: execution completed, PC=0x00000000\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("krovaneth: additive overlay capture store = "), std::string::npos)
        << "the worker prepared the capture store: " << out_;
}

TEST_F(StartupToBringUp, MissingExplicitDiscIgnoresAGoodRememberedOne) {
    write_text(exe_dir() / "game.toml", minimal_game_toml());
    const fs::path good = make_disc("good.bin", "BOOT = cdrom:\\SLUS_012.34;1\r\n");
    write_text(exe_dir() / "disc.cfg", good.string() + "\n");
    EXPECT_EQ(run({"--headless", "--disc", (dir_.path() / "missing.cue").string()}), 1);
    EXPECT_NE(err_.find("Disc Image Not Found: "), std::string::npos) << err_;
    const std::string no_disc = "krovaneth: no disc image selected; exiting.\n";
    EXPECT_EQ(err_.substr(err_.size() - no_disc.size()), no_disc);

    // Without --disc the remembered image is mounted.
    ASSERT_EQ(run({"--headless"}), 0) << err_;
    EXPECT_NE(out_.find("krovaneth: disc region NTSC-U (serial SLUS-01234)\n"), std::string::npos) << out_;
}

// The shipped image may not be used and nothing else is given: the BIOS prompt, then the end.
TEST_F(StartupToBringUp, NoOpenBiosAllowedAndNoBiosGiven) {
    write_text(exe_dir() / "game.toml", minimal_game_toml("[runtime]\nopenbios = false\n"));
    EXPECT_EQ(run({"--headless"}), 1);
    EXPECT_NE(err_.find("Grendavor \xE2\x80\x94 PlayStation BIOS needed: "), std::string::npos) << err_;
    EXPECT_NE(err_.find("krovaneth: headless \xE2\x80\x94 cannot prompt for 'Grendavor \xE2\x80\x94 Step 1 of 2"),
              std::string::npos);
    EXPECT_EQ(err_.substr(err_.size() - kNoBios.size()), kNoBios);
}

}  // namespace

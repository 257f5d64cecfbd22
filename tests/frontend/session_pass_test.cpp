// One session pass in process on the test backend: the bring-up order as its log lines show it,
// the guest context it leaves, a whole guest run to PC 0 with a memory-card write, the exit that
// follows, the rematch decision and the second pass, and the failures of a pass (a BIOS that is
// not the build's, a disc the drive cannot mount). Also the bring-up's own rules, by table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input/host_input.h"
#include "audio_input/memcard.h"
#include "core/run_status.h"
#include "codecache/ps1_exe_parser.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "disc/cdrom_accel.h"
#include "frontend/exit_trace.h"
#include "frontend/frontend_state.h"
#include "frontend/host_frame.h"
#include "frontend/launcher_round_trip.h"
#include "frontend/netplay_barrier.h"
#include "frontend/session.h"
#include "frontend/session_pass.h"
#include "frontend/shutdown.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "launcher/launcher_ng_capi.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_state.h"
#include "state/rbe_hash_confirm.h"
#include "tests/frontend/session_fixtures.h"
#include "tests/support/free_port.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

namespace fs = std::filesystem;

namespace {

// Session passes run in process against the machine of the test ROM backend, and their captured
// output, global state and files are checked. SetUp registers the backend and fills v_;
// session_bring_up then prepares the machine and binds ctx_, after which a test may load a guest
// program, run it and take the exit or rematch path. The loop tests instead hand v_ to
// session_loop_run, which does its own bring-up, and load their program through a reset hook.
// Machine, hooks, players and lobby flags are process-wide, so tests undo what they set. The
// SessionRules tests check text and table rules without a machine.
class SessionPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(test_rom_register(&error)) << error;
        frontend_state_reset();
        g_headless = 1;
        g_netplay_from_lobby = 0;
        psx_clear_return_to_lobby();
        // A test that expects saved settings replaces this with a path inside dir_, because
        // settings.toml is looked for beside the program.
        v_.argv0 = "/nonexistent/psx-runtime";
        v_.bios_path = test_rom_image_path();
        v_.writable_dir = dir_.path();
        v_.card_path[0] = dir_.path() / "card1.mcd";
        v_.card_path[1] = dir_.path() / "card2.mcd";
    }
    void TearDown() override {
        // ctx_ goes with the fixture: nothing the bring-up bound may point at it after, and the
        // session's hooks go with it.
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        debug_server_set_cpu(nullptr);
        psx_netplay_bind_cpu(nullptr);
        machine_hooks_install(nullptr);
        gpu_set_vblank_callback(nullptr);
        // The bring-up's audio pump and game entry stay in the machine: later machines of the
        // process render their own SPU and start their own games.
        psx_set_midframe_audio_pump(nullptr);
        fntrace_set_game_range(0, 0);
        frontend_state_reset();
        g_netplay_from_lobby = 0;
        psx_clear_return_to_lobby();
    }
    // Captures stdout alone, so a test that expects an error starts its own stderr capture first.
    // GoogleTest allows one stdout capture at a time: a caller must not have one open when it
    // calls this.
    int bring_up(std::string* out) {
        ::testing::internal::CaptureStdout();
        const int status = session_bring_up(&v_, &ctx_);
        *out = ::testing::internal::GetCapturedStdout();
        return status;
    }
    // A fatal assertion in here returns from this helper alone; the calling test carries on with
    // the failure recorded. Call it after bring_up, which sets up the machine the program is
    // loaded into.
    void load_program(const std::string& path) {
        std::string error;
        const auto exe = Krovaneth::PS1ExeParser::parse_file(path, &error);
        ASSERT_TRUE(exe) << error;
        ASSERT_TRUE(test_rom_load_exe(*exe, &error)) << error;
    }

    TempDir dir_;
    StartupValues v_;
    GuestCpuContext ctx_{};
};

TEST_F(SessionPassTest, BringUpRunsInItsOrderAndLeavesTheContextAtTheResetVector) {
    std::string out;
    ASSERT_EQ(bring_up(&out), 0);
    EXPECT_TRUE(in_order(out, {
                                  "krovaneth runtime: loading BIOS from " + v_.bios_path.string(),
                                  "krovaneth: renderer backend requested: opengl",
                                  "krovaneth: headless frontend enabled\n",
                                  "krovaneth: bios_backend=",
                                  "image=psx-testrom\n",
                                  "krovaneth runtime: executing from PC=0xBFC00000\n",
                                  "krovaneth: thread scheduler = ",
                              }));
    EXPECT_EQ(ctx_.pc, uint32_t(PSX_BOOT_PC));
    // Register 12 of coprocessor 0 is the status word, and bit 22 (BEV) being set sends exceptions
    // to the vectors in ROM, as after a hardware reset.
    EXPECT_EQ(ctx_.cop0[12], 0x00400000u);
    EXPECT_EQ(ctx_.read_word, psx_read_word);
    EXPECT_EQ(ctx_.write_byte, psx_write_byte);
    // General registers are numbered 0 to 31, so 32 matches none of them.
    EXPECT_EQ(ctx_.ld_which, 32);
    EXPECT_EQ(s_frame_count, 0u) << "the frame counter starts over with every pass";
    EXPECT_EQ(fs::file_size(dir_.path() / "card1.mcd"), uint64_t(MEMCARD_SIZE)) << "missing cards are created";
    EXPECT_EQ(g_players[0].device, HOST_INPUT_KEYBOARD);
    EXPECT_EQ(g_players[1].device, HOST_INPUT_NONE);
}

// game.toml's warm CD routes reach the drive after its reset, in list order.
TEST_F(SessionPassTest, BringUpRegistersTheWarmCdRoutes) {
    // Each route lists its arming sector, its entries and its rate. With no route active
    // (active_route is -1), the statistics describe the first one: 1000, two entries, rate 64.
    v_.config.runtime.warm_cd_routes = {{1000, {2000, 2010}, 64}, {3000, {3100}, 8}};
    std::string out;
    ASSERT_EQ(bring_up(&out), 0);
    char stats[512];
    cdrom_warm_route_stats_json(stats, sizeof stats);
    EXPECT_NE(std::string(stats).find("\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":2,"
                                      "\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":0,"
                                      "\"rate\":64,"),
              std::string::npos)
        << stats;
}

TEST_F(SessionPassTest, GuestRunToPcZeroThenExitTraceAndShutdown) {
    std::string out;
    ASSERT_EQ(bring_up(&out), 0);
    load_program(kSessionExitProgram);
    // Returns once the guest program has jumped to PC 0; the program's results are then read
    // straight from RAM.
    session_run_guest(&ctx_);
    EXPECT_EQ(ctx_.pc, 0u);
    EXPECT_FALSE(session_wants_rematch());
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t vblanks = 0, card_status = 0;
    // RAM is exposed as bytes, so the words are copied out rather than read through a cast
    // pointer.
    std::memcpy(&vblanks, ram + kSessionExitVblankCount, 4);
    std::memcpy(&card_status, ram + kSessionExitCardStatus, 4);
    EXPECT_GE(vblanks, kSessionExitMinVblanks);
    EXPECT_EQ(s_frame_count, vblanks) << "one host frame per VBlank";
    EXPECT_EQ(card_status, uint32_t('G')) << "the card accepted the sector";

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The exit trace is written to the current directory, so the process moves into the temporary
    // one for the call. It moves back before the status is checked, so that a failure there cannot
    // leave later tests in a directory that is about to be removed.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ::testing::internal::CaptureStdout();
    const int status = session_exit_after_run(&ctx_);
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(in_order(out, {"krovaneth runtime: execution completed, PC=0x00000000\n",
                               "krovaneth runtime: [slice diag] slice_fired="}));
    EXPECT_TRUE(fs::exists(dir_.path() / kExitTraceFileName));

    // The card file is read after the exit path has run, by which time the guest's sector must
    // have reached the disk.
    expect_session_exit_card(dir_.path() / "card1.mcd");
}

TEST_F(SessionPassTest, ReturnToLobbyFromALobbySessionIsARematchAndTheNextPassSaysSo) {
    std::string out;
    ASSERT_EQ(bring_up(&out), 0);
    psx_request_return_to_lobby();  // outside the run loop the request just stays set
    EXPECT_FALSE(session_wants_rematch()) << "not from a lobby launch: the session exits";
    // A rematch takes both conditions, the request and a lobby launch. The request alone gave
    // false above; adding this flag turns the same state into true.
    g_netplay_from_lobby = 1;
    EXPECT_TRUE(session_wants_rematch());

    // Clears the request before the next pass. Left set, it would make that pass look like another
    // rematch for as long as the lobby flag stands.
    session_rematch_teardown();
    EXPECT_FALSE(psx_return_to_lobby_requested());
    // The count is compared with its value just before the second bring-up, so passes run earlier
    // do not matter.
    const int32_t passes = session_pass_count();
    ASSERT_EQ(bring_up(&out), 0);
    EXPECT_EQ(session_pass_count(), passes + 1);
    EXPECT_TRUE(in_order(out, {"krovaneth runtime: loading BIOS from " + v_.bios_path.string() + " (rematch)\n",
                               "krovaneth: rematch BIOS activated id=psx-testrom bundled=1 ",
                               "krovaneth runtime: executing from PC=0xBFC00000\n"}));
}

// A lobby match that ended apart from its peers (status 6) and went back to the lobby: the next
// pass, offline, must not end with that match's verdict.
TEST_F(SessionPassTest, ThePassAfterAMatchThatEndedApartDoesNotInheritItsStatus) {
    // Builds the verdict without a real opponent: a rollback seat is started, a peer's digest is
    // put straight into the hash confirmation, and the leave reason is set to failed before the
    // shutdown.
    PsxNetplayConfig c = loopback_seat_config(free_loopback_udp_port());
    c.rollback = 1;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    rbe_hc_prime_after(&g_np.hash_confirm, 40);
    rbe_hc_note_peer(&g_np.hash_confirm, 3000, 0x99);
    psx_netplay_set_leave(PSX_NETPLAY_LEAVE_FAILED);
    psx_netplay_shutdown();
    const int match_status = netplay_exit_status(nullptr);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    // This has to hold first: if the match had not left a bad status behind, the PSX_EXIT_OK below
    // would prove nothing about the next pass.
    ASSERT_EQ(match_status, PSX_EXIT_NETPLAY_DIGESTS_DIFFER);

    std::string out;
    ASSERT_EQ(bring_up(&out), 0);
    ::testing::internal::CaptureStdout();
    // bring_up has already closed its own capture, so the output collected here comes from this
    // call alone and must be empty.
    const int pass_status = netplay_exit_status(nullptr);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pass_status, PSX_EXIT_OK);
    EXPECT_EQ(out, "") << "no netplay end to report";
}

TEST_F(SessionPassTest, PerSessionGeometrySwitchesReplaceTheSettings) {
    g_video_perspective_texturing = 1;
    g_video_pgxp_cpu_mode = 1;
    g_video_scale = 1;
    // The three variables cover the three cases against the settings above: "1" turns correction
    // on, "0" turns perspective texturing off although its setting is 1, and an empty value turns
    // the CPU mode off although its setting is 1. With a scale of 1 the log line also carries its
    // note about supersampling.
    setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    setenv("PSX_PERSPECTIVE_TEXTURING", "0", 1);
    setenv("PSX_PGXP_CPU_MODE", "", 1);
    std::string out;
    const int status = bring_up(&out);
    // Unset before the first assertion that could leave the test; otherwise the variables would
    // override the settings in later bring-ups of the same process, including the second one
    // below.
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PERSPECTIVE_TEXTURING");
    unsetenv("PSX_PGXP_CPU_MODE");
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.find("krovaneth: geometry correction on, perspective texturing off (needs [video] supersampling "
                       ">= 2 to be visible)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 0) << "an empty value turns the setting off";

    g_video_geometry_correction = 0;  // no switch set: the settings stand, and nothing is logged
    ASSERT_EQ(bring_up(&out), 0);
    EXPECT_EQ(out.find("geometry correction"), std::string::npos);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    // The switch is global to the GTE. Setting it to 0 explicitly keeps a failed check above from
    // leaving correction on for later tests.
    gte_geometry_correction_set(0);
}

// Serves as the reset hook of the loop tests. session_loop_run does bring-up and run in one call,
// which leaves the test no moment in between to load a program itself. It is a plain function
// without access to the fixture, and reports trouble as a non-fatal failure.
void boot_returning_program(void) {
    std::string error;
    const auto exe = Krovaneth::PS1ExeParser::parse_file(std::string(PSX_GUEST_DIR) + "/session_return.exe", &error);
    if (!exe || !test_rom_load_exe(*exe, &error)) ADD_FAILURE() << "no boot program: " << error;
}

// Overwrites the stack below the caller, where the frame of a function it called lay.
[[gnu::noinline]] void scrub_stack() {
    // volatile keeps the compiler from dropping writes that nobody reads, and noinline gives the
    // array a frame of its own below the caller's. Filling with 0xFF sets every bit, so a status
    // word read from a dead frame would come back as 0xFFFFFFFF.
    volatile uint8_t junk[64 * 1024];
    for (volatile uint8_t& byte : junk) byte = 0xFF;
}

// Once the loop has returned, the context it ran still lives: the bus reads the status word the
// run ended with whatever the stack below holds now (a dead frame's bytes with the cache-isolation
// bit set would drop every store of the next machine the process runs).
void expect_context_kept() {
    // The value is taken before the stack is overwritten; if the bus pointed into a finished
    // frame, the second read would differ.
    const uint32_t sr = memory_get_sr();
    scrub_stack();
    EXPECT_EQ(memory_get_sr(), sr) << "the bus reads the status word of a context that is gone";
}

// The loop's rematch branch: the session leaves no exit trace, and the launcher's answer decides
// what follows (this build's launcher has no window, which ends the program with status 0).
TEST_F(SessionPassTest, LoopTearsALobbySessionDownAndAsksTheLauncher) {
    test_rom_set_reset_hook(boot_returning_program);
    g_netplay_from_lobby = 1;
    // Set before the loop starts, so the first pass already counts as a rematch when its program
    // returns. This relies on the bring-up leaving the request alone.
    psx_request_return_to_lobby();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ::testing::internal::CaptureStdout();
    const int status = session_loop_run(&v_);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd), 0);
    // The hook belongs to the process, not to the fixture, and is removed before the checks.
    test_rom_set_reset_hook(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(psx_return_to_lobby_requested()) << "the teardown cleared the request";
    EXPECT_EQ(out.find("execution completed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_.path() / kExitTraceFileName));
    EXPECT_EQ(out.find("rematch from lobby"), std::string::npos) << "no window: no second pass";
    expect_context_kept();
}

// A file-level counter, because the window is installed as a plain function pointer and cannot
// reach the fixture. The test sets it to 0 before the loop runs.
int s_rematch_windows = 0;
// The launcher at the rematch: Play, with the test ROM as its BIOS and no lobby launch.
int rematch_window(const char*, MirvekLauncherCSettings* settings, MirvekLauncherCGameInfo*, const char*, const char*,
                   char*, size_t) {
    ++s_rematch_windows;
    // The path goes into a fixed-size field of the settings; snprintf bounds the copy and
    // terminates it.
    std::snprintf(settings->bios_path, sizeof settings->bios_path, "%s", test_rom_image_path());
    return MIRVEK_LAUNCHER_PLAY;
}

// A lobby session that returns to the lobby shows the launcher again; its Play makes the second
// pass, which ends the program as an offline session does.
TEST_F(SessionPassTest, ReturningToTheLobbyRerunsTheLauncherForARematch) {
    test_rom_set_reset_hook(boot_returning_program);
    launcher_round_trip_set_window(rematch_window);
    s_rematch_windows = 0;
    // Puts the supposed program inside dir_, which is where settings.toml and bios.cfg are
    // expected afterwards. v_.argv0 keeps a bare pointer into this string, so the string must
    // outlive the loop.
    const std::string exe = (dir_.path() / "psx-runtime").string();
    v_.argv0 = exe.c_str();
    g_netplay_from_lobby = 1;
    psx_request_return_to_lobby();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ::testing::internal::CaptureStdout();
    const int status = session_loop_run(&v_);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd), 0);
    test_rom_set_reset_hook(nullptr);
    launcher_round_trip_set_window(nullptr);
    EXPECT_EQ(status, 0) << out;
    // One window, not two: the second pass has to end the program without asking the launcher
    // again.
    EXPECT_EQ(s_rematch_windows, 1);
    EXPECT_TRUE(in_order(out, {"krovaneth: rematch from lobby (netplay=0)\n",
                               std::string("krovaneth runtime: loading BIOS from ") + test_rom_image_path() + " (rematch)\n"}))
        << out;
    EXPECT_EQ(v_.bios_path, fs::path(test_rom_image_path()));
    // The launcher's answer was not a lobby launch, so the flag must be down. If it stayed up, a
    // later return request would count as one more rematch.
    EXPECT_EQ(g_netplay_from_lobby, 0);
    EXPECT_TRUE(fs::exists(dir_.path() / "settings.toml")) << "the rematch's answer is saved";
    EXPECT_EQ(std::ifstream(dir_.path() / "bios.cfg").good(), true);
    expect_context_kept();
}

TEST_F(SessionPassTest, ABiosThatIsNotTheBuildsEndsThePassWithStatusOne) {
    // Sixteen bytes is far below the size of a BIOS image. The bring-up has to report this and
    // return 1 to its caller, in contrast to memory_init, which ends the process.
    v_.bios_path = dir_.write_file("tiny.bin", std::vector<uint8_t>(16, 0x5A));
    ::testing::internal::CaptureStderr();
    std::string out;
    EXPECT_EQ(bring_up(&out), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_order(err, {"BIOS Mismatch: That file (16 bytes) is not a PlayStation BIOS image",
                               "krovaneth: BIOS activate failed for " + v_.bios_path.string()}));
}

TEST_F(SessionPassTest, AShortBiosImageIsFatalInMemoryInit) {
    const fs::path tiny = dir_.write_file("tiny.bin", std::vector<uint8_t>(16, 0x5A));
    // Calls memory_init directly, since a bring-up with this file already stops at the BIOS check.
    // EXPECT_EXIT runs the statement in a child process, so the exit does not take the test runner
    // down.
    EXPECT_EXIT(memory_init(tiny.c_str()), ::testing::ExitedWithCode(1), "FATAL: ");
}

TEST_F(SessionPassTest, ADiscTheDriveCannotMountEndsThePass) {
    const fs::path cue = dir_.path() / "game.cue";
    // The sheet itself is well formed, but the data file it names is not there. The stream is a
    // temporary, so it is closed and the text is on disk at the end of this statement.
    std::ofstream(cue) << "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    v_.disc_path = cue;
    ::testing::internal::CaptureStderr();
    std::string out;
    EXPECT_EQ(bring_up(&out), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_order(err, {"Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM "
                               "drive could not mount it",
                               "\n\nSelected:\n" + cue.string(),
                               "\n\nIf this is a .cue, check that every FILE line it names exists next to it; "
                               "selecting the .bin directly also works.\n"}));
    EXPECT_EQ(out.find("executing from"), std::string::npos) << "nothing runs after the failure";
}

// No bring-up has run, so there is nothing to close. The second call checks that a repeated
// shutdown is just as silent.
TEST_F(SessionPassTest, ShutdownWithNothingOpenIsQuiet) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    shutdown_runtime();
    shutdown_runtime();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SessionRules, PortDeviceText) {
    struct Case {
        const char* text;
        int32_t kind;
        const char* name;
    };
    // Surrounding blanks and letter case do not matter for the known words. Other non-empty text
    // means a gamepad of that name, trimmed but with its case kept; the 42-character name comes
    // back cut to 39.
    const Case cases[] = {
        {"", HOST_INPUT_NONE, ""},          {"none", HOST_INPUT_NONE, ""},      {" NONE ", HOST_INPUT_NONE, ""},
        {"Keyboard ", HOST_INPUT_KEYBOARD, ""}, {"auto", HOST_INPUT_GAMEPAD, ""}, {"Gamepad", HOST_INPUT_GAMEPAD, ""},
        {"controller", HOST_INPUT_GAMEPAD, ""}, {"  My Pad X  ", HOST_INPUT_GAMEPAD, "My Pad X"},
        {"0123456789012345678901234567890123456789AB", HOST_INPUT_GAMEPAD, "012345678901234567890123456789012345678"},
    };
    for (const Case& c : cases) {
        // Starts with a value no case expects, so a call that left the name untouched would fail
        // even where the result should be empty.
        std::string name = "stale";
        EXPECT_EQ(host_input_kind_from_text(c.text, &name), c.kind) << "'" << c.text << "'";
        EXPECT_EQ(name, c.name) << "'" << c.text << "'";
    }
}

TEST(SessionRules, PadPortTable) {
    struct Case {
        int port;
        int32_t kind, mode;
        bool behind, any_input;
        PadPortSetup want;
    };
    // Mode matters for a gamepad that is not behind, where 0, 1 and 2 give three different
    // results. A keyboard, or any device behind, gets 0 for the last two values. Without a device
    // the first value is 1 just for port 0 with any_input set: port 1 with the same input gets 0.
    const Case cases[] = {
        {0, HOST_INPUT_KEYBOARD, 1, false, false, {1, 0, 0}},
        {2, HOST_INPUT_KEYBOARD, 1, true, false, {1, 0, 0}},
        {1, HOST_INPUT_GAMEPAD, 1, false, false, {1, 1, 1}},
        {1, HOST_INPUT_GAMEPAD, 2, false, false, {1, 0, 0}},
        {1, HOST_INPUT_GAMEPAD, 0, false, false, {1, 0, 1}},
        {0, HOST_INPUT_NONE, 1, false, true, {1, 1, 1}},
        {0, HOST_INPUT_NONE, 1, false, false, {0, 1, 1}},
        {1, HOST_INPUT_NONE, 1, false, true, {0, 1, 1}},
        {3, HOST_INPUT_GAMEPAD, 1, true, false, {1, 0, 0}},
        {0, HOST_INPUT_NONE, 1, true, true, {1, 0, 0}},
        {2, HOST_INPUT_NONE, 1, true, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const PadPortSetup got = pad_port_setup(c.port, c.kind, c.mode, c.behind, c.any_input);
        EXPECT_EQ(got.connected, c.want.connected) << "port " << c.port << " kind " << c.kind;
        EXPECT_EQ(got.analog, c.want.analog) << "port " << c.port << " kind " << c.kind;
        EXPECT_EQ(got.configurable, c.want.configurable) << "port " << c.port << " kind " << c.kind;
    }
}

TEST(SessionRules, DiscSpeedWords) {
    // Instant is expressed as 0, so a caller has to handle it before dividing. Words outside the
    // known set, such as "8x" or an empty one, fall back to 1, the same as "1x".
    EXPECT_EQ(disc_speed_divisor_from_word("instant"), 0);
    EXPECT_EQ(disc_speed_divisor_from_word("4x"), 4);
    EXPECT_EQ(disc_speed_divisor_from_word("2x"), 2);
    EXPECT_EQ(disc_speed_divisor_from_word("1x"), 1);
    EXPECT_EQ(disc_speed_divisor_from_word("8x"), 1);
    EXPECT_EQ(disc_speed_divisor_from_word(""), 1);
}

}  // namespace

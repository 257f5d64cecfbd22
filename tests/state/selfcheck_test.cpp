// Rollback self-check: its settings and their limits, the mash generator against a list worked
// out by hand from the seed, the part-difference rule, the gates of a window and its arming
// deadline, and the end of the self-check when netplay starts. The windows themselves (snapshot,
// recording, loads and verdicts) run in psx-runtime-testrom: tests/frontend/selfcheck_run_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diag_hooks.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "state/psx_selfcheck.h"
#include "tests/support/scoped_env.h"

namespace {

// Steps the self-check by hand with no guest running: a test sets environment variables, init()
// starts the module under them, and psx_selfcheck_finish_frame() calls stand in for host frames.
// Phase, boundary, settings and printed text are then compared with fixed values. The module's
// state, the idle-skip switch and the game-started flag outlive a single test, so the fixture puts
// them back before and after it. Variables must be set before init() to have an effect.
GuestCpuContext s_ctx;
int s_netplay_on;
// The hook table takes a plain function pointer, so the answer comes from a file-level flag that a
// test can flip between frames without installing the table again.
int netplay_active_stub(void) { return s_netplay_on; }

// The self-check switched on with the HLE scheduler, idle skipping as the switch says.
class Selfcheck : public ::testing::Test {
protected:
    void SetUp() override {
        psx_selfcheck_reset_for_test();
        // Set to -1 so that a 0 seen after init() can only have been written by init().
        g_idle_skip_enabled = -1;
        g_fntrace_game_started = 0;
        s_netplay_on = 0;
    }
    void TearDown() override {
        psx_selfcheck_reset_for_test();
        g_idle_skip_enabled = -1;
        g_fntrace_game_started = 0;
        machine_hooks_install(nullptr);
    }
    // Returns the text printed during startup. Capturing it here also keeps it out of the captures
    // that tests open later, which compare frame output exactly.
    std::string init() {
        testing::internal::CaptureStdout();
        psx_selfcheck_init(&s_ctx, 0x1234, 0x80010000);
        return testing::internal::GetCapturedStdout();
    }
    // As fixture members these are set before SetUp and outlive the test body. A ScopedEnv
    // declared inside a test is made later, so it overrides them for its own scope.
    ScopedEnv on_{"PSX_RB_SELFCHECK", "1"};
    ScopedEnv hle_{"PSX_HLE_SCHEDULER", "1"};
};

// Runs one startup per table row. A null value shows the default; the other rows lie below, inside
// or above the accepted range. For the span, unset gives 32, 2 is raised to 4 and 500 is cut to
// 120, while "abc" ends at the lower limit 4 and not at the default. A seed of 0 becomes 1,
// because xorshift32 never leaves zero, and one too large for 32 bits saturates at 0xFFFFFFFF.
TEST_F(Selfcheck, SettingsKeepTheirLimits) {
    struct Case {
        const char* name;
        const char* value;
        uint32_t PsxSelfcheckSettings::*field;
        uint32_t expected;
    };
    const Case cases[] = {
        {"PSX_RB_SELFCHECK_INTERVAL", nullptr, &PsxSelfcheckSettings::interval, 600},
        {"PSX_RB_SELFCHECK_INTERVAL", "10", &PsxSelfcheckSettings::interval, 120},
        {"PSX_RB_SELFCHECK_INTERVAL", "5000", &PsxSelfcheckSettings::interval, 5000},
        {"PSX_RB_SELFCHECK_INTERVAL", "2000000", &PsxSelfcheckSettings::interval, 1000000},
        {"PSX_RB_SELFCHECK_SPAN", nullptr, &PsxSelfcheckSettings::span, 32},
        {"PSX_RB_SELFCHECK_SPAN", "2", &PsxSelfcheckSettings::span, 4},
        {"PSX_RB_SELFCHECK_SPAN", "500", &PsxSelfcheckSettings::span, 120},
        {"PSX_RB_SELFCHECK_SPAN", "abc", &PsxSelfcheckSettings::span, 4},
        {"PSX_RB_SELFCHECK_PRIME", nullptr, &PsxSelfcheckSettings::prime, 1},
        {"PSX_RB_SELFCHECK_PRIME", "0", &PsxSelfcheckSettings::prime, 0},
        {"PSX_RB_SELFCHECK_PRIME", "9", &PsxSelfcheckSettings::prime, 4},
        {"PSX_RB_SELFCHECK_MASH_RATE", nullptr, &PsxSelfcheckSettings::mash_rate, 75},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", &PsxSelfcheckSettings::mash_rate, 1},
        {"PSX_RB_SELFCHECK_MASH_RATE", "250", &PsxSelfcheckSettings::mash_rate, 100},
        {"PSX_RB_SELFCHECK_MASH_SEED", nullptr, &PsxSelfcheckSettings::mash_seed, 12648430},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", &PsxSelfcheckSettings::mash_seed, 1},
        {"PSX_RB_SELFCHECK_MASH_SEED", "99999999999", &PsxSelfcheckSettings::mash_seed, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name(c.name, c.value));
        ScopedEnv env(c.name, c.value);
        // SetUp resets once per test, not per row, so the loop has to clear the previous row's
        // state itself before starting again.
        psx_selfcheck_reset_for_test();
        init();
        PsxSelfcheckSettings s{};
        psx_selfcheck_get_settings(&s);
        EXPECT_EQ(s.*c.field, c.expected);
    }
    // A second struct is needed because these fields are int32_t, and a pointer to member cannot
    // mix the two types. The rows show values folded to 0 or 1: "3" reads as 1 and "no" as 0.
    struct Flag {
        const char* name;
        const char* value;
        int32_t PsxSelfcheckSettings::*field;
        int32_t expected;
    };
    for (const Flag& f : {Flag{"PSX_RB_SELFCHECK_FAULT", nullptr, &PsxSelfcheckSettings::fault, 0},
                          Flag{"PSX_RB_SELFCHECK_FAULT", "0", &PsxSelfcheckSettings::fault, 0},
                          Flag{"PSX_RB_SELFCHECK_FAULT", "3", &PsxSelfcheckSettings::fault, 1},
                          Flag{"PSX_RB_SELFCHECK_MASH", "1", &PsxSelfcheckSettings::mash, 1},
                          Flag{"PSX_RB_SELFCHECK_MASH", "no", &PsxSelfcheckSettings::mash, 0}}) {
        SCOPED_TRACE(env_case_name(f.name, f.value));
        ScopedEnv env(f.name, f.value);
        psx_selfcheck_reset_for_test();
        init();
        PsxSelfcheckSettings s{};
        psx_selfcheck_get_settings(&s);
        EXPECT_EQ(s.*f.field, f.expected);
    }
}

TEST_F(Selfcheck, InitAnnouncesAndTurnsIdleSkippingOff) {
    // The environment asks for idle skipping, yet the self-check must win and leave the switch at
    // 0.
    ScopedEnv idle("PSX_IDLE_SKIP", "1");
    const std::string out = init();
    EXPECT_EQ(out,
              "krovaneth: selfcheck \xE2\x80\x94 idle_skip forced off\n"
              "krovaneth: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430\n");
    EXPECT_EQ(g_idle_skip_enabled, 0);
    EXPECT_EQ(psx_selfcheck_enabled(), 1);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
}

TEST_F(Selfcheck, OffWithoutTheSwitchOrTheHleScheduler) {
    {
        // The inner scope puts the switch back to "1" before the second half. Without that, the
        // scheduler refusal below would stay silent, since a self-check that is switched off
        // prints nothing.
        ScopedEnv off("PSX_RB_SELFCHECK", "0");
        EXPECT_EQ(init(), "");
        EXPECT_EQ(psx_selfcheck_enabled(), 0);
    }
    ScopedEnv no_hle("PSX_HLE_SCHEDULER", "0");
    EXPECT_EQ(init(), "krovaneth: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

TEST_F(Selfcheck, MashSequenceFromTheDefaultSeed) {
    ScopedEnv mash("PSX_RB_SELFCHECK_MASH", "1");
    init();
    // xorshift32 from 0xC0FFEE at rate 75, one draw per boundary, worked out by hand.
    const std::vector<uint16_t> golden = {
        0x7F7F, 0x7F7F, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF, 0xF9FF, 0xF9FF, 0xF9FF, 0xF9FF, 0xFFFF,
        0xF77F, 0xF77F, 0xEBF7, 0xEBF7, 0xEBF7, 0xEBF7, 0xFFFF, 0xFFFF, 0xDFFF, 0xDFFF, 0xFFFF,
        0xFFFF, 0xFDFF, 0xFDFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFEDF, 0xFEDF, 0xFEDF, 0x77FF};
    std::vector<uint16_t> words;
    for (size_t i = 0; i < golden.size(); i++) {
        uint16_t w = 0, again = 0;
        // Asking twice within one frame must give the same word; the next draw waits for the
        // finish_frame call below. Equal neighbours in the list are therefore expected values, not
        // a missed step.
        ASSERT_EQ(psx_selfcheck_mash_override(&w), 1);
        ASSERT_EQ(psx_selfcheck_mash_override(&again), 1);
        EXPECT_EQ(w, again) << "one draw per boundary";
        words.push_back(w);
        psx_selfcheck_finish_frame(0);
    }
    EXPECT_EQ(words, golden);
    // A null destination is refused with 0 even while mashing is on.
    EXPECT_EQ(psx_selfcheck_mash_override(nullptr), 0);
}

TEST_F(Selfcheck, MashAtFullRateAlwaysPresses) {
    ScopedEnv mash("PSX_RB_SELFCHECK_MASH", "1");
    ScopedEnv rate("PSX_RB_SELFCHECK_MASH_RATE", "100");
    ScopedEnv seed("PSX_RB_SELFCHECK_MASH_SEED", "7");
    init();
    for (int i = 0; i < 500; i++) {
        uint16_t w = 0;
        ASSERT_EQ(psx_selfcheck_mash_override(&w), 1);
        // Pad words are active low, so 0xFFFF means no button is down.
        EXPECT_NE(w, 0xFFFF) << i;
        psx_selfcheck_finish_frame(0);
    }
}

TEST_F(Selfcheck, NoMashingWhenOff) {
    init();
    // A recognisable value, to show that a refused override leaves the caller's word untouched.
    uint16_t w = 0x1234;
    EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);
    EXPECT_EQ(w, 0x1234);
}

TEST_F(Selfcheck, PartDifferencesByName) {
    uint32_t a[SELFCHECK_DIGESTS] = {}, b[SELFCHECK_DIGESTS] = {};
    char names[128];
    EXPECT_EQ(psx_selfcheck_part_diff(a, b, names, sizeof names), 0);
    EXPECT_STREQ(names, "");
    b[5] = 1;   // the combined core digest is not compared
    b[15] = 1;  // nor the fifth SIO part
    EXPECT_EQ(psx_selfcheck_part_diff(a, b, names, sizeof names), 0);
    // Names follow index order, joined by commas: 0, 3, 6 and 14 give cpu, ram, av and sioT.
    // Entries 5 and 15 still differ here but add nothing to the count of 4.
    b[0] = b[3] = b[6] = b[14] = 1;
    EXPECT_EQ(psx_selfcheck_part_diff(a, b, names, sizeof names), 4);
    EXPECT_STREQ(names, "cpu,ram,av,sioT");
    for (uint32_t& d : b) d = 2;
    EXPECT_EQ(psx_selfcheck_part_diff(a, b, names, sizeof names), 14);
    EXPECT_STREQ(names, "cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT");
    // Eight bytes hold "cpu,clk" and its terminator exactly. The list is cut to fit, but the
    // return value still counts the 14 differences, so it must not be taken as the number of names
    // written.
    char small[8];
    EXPECT_EQ(psx_selfcheck_part_diff(a, b, small, sizeof small), 14);
    EXPECT_STREQ(small, "cpu,clk");
}

TEST_F(Selfcheck, AWindowOpensOnceTheGameRunsAndAbortsWithoutASavePoint) {
    ScopedEnv interval("PSX_RB_SELFCHECK_INTERVAL", "200");
    init();
    testing::internal::CaptureStdout();
    // A thousand frames are more than the 900 a first window waits for, so from here the started
    // flag and the finish_frame argument are what hold it back.
    for (int i = 0; i < 1000; i++) psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_phase(), 1) << "the game has not started";
    g_fntrace_game_started = 1;
    psx_selfcheck_finish_frame(1);
    EXPECT_EQ(psx_selfcheck_phase(), 1) << "offline pads waiting for the multitap";
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_phase(), 2);
    // With the window open but nothing saved yet, presents are already deferred although no
    // re-simulation is running.
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
    EXPECT_EQ(psx_selfcheck_resim_active(), 0);
    const uint32_t opened = psx_selfcheck_boundary();
    // The window survives ten frames without a save point and aborts on the eleventh, which puts
    // the abort at boundary opened + 11.
    for (int i = 0; i < 10; i++) psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_phase(), 2);
    psx_selfcheck_finish_frame(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "krovaneth: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    // The next window an interval after the abort.
    for (uint32_t b = psx_selfcheck_boundary(); b + 1 < opened + 11 + 200; b++) psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_phase(), 2);
}

TEST_F(Selfcheck, NetplayEndsItForTheRun) {
    init();
    // Copying the neutral table keeps the other hooks valid while one is replaced.
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.netplay_active = netplay_active_stub;
    machine_hooks_install(&hooks);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    s_netplay_on = 1;
    testing::internal::CaptureStdout();
    psx_selfcheck_finish_frame(0);
    // The second frame under netplay checks that the notice is printed once, not per frame.
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: selfcheck off (netplay active)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    // Netplay ending must not bring the self-check back; within this run it stays off.
    s_netplay_on = 0;
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

}  // namespace

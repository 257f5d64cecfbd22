// The rollback self-check on the test machine: the netplay pads guest runs on the test backend's
// run loop with the self-check driven as the runtime drives it (the check point's poll, the host
// frame's end, the load after the present), windows every 120 frames with a span of 8 and no
// warm-up pass (one in the fault run). Every window snapshots, records, re-simulates three times and passes; with fault
// injection each window reports exactly one cold mismatch, at index span / 2, and still passes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/diag_hooks.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "state/psx_selfcheck.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// The first window cannot open before frame 900, so these runs take a second or two each.
constexpr uint32_t kThreeWindowFrames = 1250;  // windows at about 901, 1054 and 1207
constexpr uint32_t kOneWindowFrames = 960;     // one window with its warm-up pass

GuestCpuContext s_ctx;

// The host frame's part: the game counts as started from the first frame, the frame end, then
// the load that waits for the present.
void selfcheck_frame(void) {
    g_fntrace_game_started = 1;
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct Window {
    uint32_t number = 0, snap_boundary = 0;
    std::string verdict;
};

std::vector<Window> windows(const std::string& out) {
    std::vector<Window> result;
    static const std::regex snap("krovaneth: selfcheck win#(\\d+) snap boundary=(\\d+) pc=0x[0-9a-f]{8} bytes=\\d+ "
                                 "span=8 csv=\\d+ host_f=\\d+");
    static const std::regex verdict("krovaneth: selfcheck win#(\\d+) (PASS|FAIL) ([^\\n]*)");
    for (std::sregex_iterator it(out.begin(), out.end(), snap), end; it != end; ++it) {
        Window w;
        w.number = uint32_t(std::stoul((*it)[1]));
        w.snap_boundary = uint32_t(std::stoul((*it)[2]));
        result.push_back(w);
    }
    for (std::sregex_iterator it(out.begin(), out.end(), verdict), end; it != end; ++it) {
        const uint32_t n = uint32_t(std::stoul((*it)[1]));
        for (Window& w : result)
            if (w.number == n) w.verdict = std::string((*it)[2]) + " " + std::string((*it)[3]);
    }
    return result;
}

class SelfcheckMachine : public ::testing::Test {
protected:
    void SetUp() override { psx_selfcheck_reset_for_test(); }
    void TearDown() override {
        test_rom_set_frame_hook(nullptr);
        machine_hooks_install(nullptr);
        psx_bios_registry_set(nullptr, 0);
        psx_selfcheck_reset_for_test();
        g_fntrace_game_started = 0;
        g_idle_skip_enabled = -1;
    }
    // Runs the pads guest for that many host frames; what the self-check printed.
    std::string run(uint32_t frames) {
        std::string error;
        EXPECT_TRUE(state_machine_boot("netplay_pads", &error)) << error;
        s_ctx = GuestCpuContext{};
        testing::internal::CaptureStdout();
        psx_selfcheck_init(&s_ctx, memory_get_bios_checksum(), STATE_TEST_ENTRY);
        MachineHookTable hooks = *machine_hooks_neutral();
        hooks.selfcheck_poll = psx_selfcheck_poll;
        hooks.selfcheck_enabled = psx_selfcheck_enabled;
        machine_hooks_install(&hooks);
        test_rom_set_frame_hook(selfcheck_frame);
        test_rom_run_frames(&s_ctx, frames);
        return testing::internal::GetCapturedStdout();
    }
    ScopedEnv on_{"PSX_RB_SELFCHECK", "1"};
    ScopedEnv hle_{"PSX_HLE_SCHEDULER", "1"};
    ScopedEnv interval_{"PSX_RB_SELFCHECK_INTERVAL", "120"};
    ScopedEnv span_{"PSX_RB_SELFCHECK_SPAN", "8"};
    ScopedEnv prime_{"PSX_RB_SELFCHECK_PRIME", "0"};
};

TEST_F(SelfcheckMachine, WindowsPassAtTheirIntervalAndSpan) {
    const std::string out = run(kThreeWindowFrames);
    EXPECT_NE(out.find("krovaneth: selfcheck enabled interval=120 span=8 fault=0 prime=0 mash=0 rate=75 "
                       "seed=12648430\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("aborted"), std::string::npos) << out;
    const std::vector<Window> w = windows(out);
    ASSERT_GE(w.size(), 3u) << out;
    EXPECT_GE(w[0].snap_boundary, 900u) << out;
    EXPECT_LE(w[0].snap_boundary, 901u) << out;
    for (size_t i = 0; i + 1 < w.size(); i++) {
        SCOPED_TRACE("window " + std::to_string(w[i].number));
        EXPECT_EQ(w[i].number, i + 1);
        // Record 8 frames, three passes of 8 and the interval; the save and each of the three loads
        // wait for the first frame that ends on a block edge, which can add a frame to each.
        const uint32_t spacing = w[i + 1].snap_boundary - w[i].snap_boundary;
        EXPECT_GE(spacing, 4u * 8u + 120u) << out;
        EXPECT_LE(spacing, 4u * 8u + 120u + 4u) << out;
        EXPECT_EQ(w[i].verdict, "PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 (pass=" +
                                    std::to_string(i + 1) + " fail=0)")
            << out;
    }
    EXPECT_NE(out.find("krovaneth: selfcheck win#1 replay#1 begin pc=0x"), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth: selfcheck win#1 replay#3 begin pc=0x"), std::string::npos) << out;
    EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
    EXPECT_EQ(count(out, "krovaneth: selfcheck win#1 load ambient pre "), 3u) << "no warm-up pass: three loads";
    uint32_t passed = 0, failed = 0;
    psx_selfcheck_results(&passed, &failed);
    EXPECT_GE(passed, 3u);
    EXPECT_EQ(failed, 0u);
}

// With the default warm-up pass: four loads a window.
TEST_F(SelfcheckMachine, AnInjectedFaultIsOneColdMismatchAtHalfTheSpan) {
    ScopedEnv fault("PSX_RB_SELFCHECK_FAULT", "1");
    ScopedEnv prime("PSX_RB_SELFCHECK_PRIME", nullptr);
    const std::string out = run(kOneWindowFrames);
    EXPECT_EQ(count(out, "krovaneth: selfcheck win#1 load ambient pre "), 4u) << out;
    EXPECT_EQ(count(out, "krovaneth: selfcheck win#1 ambient-prime begin pc=0x"), 1u) << out;
    EXPECT_EQ(count(out, "krovaneth: selfcheck win#1 ambient-prime done \xE2\x80\x94 starting counted resims\n"), 1u);
    const std::vector<Window> w = windows(out);
    ASSERT_GE(w.size(), 1u) << out;
    size_t verdicts = 0;
    for (const Window& x : w) {
        if (x.verdict.empty()) continue;
        verdicts++;
        const std::string n = std::to_string(x.number);
        EXPECT_NE(out.find("krovaneth: selfcheck win#" + n + " fault injected idx=4\n"), std::string::npos) << out;
        EXPECT_NE(out.find("krovaneth: selfcheck win#" + n + " COLD idx=4 parts=ram raw_pc="), std::string::npos)
            << out;
        EXPECT_EQ(x.verdict.rfind("PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8; ", 0), 0u) << x.verdict;
    }
    EXPECT_GE(verdicts, 1u) << out;
    EXPECT_EQ(count(out, " COLD idx="), verdicts) << "one cold line per window";
}

}  // namespace

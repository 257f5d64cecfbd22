// The console rollback layer on the test machine with a scripted session: the values its host
// record points at and a fixture that boots the machine, installs the session and starts the
// layer. The values are file-level (each test file has its own): the machine hooks leave guest
// execution by longjmp, so what they touch holds nothing with a destructor.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/bios_backend.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

constexpr uint32_t kRomPc = 0xBFC00100;

GuestCpuContext s_ctx;
GuestCpuContext* s_cpu = &s_ctx;
QNetSession* s_session_handle;
RbeInputHist s_hist;
RbeHashConfirm s_hc;
uint32_t s_bios = STATE_TEST_BIOS, s_entry = STATE_TEST_ENTRY;
int32_t s_players = 2, s_local = 0;
uint32_t s_delay = 2;

// Puts the agreed watermark at tick whether or not this seat holds its snapshot (rb_set_agreed
// refuses a tick it does not hold): how a keyframe or a chain tip stands before its state lands.
inline void place_agreed(uint32_t tick, uint32_t span_lo) {
    g_agreed_valid = 1;
    g_agreed_through = tick;
    g_agreed_span_lo = span_lo;
}

using RbApplyFrame = void (*)(int32_t slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y,
                              uint8_t analog);

class RbLayerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        env_switch_relatch_for_test();
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        s_ctx = GuestCpuContext{};
        s_ctx.pc = kRomPc;
        rbe_ih_reset(&s_hist, 2);
        rbe_hc_reset(&s_hc);
        session.install();
        s_session_handle = session.handle();
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        session.uninstall();
        psx_bios_registry_set(nullptr, 0);
    }
    // Opens episode `e` with its inputs sealed from its load to its target, replaying.
    static QNetRb* replay_episode(const QNetRbEpisode& e) {
        QNetRb* rb = psx_netplay_rb_machine();
        qnet_rb_begin_episode(rb, &e);
        qnet_rb_seal_inputs(rb, e.load_tick, e.target_tick);
        qnet_rb_set_phase(rb, QNET_RB_PHASE_REPLAY);
        return rb;
    }
    // Binds the host record (inputs applied through apply, when given) and starts the layer.
    void start(RbApplyFrame apply = nullptr) {
        session.idle_slot = s_local;
        PsxRbHost host{&s_session_handle, &s_cpu, &s_hist, &s_hc, &s_bios, &s_entry,
                       &s_players, &s_local, &s_delay, nullptr, apply, nullptr};
        psx_netplay_rb_bind(&host);
        capture_stderr([] { psx_netplay_rb_start(); });
        ASSERT_NE(psx_netplay_rb_ring(), nullptr);
        ASSERT_NE(psx_netplay_rb_machine(), nullptr);
    }

    ScriptedRbSession session;
};

}  // namespace

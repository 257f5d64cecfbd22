// After a rollback snapshot load the layer forgets the code cache's remembered lazy-load misses
// and then tells the front end, through the state folder's front-end hook table; a load that
// fails calls neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"  // a pending load is set by an episode step; the test sets it
#include "state/state_frontend_hooks.h"
#include "tests/state/rb_layer_fixture.h"

namespace {

std::vector<std::string> s_calls;

void no_notify(int, int, int) {}
void no_loaded(void) {}
void no_toast(const char*, int) {}
void note_clear_lazy_miss(void) { s_calls.push_back("clear_lazy_miss"); }
int note_snap_loaded(void) {
    s_calls.push_back("snap_loaded");
    return 1;
}

const StateFrontendHookTable kRecording = {no_notify, no_loaded, no_toast, note_clear_lazy_miss, note_snap_loaded};

class RbPostLoadHooks : public RbLayerFixture {
protected:
    void SetUp() override {
        RbLayerFixture::SetUp();
        s_calls.clear();
        previous_ = g_state_frontend_hooks;
        state_frontend_hooks_install(&kRecording);
    }
    void TearDown() override {
        state_frontend_hooks_install(previous_);
        RbLayerFixture::TearDown();
    }
    void load(uint32_t tick) {
        g_pending_load_tick = tick;
        g_pending_load_valid = 1;
        capture_stderr([] { psx_netplay_rb_try_admit(); });
    }
    const StateFrontendHookTable* previous_ = nullptr;
};

TEST_F(RbPostLoadHooks, LoadClearsLazyMissesThenTellsTheFrontEnd) {
    start();
    GuestCpuContext copy = s_ctx;
    copy.pc = 0x80013000;
    ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), 5, &copy, s_bios, s_entry), 1);
    session.sim = 6;
    load(5);
    ASSERT_EQ(s_ctx.pc, 0x80013000u);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"clear_lazy_miss", "snap_loaded"}));
}

TEST_F(RbPostLoadHooks, FailedLoadCallsNeither) {
    start();
    session.sim = 6;
    load(3);  // no snapshot of tick 3
    EXPECT_TRUE(s_calls.empty());
}

TEST(StateFrontendHooks, NeutralTableAnswersForBothPostLoadSteps) {
    const StateFrontendHookTable* previous = g_state_frontend_hooks;
    state_frontend_hooks_install(nullptr);
    g_state_frontend_hooks->clear_lazy_miss();
    EXPECT_EQ(g_state_frontend_hooks->on_rb_snap_loaded(), 0);
    state_frontend_hooks_install(previous);
}

}  // namespace

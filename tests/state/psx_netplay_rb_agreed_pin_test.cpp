// A seat's agreed tick may be held by its pin alone (a tip-hold commit of a dense tick the ring had
// dropped). When the pin moves on or is dropped, the agreed tick's state goes into the ring: gone,
// the seat would stand agreed on a tick it can no longer load, report an older one in its NACKs,
// and refuse as behind its agreed tick every load the leader reopens at from that report (the
// seats stood apart until the host repaired them as a fork).
#include <gtest/gtest.h>

#include <string>

#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"

namespace {

constexpr uint32_t kAgreed = 36;
constexpr uint32_t kAgreedState = 0x36;

class RbAgreedPin : public RbLayerFixture {};

TEST_F(RbAgreedPin, TheAgreedTicksStateOutlivesThePinThatHeldIt) {
    struct Case {
        const char* name;
        bool drop;  // the pin is dropped (else it moves on to a later tick)
    } cases[] = {{"the pin moves on", false}, {"the pin is dropped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        session.sim = 44;
        RbeSnapRing* ring = psx_netplay_rb_ring();
        s_ctx.gpr[16] = kAgreedState;
        capture_stderr([] { ASSERT_EQ(rb_pin_baseline_from_cpu(kAgreed), 1); });
        rbe_snap_ring_drop_tick(ring, kAgreed);
        ASSERT_EQ(rb_set_agreed(kAgreed, kAgreed), 1) << "held by the pin";
        s_ctx.gpr[16] = 0x40;
        capture_stderr([&] {
            if (c.drop)
                rb_pin_drop();
            else
                ASSERT_EQ(rb_pin_baseline_from_cpu(40), 1);
        });
        ASSERT_TRUE(rbe_snap_ring_has(ring, kAgreed));
        GuestCpuContext held{};
        ASSERT_EQ(netplay_snap_ring_load(ring, kAgreed, &held, s_bios, s_entry), 1);
        EXPECT_EQ(held.gpr[16], kAgreedState);
        EXPECT_EQ(rb_newest_snap_at_or_below(kAgreed), kAgreed);
        psx_netplay_rb_shutdown();
    }
}

}  // namespace

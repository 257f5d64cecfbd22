// The seats simulation's verdict on fork repairs: in a run with a fault, only the repair of that
// fault may come, between its flip and the moment every seat confirmed past it. One asked or
// announced before the flip (or with a fault that never flipped) or after the fault's repair was
// done had no fault behind it, and fails the match as one with no fault at all would.
#include <gtest/gtest.h>

#include <string>

#include "tests/state/rb_sim_seats.h"

namespace {

const std::string kAsked = "krovaneth: rb fork heal KF requested (hc-fork in play mismatch=382 \xE2\x80\x94 host state)\n";
const std::string kAnnounced = "krovaneth: rb fork repaired at tick=376 (fork=382, host state) in 176 ms\n";
const std::string kFlip = "rb-sim: fault flipped seat 1 tick 105\n";
const std::string kDone = "rb-sim: fault repaired: every seat confirmed past tick 105 (through 112)\n";
const std::string kRepair = kAsked + kAnnounced + kAnnounced;  // the host asks, both seats announce

rb_sim::SeatsOutcome outcome_of(const std::string& log, bool fault) {
    rb_sim::SeatsOutcome o;
    o.settled = true;
    o.seats = 2;
    if (fault) o.fault_seat = 1, o.fault_tick = 105, o.repaired_ms = 592;
    o.log = log;
    o.repairs_asked = log.find(kAsked) != std::string::npos;
    o.repaired = log.find(kAnnounced) != std::string::npos;
    o.repairs_outside = rb_sim::repairs_outside_fault(log);
    return o;
}

TEST(RbSimSeatsVerdict, AFaultRunFailsARepairOutsideItsFault) {
    struct Case {
        const char* what;
        std::string log;
        bool fault;
        uint32_t outside;
        const char* verdict;
    };
    const Case cases[] = {
        {"the fault's repair", kFlip + kRepair + kDone, true, 0, ""},
        {"no repair: a replay undid the fault", kFlip + kDone, true, 0, ""},
        {"a repair before the flip", kRepair + kFlip + kDone, true, 3, "a fork repair outside the injected fault's"},
        {"a repair after the fault's was done", kFlip + kRepair + kDone + kRepair, true, 3,
         "a fork repair outside the injected fault's"},
        {"a seat's announcement after the flip of a repair asked before it", kAsked + kFlip + kAnnounced + kDone, true,
         1, "a fork repair outside the injected fault's"},
        {"a repair of a fault that never flipped", kRepair, true, 3, "a fork repair outside the injected fault's"},
        {"a repair with no fault", kRepair, false, 3, "a fork repair with no fault injected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const rb_sim::SeatsOutcome o = outcome_of(c.log, c.fault);
        EXPECT_EQ(o.repairs_outside, c.outside);
        EXPECT_EQ(rb_sim::verdict(o), c.verdict);
        EXPECT_NE(rb_sim::describe(o).find("outside the fault's " + std::to_string(c.outside)), std::string::npos)
            << rb_sim::describe(o);
    }
}

}  // namespace

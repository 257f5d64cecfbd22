// Rollback input history: slot clamping, the 128-tick ring, hold-last prediction (window, idle
// fallback, repeating an invented frame) and promotion over a prediction.
#include "state/rbe_input_hist.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The frame comes back marked valid and, through the zero initialisation, not predicted; a test
// that wants an invalid or predicted frame changes that flag itself before using it.
RbeInputFrame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t analog = 0) {
    RbeInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = x;
    f.stick_y = y;
    f.analog = analog;
    f.valid = 1;
    return f;
}

class InputHist : public ::testing::Test {
protected:
    // The reset gives two slots, so the tests below may use slots 0 and 1. It also has to run
    // before the first put or get, because the member is declared without an initialiser.
    void SetUp() override { rbe_ih_reset(&hist, 2); }
    RbeInputHist hist;
};

TEST(InputHistReset, ClampsSlotCountAndRefusesSlotsBeyondIt) {
    RbeInputHist hist;
    struct Case { int32_t asked, slots; } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {8, 8}, {9, 8}};
    for (const Case& c : cases) {
        rbe_ih_reset(&hist, c.asked);
        EXPECT_EQ(hist.slot_count, c.slots) << c.asked;
    }
    RbeInputFrame f = frame(3, 0xFFFE);
    // The last loop case asked for 9 and left 8 slots, so slot 7 is the highest accepted and slot
    // 8 the first refused.
    EXPECT_EQ(rbe_ih_put(&hist, 7, &f), 1);
    EXPECT_EQ(rbe_ih_put(&hist, 8, &f), 0);
    EXPECT_EQ(rbe_ih_put(&hist, -1, &f), 0);
    EXPECT_EQ(rbe_ih_put(nullptr, 0, &f), 0);
    EXPECT_EQ(rbe_ih_put(&hist, 0, nullptr), 0);
}

TEST_F(InputHist, PutKeepsPredictedFlagAndRefusesInvalidFrames) {
    RbeInputFrame f = frame(5, 0xFFEF, -3, 7, 1);
    f.predicted = 1;
    ASSERT_EQ(rbe_ih_put(&hist, 1, &f), 1);
    RbeInputFrame out{};
    ASSERT_EQ(rbe_ih_get(&hist, 1, 5, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFEF);
    EXPECT_EQ(out.stick_x, -3);
    EXPECT_EQ(out.stick_y, 7);
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(out.analog, 1);
    EXPECT_EQ(rbe_ih_get(&hist, 0, 5, &out), 0) << "other slot is empty";

    RbeInputFrame bad = frame(6, 0);
    bad.valid = 0;
    EXPECT_EQ(rbe_ih_put(&hist, 1, &bad), 0);
    EXPECT_EQ(rbe_ih_get(&hist, 1, 6, &out), 0);
}

TEST_F(InputHist, TickAFullRingLaterReplacesTheOldOneAndGetLeavesOutAlone) {
    // Both ticks share one ring position: with 128 ticks, 10 and 138 both fall on 10. A get must
    // therefore go by the stored tick, not by the position, and tick 10 is gone once 138 is
    // stored.
    RbeInputFrame old = frame(10, 0x1111), newer = frame(10 + RBE_IH_TICKS, 0x2222);
    rbe_ih_put(&hist, 0, &old);
    rbe_ih_put(&hist, 0, &newer);
    RbeInputFrame out = frame(999, 0xABCD);
    EXPECT_EQ(rbe_ih_get(&hist, 0, 10, &out), 0);
    EXPECT_EQ(out.tick, 999u) << "a failed get leaves out alone";
    ASSERT_EQ(rbe_ih_get(&hist, 0, 10 + RBE_IH_TICKS, &out), 1);
    EXPECT_EQ(out.buttons, 0x2222);
}

TEST_F(InputHist, HoldLastTable) {
    // The window boundary is traced with 200: 200 - 73 = 127 still finds the frame, 200 - 72 = 128
    // does not. Tick 128 shares position 0 with tick 0, so that row would repeat a frame from the
    // future if the position alone decided.
    struct Case {
        const char* what;
        uint32_t stored_tick;  // 0xFFFFFFFF: nothing stored
        uint32_t invent_at;
        uint16_t expect_buttons;
        int8_t expect_x;
    } cases[] = {
        {"newest frame one tick back is repeated", 99, 100, 0xFFFB, 20},
        {"frame exactly 127 back is still in the window", 73, 200, 0xFFFB, 20},
        {"frame 128 back has left the window", 72, 200, 0xFFFF, 0},
        {"frame 140 back gives idle", 60, 200, 0xFFFF, 0},
        {"tick 0 gives idle even over an old frame at position 0", 128, 0, 0xFFFF, 0},
        {"window never reaches below tick 0", 0, 5, 0xFFFB, 20},
        {"empty slot gives idle", 0xFFFFFFFF, 50, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        rbe_ih_reset(&hist, 2);
        if (c.stored_tick != 0xFFFFFFFF) {
            RbeInputFrame f = frame(c.stored_tick, 0xFFFB, 20, -9, 1);
            rbe_ih_put(&hist, 1, &f);
        }
        RbeInputFrame out{};
        ASSERT_EQ(rbe_ih_invent_hold_last(&hist, 1, c.invent_at, &out), 1) << c.what;
        EXPECT_EQ(out.tick, c.invent_at) << c.what;
        EXPECT_EQ(out.buttons, c.expect_buttons) << c.what;
        EXPECT_EQ(out.stick_x, c.expect_x) << c.what;
        // The stored frame has analog 1 and idle has 0, so the flag shows which of the two the
        // invented frame was made from.
        EXPECT_EQ(out.analog, c.expect_buttons == 0xFFFF ? 0 : 1) << c.what;
        EXPECT_EQ(out.predicted, 1) << c.what;
        RbeInputFrame stored{};
        // The invention is also written into the ring under its own tick, which is what lets the
        // next tick repeat it.
        ASSERT_EQ(rbe_ih_get(&hist, 1, c.invent_at, &stored), 1) << c.what;
        EXPECT_EQ(stored.buttons, out.buttons) << c.what;
    }
}

TEST_F(InputHist, InventedFrameIsRepeatedAndPromoteClearsPrediction) {
    RbeInputFrame f = frame(10, 0xFFF0, 30, 0);
    rbe_ih_put(&hist, 1, &f);
    RbeInputFrame a{}, b{};
    rbe_ih_invent_hold_last(&hist, 1, 11, &a);
    // Overwrite the invented frame at 11 with another invented one; 12 must repeat it.
    RbeInputFrame invented = frame(11, 0xFF0F, -40, 5);
    invented.predicted = 1;
    rbe_ih_put(&hist, 1, &invented);
    // The result must come from tick 11, not from the real frame at 10 with 0xFFF0: the nearest
    // earlier frame counts, predicted or not.
    rbe_ih_invent_hold_last(&hist, 1, 12, &b);
    EXPECT_EQ(b.buttons, 0xFF0F);
    EXPECT_EQ(b.stick_x, -40);
    EXPECT_EQ(b.predicted, 1);

    RbeInputFrame confirmed = frame(12, 0xFFFE, 33, -2, 1);
    confirmed.predicted = 1;  // promote ignores the incoming flag
    ASSERT_EQ(rbe_ih_promote(&hist, 1, &confirmed), 1);
    RbeInputFrame out{};
    ASSERT_EQ(rbe_ih_get(&hist, 1, 12, &out), 1);
    EXPECT_EQ(out.predicted, 0);
    EXPECT_EQ(out.buttons, 0xFFFE);
    EXPECT_EQ(out.stick_x, 33);
    EXPECT_EQ(out.stick_y, -2);
    EXPECT_EQ(out.analog, 1);

    RbeInputFrame unset = confirmed;
    unset.valid = 0;
    EXPECT_EQ(rbe_ih_promote(&hist, 1, &unset), 0);
}

TEST_F(InputHist, IdleInventionAndContractConversion) {
    // Repeating this frame would give buttons 0x0000 and stick 50, so the idle values below show
    // that the history is ignored.
    RbeInputFrame held = frame(40, 0x0000, 50, 50, 1);
    rbe_ih_put(&hist, 0, &held);
    RbeInputFrame out{};
    ASSERT_EQ(rbe_ih_invent_idle(&hist, 0, 41, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.stick_x, 0);
    EXPECT_EQ(out.analog, 0);
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(rbe_ih_invent_idle(&hist, 0, 42, nullptr), 1);

    QNetInputContractFrame c;
    std::memset(&c, 0x5A, sizeof c);
    RbeInputFrame p = frame(7, 0xFFDF, -12, 100);
    // A non-zero flag is reduced to 1 in the contract frame, so 3 must come out as 1.
    p.predicted = 3;
    rbe_ih_frame_to_contract(&p, &c);
    EXPECT_EQ(c.tick, 7u);
    EXPECT_EQ(c.buttons, 0xFFDF);
    EXPECT_EQ(c.stick_x, -12);
    EXPECT_EQ(c.stick_y, 100);
    EXPECT_EQ(c.predicted, 1);
    // A null source gives tick 0 and buttons 0, which differs from the 0xFFFF buttons of an idle
    // frame.
    rbe_ih_frame_to_contract(nullptr, &c);
    EXPECT_EQ(c.tick, 0u);
    EXPECT_EQ(c.buttons, 0);
    rbe_ih_frame_to_contract(&p, nullptr);  // no effect, no crash
}

}  // namespace

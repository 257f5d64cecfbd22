// The latency ring: the summary and dump texts over frames stamped by an injected clock, the
// summary before any frame, and frames that fell out of the ring.
#include "base/latency_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/json_value.h"

namespace {

uint64_t s_now_ns;

// The number at member a (and b inside it); NaN when missing.
double num(const JsonValue& v, const char* a, const char* b = nullptr) {
    const JsonValue* x = v.get(a);
    if (x && b) x = x->get(b);
    return x && x->kind == JsonValue::Kind::Number ? std::stod(x->text) : std::nan("");
}
uint64_t test_clock(void) { return s_now_ns; }

class LatencyRing : public testing::Test {
protected:
    void SetUp() override {
        latency_ring_reset();
        latency_ring_set_clock(test_clock);
        latency_ring_set_backend("opengl");
        latency_ring_set_present_mode(1);
        s_now_ns = 1000000000;
    }
    void TearDown() override {
        latency_ring_set_clock(nullptr);
        latency_ring_reset();
        latency_ring_set_backend("");
        latency_ring_set_present_mode(0);
    }
    std::string summary(int frames) {
        char buf[2048];
        latency_ring_summary_json(buf, sizeof buf, frames);
        return buf;
    }
    // One frame: input, paced after 2 ms, swap from 3 to 3 + block ms; the next frame 16 ms on.
    void frame(double block_ms) {
        latency_ring_frame_begin();
        s_now_ns += 2000000;
        latency_ring_mark(1);
        s_now_ns += 1000000;
        latency_ring_mark(2);
        s_now_ns += uint64_t(block_ms * 1e6);
        latency_ring_mark(3);
        s_now_ns += 16000000 - 3000000 - uint64_t(block_ms * 1e6);
    }
};

TEST_F(LatencyRing, SummaryBeforeAnyFrame) {
    latency_ring_mark(2);  // nothing to stamp
    const std::string zero = "{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}";
    EXPECT_EQ(summary(0), "{\"backend\":\"opengl\",\"present_mode\":1,\"frames\":0,\"frame_period\":" + zero +
                              ",\"input_to_swap\":" + zero + ",\"swap_block\":" + zero + ",\"input_to_paced\":" + zero +
                              "}");
    char buf[64];
    latency_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "[]");
}

TEST_F(LatencyRing, StatisticsOverTheLastFrames) {
    for (int i = 0; i < 10; i++) frame(i < 9 ? 1.0 : 5.0);
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(summary(0), &v, &error)) << error;
    EXPECT_EQ(num(v, "frames"), 10);
    EXPECT_EQ(num(v, "frame_period", "n"), 9);
    EXPECT_EQ(num(v, "frame_period", "mean_us"), 16000.0);
    EXPECT_EQ(num(v, "input_to_paced", "p50_us"), 2000.0);
    EXPECT_EQ(num(v, "input_to_swap", "max_us"), 3000.0);
    EXPECT_EQ(num(v, "swap_block", "min_us"), 1000.0);
    EXPECT_EQ(num(v, "swap_block", "max_us"), 5000.0);
    EXPECT_EQ(num(v, "swap_block", "p95_us"), 5000.0);  // index floor(0.95 x 10) = 9
    // The last two frames only: one period (its previous frame is in the ring).
    ASSERT_TRUE(json_parse(summary(2), &v, &error)) << error;
    EXPECT_EQ(num(v, "frames"), 2);
    EXPECT_EQ(num(v, "frame_period", "n"), 2);

    // A frame without pacing or swap: its missing stamps print -1 in the dump.
    latency_ring_frame_begin();
    char buf[1024];
    latency_ring_dump_json(buf, sizeof buf, 2);
    ASSERT_TRUE(json_parse(buf, &v, &error)) << error << buf;
    ASSERT_EQ(v.items.size(), 2u);
    EXPECT_EQ(num(v.items[0], "f"), 9);
    EXPECT_EQ(num(v.items[0], "input"), 0.0);
    EXPECT_EQ(num(v.items[0], "swap_end"), 8000.0);
    EXPECT_EQ(num(v.items[1], "input"), 16000.0);
    EXPECT_EQ(num(v.items[1], "paced"), -1.0);
}

TEST_F(LatencyRing, OldFramesLeaveTheRing) {
    for (uint32_t i = 0; i < LATENCY_RING_ENTRIES + 100; i++) frame(1.0);
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(summary(LATENCY_RING_ENTRIES + 50), &v, &error)) << error;
    EXPECT_EQ(num(v, "swap_block", "n"), LATENCY_RING_ENTRIES);
    // A small buffer is cut, never overrun.
    char small[40];
    const int n = latency_ring_summary_json(small, sizeof small, 0);
    EXPECT_EQ(n, int(sizeof small) - 1);
    EXPECT_EQ(std::string(small).size(), sizeof small - 1);
}

}  // namespace

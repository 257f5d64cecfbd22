// 60 FPS smoothing: a 30 fps picture sequence gains blended in-between frames on the first display
// of each new picture; repeats, 60 fps motion, scene cuts and size changes are shown as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frame_smoothing.h"
#include "frontend/frontend_state.h"

namespace {

constexpr unsigned kW = 64, kH = 48;  // small enough to be sampled whole
constexpr unsigned kBigW = 640, kBigH = 480;

std::vector<uint32_t> picture(uint32_t colour, unsigned w = kW, unsigned h = kH) {
    return std::vector<uint32_t>(size_t(w) * h, colour);
}

uint32_t mix(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

class FrameSmoothingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_smooth_60_state = Smooth60State{};
        g_smooth_60fps = 1;
    }
    void TearDown() override {
        g_smooth_60fps = 0;
        smooth_60_reset();
    }
    // What the frame shows after filtering (its first pixel stands for the uniform picture).
    uint32_t show(uint32_t colour, unsigned w = kW, unsigned h = kH, bool eligible = true) {
        std::vector<uint32_t> frame = picture(colour, w, h);
        smooth_60_present(frame.data(), w, h, eligible);
        for (uint32_t p : frame) EXPECT_EQ(p, frame[0]);
        return frame[0];
    }
};

// Pictures differ by 0x30 in each channel: a small change that always blends.
constexpr uint32_t P = 0xFF102030, Q = 0xFF405060, R = 0xFF708090;

TEST_F(FrameSmoothingTest, ThirtyFpsSequenceBlendsTheFirstDisplayOfEachNewPicture) {
    testing::internal::CaptureStdout();
    const std::vector<uint32_t> shown = {show(P), show(P), show(Q), show(Q), show(R), show(R)};
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, (std::vector<uint32_t>{P, P, mix(P, Q), Q, mix(Q, R), R}));
    EXPECT_EQ(out, "krovaneth: 60 FPS smoothing active (guest timing preserved)\n");
}

TEST_F(FrameSmoothingTest, LargeFramesAreSampledAndStillBlend) {
    const std::vector<uint32_t> shown = {show(P, kBigW, kBigH), show(P, kBigW, kBigH), show(Q, kBigW, kBigH),
                                         show(Q, kBigW, kBigH)};
    EXPECT_EQ(shown, (std::vector<uint32_t>{P, P, mix(P, Q), Q}));
}

TEST_F(FrameSmoothingTest, SceneCutIsShownUnblended) {
    // 0xC8 in each channel: 600 summed, on every sample (more than three quarters, mean above 360).
    const uint32_t dark = 0xFF000000, bright = 0xFFC8C8C8;
    EXPECT_EQ(show(dark), dark);
    EXPECT_EQ(show(dark), dark);
    EXPECT_EQ(show(bright), bright);
    // The cut became the history: its repeat and the next new picture behave as usual.
    EXPECT_EQ(show(bright), bright);
    EXPECT_EQ(show(0xFFB8B8B8), mix(bright, 0xFFB8B8B8));
}

TEST_F(FrameSmoothingTest, StrongChangeOnFewSamplesStillBlends) {
    // Half the picture jumps by 600, half stays: at most three quarters changed strongly.
    std::vector<uint32_t> a = picture(0xFF000000), b = a;
    for (size_t i = 0; i < b.size() / 2; i++) b[i] = 0xFFC8C8C8;
    std::vector<uint32_t> frame = a;
    smooth_60_present(frame.data(), kW, kH, true);
    frame = a;
    smooth_60_present(frame.data(), kW, kH, true);
    frame = b;
    smooth_60_present(frame.data(), kW, kH, true);
    EXPECT_EQ(frame[0], mix(0xFF000000, 0xFFC8C8C8));
    EXPECT_EQ(frame.back(), 0xFF000000u);
}

TEST_F(FrameSmoothingTest, SixtyFpsMotionIsNeverBlended) {
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(show(P + i * 0x010101), P + i * 0x010101) << i;
}

TEST_F(FrameSmoothingTest, ResolutionChangeRestartsWithoutBlending) {
    show(P);
    show(P);
    EXPECT_EQ(show(Q, kW * 2, kH), Q);
    EXPECT_EQ(g_smooth_60_state.width, kW * 2);
}

TEST_F(FrameSmoothingTest, IneligibleFramesAndTheSwitchDropTheHistory) {
    show(P);
    show(P);
    EXPECT_EQ(show(Q, kW, kH, false), Q);
    EXPECT_FALSE(g_smooth_60_state.valid);
    EXPECT_EQ(show(Q), Q);  // a fresh history: nothing to blend with

    show(Q);
    g_smooth_60fps = 0;
    EXPECT_EQ(show(R), R);
    EXPECT_FALSE(g_smooth_60_state.valid);

    g_smooth_60fps = 1;
    show(P);
    smooth_60_present(nullptr, 0, 0, false);  // a blank present
    EXPECT_FALSE(g_smooth_60_state.valid);
}

TEST_F(FrameSmoothingTest, ActivationLineIsPrintedOncePerProcess) {
    g_smooth_60_state.announced = false;
    testing::internal::CaptureStdout();
    for (int round = 0; round < 3; round++) {
        show(P);
        show(P);
        show(Q);
        smooth_60_reset();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "krovaneth: 60 FPS smoothing active (guest timing preserved)\n");
}

TEST(FrameSmoothingFingerprint, SamplesLargeFramesAndCountsTheSize) {
    std::vector<uint32_t> a(8191, 1), b = a;
    b[8190] = 2;  // every pixel is sampled up to 8,191
    EXPECT_NE(smooth_60_fingerprint(a.data(), 8191), smooth_60_fingerprint(b.data(), 8191));
    std::vector<uint32_t> big(kBigW * kBigH, 1), other = big;
    other[1] = 2;  // stride 75: pixel 1 is not a sample
    EXPECT_EQ(smooth_60_fingerprint(big.data(), kBigW * kBigH), smooth_60_fingerprint(other.data(), kBigW * kBigH));
    other[75] = 2;
    EXPECT_NE(smooth_60_fingerprint(big.data(), kBigW * kBigH), smooth_60_fingerprint(other.data(), kBigW * kBigH));
    EXPECT_NE(smooth_60_fingerprint(a.data(), 100), smooth_60_fingerprint(a.data(), 101));
}

}  // namespace

// Resampling audio buffer: initialisation errors and geometry, the filter table, priming and the
// 3 ms ramps, overflow drops, a 1 kHz tone through 44.1 -> 48 kHz, and the rate control loop
// against a producer that runs fast.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_input/resampling_buffer.h"
#include "tests/support/tone_analysis.h"

namespace {

// The host output's configuration: 44,100 Hz in, the device's rate out.
RabConfig host_config(double output_rate = 48000) {
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = output_rate;
    return c;
}

struct Buffer {
    RabState s{};
    explicit Buffer(const RabConfig& c) { EXPECT_EQ(rab_init(&s, &c), RAB_OK); }
    ~Buffer() { rab_free(&s); }
    void push_constant(int16_t value, int32_t frames) {
        std::vector<int16_t> f(2 * size_t(frames), value);
        rab_push(&s, f.data(), frames);
    }
    std::vector<int16_t> pull(int32_t frames) {
        std::vector<int16_t> out(2 * size_t(frames), -1);
        rab_pull(&s, out.data(), frames);
        return out;
    }
};

TEST(ResamplingBufferTest, InitRefusesBadConfigurations) {
    struct Case {
        const char* what;
        void (*change)(RabConfig&);
        int expected;
    };
    const Case cases[] = {
        {"host values", [](RabConfig&) {}, RAB_OK},
        {"mono", [](RabConfig& c) { c.channels = 1; }, RAB_OK},
        {"three channels", [](RabConfig& c) { c.channels = 3; }, RAB_ERR_CHANNELS},
        {"no channels", [](RabConfig& c) { c.channels = 0; }, RAB_ERR_CHANNELS},
        {"odd taps", [](RabConfig& c) { c.taps = 31; }, RAB_ERR_TAPS},
        {"two taps", [](RabConfig& c) { c.taps = 2; }, RAB_ERR_TAPS},
        {"eight phases", [](RabConfig& c) { c.phases = 8; }, RAB_ERR_PHASES},
        {"output rate 0", [](RabConfig& c) { c.output_rate = 0; }, RAB_ERR_RATE},
        {"negative input rate", [](RabConfig& c) { c.input_rate = -44100; }, RAB_ERR_RATE},
        {"rate not a number", [](RabConfig& c) { c.input_rate = NAN; }, RAB_ERR_RATE},
        {"huge table", [](RabConfig& c) { c.phases = 1 << 30; }, RAB_ERR_TABLE_ALLOC},
        {"huge ring", [](RabConfig& c) { c.capacity_ms = 1e12; }, RAB_ERR_RING_ALLOC},
    };
    for (const Case& k : cases) {
        RabConfig c = host_config();
        k.change(c);
        RabState s{};
        EXPECT_EQ(rab_init(&s, &c), k.expected) << k.what;
        if (k.expected != RAB_OK) {
            EXPECT_EQ(s.table, nullptr) << k.what;
            EXPECT_EQ(s.ring, nullptr) << k.what;
        }
        rab_free(&s);
    }
    RabConfig c = host_config();
    RabState s{};
    EXPECT_EQ(rab_init(nullptr, &c), RAB_ERR_NULL);
    EXPECT_EQ(rab_init(&s, nullptr), RAB_ERR_NULL);
    rab_free(nullptr);
}

TEST(ResamplingBufferTest, HostGeometryAndPhaseRowsThatSumToOne) {
    Buffer host(host_config());
    EXPECT_EQ(host.s.capacity, 12382u);
    EXPECT_EQ(host.s.half, 16);
    EXPECT_DOUBLE_EQ(host.s.read_pos, 15.0);
    EXPECT_DOUBLE_EQ(host.s.step, 44100.0 / 48000.0);

    RabConfig equal = host_config(44100);
    Buffer b(equal);
    for (int32_t p = 0; p < equal.phases; p++) {
        double sum = 0;
        for (int32_t t = 0; t < equal.taps; t++) sum += b.s.table[size_t(p) * size_t(equal.taps) + size_t(t)];
        ASSERT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
    }
    // Phase 0 puts the input frame under the read position at the centre tap: its coefficient is
    // the cutoff (0.92) with a window of 1, before the row's normalisation.
    const float* row0 = b.s.table;
    double raw_sum = 0;
    for (int32_t t = 0; t < equal.taps; t++) {
        const double x = t + 1 - 16;
        raw_sum += x == 0 ? 0.92 : std::sin(M_PI * x * 0.92) / (M_PI * x * 0.92) * 0.92 *
                                       (0.42 - 0.5 * std::cos(M_PI * (x / 16 + 1)) +
                                        0.08 * std::cos(2 * M_PI * (x / 16 + 1)));
    }
    EXPECT_NEAR(row0[15], 0.92 / raw_sum, 1e-6);
}

TEST(ResamplingBufferTest, PullBeforeAnyPushIsSilentWithoutUnderruns) {
    Buffer b(host_config());
    const auto out = b.pull(1024);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    RabStats st;
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.frames_pulled, 1024u);
}

// At equal rates a constant input comes out unchanged once the gain is up: the ramp is exact.
TEST(ResamplingBufferTest, PrimesAt7953FramesAndRampsInOver3ms) {
    Buffer b(host_config(44100));
    const int32_t ramp = int32_t(std::lround(44100 * 0.003));  // 132 frames
    b.push_constant(16384, 7952);
    for (int16_t v : b.pull(1)) EXPECT_EQ(v, 0);
    EXPECT_FALSE(b.s.primed);
    b.push_constant(16384, 1);
    const auto out = b.pull(ramp + 10);
    EXPECT_TRUE(b.s.primed);
    for (int32_t k = 0; k < ramp + 10; k++) {
        const double gain = std::min(1.0, (k + 1) / (44100 * 0.003));
        ASSERT_NEAR(out[2 * size_t(k)], 16384 * gain, 1.0) << "frame " << k;
        ASSERT_EQ(out[2 * size_t(k)], out[2 * size_t(k) + 1]);
    }
    EXPECT_EQ(out[2 * size_t(ramp + 5)], 16384);
}

TEST(ResamplingBufferTest, UnderrunFadesOutAndBackInOver3ms) {
    Buffer b(host_config(44100));
    b.push_constant(-8192, 8000);
    b.pull(200);  // primed and at full level
    // Everything left but the filter's look-ahead is played; then the buffer starves.
    const int64_t playable = int64_t(b.s.write_pos) - 16 - int64_t(std::floor(b.s.read_pos));
    const int32_t total = int32_t(playable) + 200;
    const auto out = b.pull(total);
    int32_t starved = 0;
    while (starved < total && out[2 * size_t(starved)] == -8192) starved++;
    EXPECT_NEAR(starved, playable, 2);
    for (int32_t k = 0; starved + k < total; k++) {
        const double gain = std::max(0.0, 1 - (k + 1) / (44100 * 0.003));
        ASSERT_NEAR(out[2 * size_t(starved + k)], -8192 * gain, 1.0) << "underrun frame " << k;
    }
    RabStats st;
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.underruns, uint64_t(total - starved));
    const uint64_t underruns = st.underruns;

    b.push_constant(-8192, 2000);
    const auto back = b.pull(200);
    for (int32_t k = 0; k < 200; k++) {
        const double gain = std::min(1.0, (k + 1) / (44100 * 0.003));
        ASSERT_NEAR(back[2 * size_t(k)], -8192 * gain, 1.0) << "recovery frame " << k;
    }
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.underruns, underruns);
}

TEST(ResamplingBufferTest, FullRingDropsOldestFramesOneByOne) {
    Buffer b(host_config());
    const int32_t fits = int32_t(b.s.capacity) - 1 + 15;  // the fill counts from the read position 15
    b.push_constant(1, fits);
    RabStats st;
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.overflow_drops, 0u);
    b.push_constant(1, 7);
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.overflow_drops, 7u);
    EXPECT_EQ(st.frames_pushed, uint64_t(fits) + 7);
    EXPECT_DOUBLE_EQ(b.s.read_pos, 15.0 + 7);
    EXPECT_NEAR(rab_fill_ms(&b.s), double(b.s.capacity - 1) * 1000 / 44100, 1e-9);
}

// A producer and a consumer that keep the fill where it is: consumed input is pushed back.
struct SteadyFill {
    Buffer b;
    explicit SteadyFill(double fill_ms) : b(host_config()) {
        b.push_constant(100, int32_t(std::lround(fill_ms * 44.1)) + 15);
    }
    double consumed = 0;
    void pull_and_refill(int32_t n) {
        const double before = b.s.read_pos;
        b.pull(n);
        consumed += b.s.read_pos - before;
        const int32_t frames = int32_t(consumed);
        consumed -= frames;
        b.push_constant(100, frames);
    }
};

TEST(ResamplingBufferTest, AdjustmentStaysZeroInsideTheDeadBand) {
    SteadyFill f(180.5);
    for (int i = 0; i < 500; i++) {
        f.pull_and_refill(480);
        ASSERT_GT(f.b.s.stats.fill_ms, 179.0);
        ASSERT_LT(f.b.s.stats.fill_ms, 181.0);
        ASSERT_EQ(f.b.s.adjust, 0.0) << "pull " << i;
    }
}

TEST(ResamplingBufferTest, HighFillClampsTheTargetAndSlewsTheAdjustment) {
    SteadyFill f(270);
    const double dt_s = 480 / 48000.0;
    const double slew = 0.0075 * dt_s;
    double previous = 0;
    double at_half_second = 0;
    for (int i = 1; i <= 150; i++) {  // 1.5 s of pulled audio
        f.pull_and_refill(480);
        const double a = f.b.s.adjust;
        ASSERT_LE(a - previous, slew + 1e-12) << "pull " << i;
        ASSERT_GE(a, previous);
        ASSERT_LE(a, 0.005 + 1e-12);
        previous = a;
        if (i == 50) at_half_second = a;
    }
    EXPECT_LE(at_half_second, 0.0075 * 0.5 + 1e-9);
    EXPECT_NEAR(previous, 0.005, 1e-12);
    EXPECT_NEAR(f.b.s.step, 44100.0 / 48000.0 * 1.005, 1e-12);
}

// 1 kHz pushed at 44.1 kHz in frame-sized bursts and pulled at 48 kHz in device-sized periods.
TEST(ResamplingBufferTest, SineThrough44To48kHzKeepsItsPitchAndAQuietFloor) {
    Buffer b(host_config());
    const double amplitude = 16000;
    uint64_t produced = 0;
    auto produce = [&](int32_t n) {
        std::vector<int16_t> f(2 * size_t(n));
        for (int32_t i = 0; i < n; i++, produced++) {
            const int16_t v = int16_t(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * double(produced) / 44100)));
            f[2 * size_t(i)] = v;
            f[2 * size_t(i) + 1] = int16_t(-v);
        }
        rab_push(&b.s, f.data(), n);
    };
    produce(8000);  // primes on the first pull
    std::vector<int16_t> out;
    double producer_clock = 0, consumer_clock = 0;
    while (out.size() < 2 * 48000 * 40) {
        if (producer_clock <= consumer_clock) {
            produce(735);
            producer_clock += 735 / 44100.0;
        } else {
            std::vector<int16_t> chunk(2 * 1024);
            rab_pull(&b.s, chunk.data(), 1024);
            out.insert(out.end(), chunk.begin(), chunk.end());
            consumer_clock += 1024 / 48000.0;
        }
    }
    RabStats st;
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.overflow_drops, 0u);
    // The last four seconds: the proportional control takes tens of seconds to settle the slight
    // offset the first burst leaves (its time constant is about 9 s).
    const size_t frames = 4 * 48000, skip = out.size() / 2 - frames;
    const auto left = tone_channel(out.data() + 2 * skip, frames, 2, 0);
    const auto right = tone_channel(out.data() + 2 * skip, frames, 2, 1);
    const double freq = tone_frequency(left, 48000);
    EXPECT_NEAR(freq, 1000.0, 1.0) << "frequency error above 0.1 %";
    EXPECT_NEAR(tone_frequency(right, 48000), freq, 0.5);
    // The floor is measured in 10 ms stretches, each with its own fit: the rate control trims the
    // pitch by a few hundredths of a percent as the fill swings between bursts, a drift far
    // slower than a stretch that no listener hears as noise.
    const double floor_left = tone_noise_floor_dbfs(left, 48000, freq, 480);
    EXPECT_LT(floor_left, -60.0);
    EXPECT_LT(tone_noise_floor_dbfs(right, 48000, freq, 480), -60.0);
    std::printf("1 kHz at 48 kHz: %.3f Hz, noise floor %.1f dBFS\n", freq, floor_left);
}

// Producer 0.2 % fast against a 48 kHz consumer, with the host's frame and device periods.
TEST(ResamplingBufferTest, RateControlHoldsTheFillAgainstAFastProducer) {
    Buffer b(host_config());
    const double producer_rate = 44100 * 1.002;
    const double frame_s = 1 / 59.94, period_s = 1024 / 48000.0;
    double producer_clock = 0, consumer_clock = 0, owed = 0;
    double max_step = 0, min_fill = 1e9, max_fill = 0;
    std::vector<int16_t> chunk(2 * 1024);
    while (consumer_clock < 300) {
        if (producer_clock <= consumer_clock) {
            owed += producer_rate * frame_s;
            const int32_t n = int32_t(owed);
            owed -= n;
            std::vector<int16_t> f(2 * size_t(n), 500);
            rab_push(&b.s, f.data(), n);
            producer_clock += frame_s;
        } else {
            const double before = b.s.adjust;
            rab_pull(&b.s, chunk.data(), 1024);
            consumer_clock += period_s;
            max_step = std::max(max_step, std::fabs(b.s.adjust - before));
            ASSERT_LE(std::fabs(b.s.adjust), 0.005 + 1e-12);
            if (consumer_clock > 60) {
                min_fill = std::min(min_fill, b.s.stats.fill_ms);
                max_fill = std::max(max_fill, b.s.stats.fill_ms);
            }
        }
    }
    RabStats st;
    rab_get_stats(&b.s, &st);
    EXPECT_EQ(st.overflow_drops, 0u);
    EXPECT_LE(max_step, 0.0075 * period_s + 1e-12);
    // Proportional control alone settles where 0.02 x error equals the 0.2 % drift: 10 % above
    // the 180 ms target, give or take the bursts of one frame and one device period.
    EXPECT_GT(min_fill, 180.0);
    EXPECT_LT(max_fill, 225.0);
    EXPECT_NEAR(b.s.adjust, 0.002, 0.0005);
    std::printf("fill after the first minute %.1f..%.1f ms, adjustment %.5f\n", min_fill, max_fill, b.s.adjust);
}

}  // namespace

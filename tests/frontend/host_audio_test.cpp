// Host audio output: the pump's arithmetic as tables (cycles to frames with carry, fade-in,
// volume), the pump's render cap, resync and turbo sink through the real SPU, the audio gate's
// mute and sink, and the device itself under SDL's dummy driver: its callback thread draining
// the resampling buffer while the main thread pumps, and underruns counted once the pump stops.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio_input/audio_trace.h"
#include "audio_input/spu.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "frontend/audio_gate.h"
#include "frontend/frontend_state.h"
#include "frontend/host_audio.h"
#include "frontend/host_osd.h"
#include "frontend/psx_sdl_audio.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(HostAudioArithmeticTest, CyclesBecomeFramesWithACarry) {
    struct Step {
        uint64_t now;
        uint64_t frames, carry, baseline;
    };
    // Starting from no baseline at cycle 1,000.
    const Step steps[] = {
        {1000, 0, 0, 1000},            // the first pump only takes the baseline
        {1000 + 1535, 1, 767, 2535},   // 1,535 cycles: one frame, 767 left over
        {2536, 1, 0, 2536},            // one more cycle completes the second
        {2536 + 768 * 735, 735, 0, 2536 + 768 * 735},  // one video frame's worth
        {2536 + 768 * 735 + 100, 0, 100, 2536 + 768 * 735 + 100},
        {50, 0, 0, 50},                // the clock went back (a new session): a new baseline
    };
    uint64_t baseline = 0, carry = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(host_audio_frames_due(&baseline, &carry, s.now), s.frames) << "now " << s.now;
        EXPECT_EQ(carry, s.carry) << "now " << s.now;
        EXPECT_EQ(baseline, s.baseline) << "now " << s.now;
    }
}

TEST(HostAudioArithmeticTest, FadeInRampsTheFirstFramesAfterAnUnmute) {
    struct Case {
        int32_t left_before;
        int32_t count;
        std::vector<int16_t> expected_left_channel;  // input: 10,000 in every sample
        int32_t left_after;
    };
    const Case cases[] = {
        // Fresh fade: gains 0, 1/1764, 2/1764, 3/1764.
        {1764, 4, {0, 5, 11, 17}, 1760},
        // Two frames of fade left: the gain climbs from 1 - 2/1764 by 1/1764, then full level.
        {2, 4, {9988, 9994, 10000, 10000}, 0},
        // No fade pending: untouched.
        {0, 3, {10000, 10000, 10000}, 0},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> f(2 * size_t(c.count), 10000);
        int32_t left = c.left_before;
        host_audio_apply_fadein(f.data(), c.count, &left);
        EXPECT_EQ(left, c.left_after);
        for (int32_t i = 0; i < c.count; i++) {
            EXPECT_EQ(f[2 * size_t(i)], c.expected_left_channel[size_t(i)]) << "left " << c.left_before << " frame " << i;
            EXPECT_EQ(f[2 * size_t(i) + 1], f[2 * size_t(i)]);
        }
    }
    // A whole fade over separate pumps ends exactly at full level and never overshoots.
    std::vector<int16_t> all;
    int32_t left = HOST_AUDIO_FADE_FRAMES;
    for (int pump = 0; pump < 3; pump++) {
        std::vector<int16_t> f(2 * 735, -20000);
        host_audio_apply_fadein(f.data(), 735, &left);
        all.insert(all.end(), f.begin(), f.end());
    }
    EXPECT_EQ(left, 0);
    for (size_t i = 2; i < all.size(); i += 2) ASSERT_LE(all[i], all[i - 2] + 0) << i / 2;
    EXPECT_EQ(all[2 * 1763], int16_t(-20000 * 1763 / 1764));
    EXPECT_EQ(all[2 * 1764], -20000);
}

TEST(HostAudioArithmeticTest, VolumeScalesAndTruncatesTowardZero) {
    struct Case {
        int32_t volume;
        int16_t in, out;
    };
    const Case cases[] = {
        {50, 10001, 5000},  {50, -10001, -5000}, {33, 100, 33},     {33, -32768, -10813},
        {0, 32767, 0},      {99, 1, 0},          {100, 12345, 12345}, {150, -12345, -12345},
        {-5, 1000, 0},
    };
    for (const Case& c : cases) {
        int16_t f[2] = {c.in, c.in};
        host_audio_apply_volume(f, 1, c.volume);
        EXPECT_EQ(f[0], c.out) << "volume " << c.volume << " sample " << c.in;
        EXPECT_EQ(f[1], c.out);
    }
}

// The pump through the real SPU, without a device: it renders (the SPU keeps time) but never
// delivers.
class HostAudioPumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        audio_trace_init();
        host_audio_reset_for_test();
        psx_cycle_count = 10000;
        sdl_audio_pump(false);  // baseline
    }
    void TearDown() override { psx_cycle_count = 0; }
    static uint64_t rendered() { return audio_trace_tap_total(AUDIO_TAP_SPU_MIX); }
};

TEST_F(HostAudioPumpTest, RendersWhatTheCyclesOweAndCapsALongStall) {
    struct Step {
        uint64_t frames_elapsed;
        uint64_t rendered;
    };
    const Step steps[] = {{735, 735}, {2048, 2048}, {3000, 2048}, {1, 1}};
    for (const Step& s : steps) {
        const uint64_t before = rendered();
        psx_cycle_count += s.frames_elapsed * SPU_CYCLES_PER_FRAME;
        sdl_audio_pump(false);
        EXPECT_EQ(rendered() - before, s.rendered) << s.frames_elapsed << " frames elapsed";
    }
    // The stall cleared the carry too: half a frame after it owes nothing.
    psx_cycle_count += SPU_CYCLES_PER_FRAME / 2;
    const uint64_t before = rendered();
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), before);
}

TEST_F(HostAudioPumpTest, AStateLoadRestartsTheBaseline) {
    psx_cycle_count += 100000 * uint64_t(SPU_CYCLES_PER_FRAME);  // time spent loading
    g_audio_cycle_resync = 1;
    const uint64_t before = rendered();
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), before);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    psx_cycle_count += 300 * uint64_t(SPU_CYCLES_PER_FRAME);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered() - before, 300u);
}

TEST_F(HostAudioPumpTest, TurboSinkCountsWhatItRenders) {
    psx_cycle_count += 3000 * uint64_t(SPU_CYCLES_PER_FRAME);
    sdl_audio_pump(true);
    EXPECT_EQ(g_turbo_audio_sink_frames, 2048u);
    psx_cycle_count += 100 * uint64_t(SPU_CYCLES_PER_FRAME);
    sdl_audio_pump_midframe();  // gate 0: a normal pump
    EXPECT_EQ(g_turbo_audio_sink_frames, 2048u);
    host_audio_set_gate(AUDIO_GATE_SINK);
    psx_cycle_count += 100 * uint64_t(SPU_CYCLES_PER_FRAME);
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 2148u);
    host_audio_set_gate(AUDIO_GATE_MUTED);
    psx_cycle_count += 100 * uint64_t(SPU_CYCLES_PER_FRAME);
    const uint64_t before = rendered();
    sdl_audio_pump_midframe();
    EXPECT_EQ(rendered(), before);
}

// The audio gate: a movie skip mutes with a fade-out block, eight silent frames follow its end,
// then a fade-in; turbo with the sink renders and discards, and its end fades back in.
TEST_F(HostAudioPumpTest, GateMutesForAMovieSkipAndSinksTurbo) {
    audio_gate_session_reset();
    g_turbo_audio_sink_enabled = 1;
    auto frame = [&](int fast, int skip) {
        psx_cycle_count += 735 * uint64_t(SPU_CYCLES_PER_FRAME);
        sdl_audio_update(fast, skip);
    };
    uint64_t before = rendered();
    frame(0, 1);
    EXPECT_EQ(rendered() - before, uint64_t(HOST_AUDIO_FADE_FRAMES));  // the fade-out block only
    EXPECT_EQ(host_audio_gate(), AUDIO_GATE_MUTED);
    before = rendered();
    frame(0, 1);
    for (int i = 0; i < 8; i++) frame(0, 0);
    EXPECT_EQ(rendered(), before) << "muted frames render nothing";
    EXPECT_EQ(host_audio_gate(), AUDIO_GATE_MUTED);
    frame(0, 0);
    EXPECT_EQ(host_audio_gate(), AUDIO_GATE_PUMP);
    EXPECT_EQ(sdl_audio_fadein_left, HOST_AUDIO_FADE_FRAMES) << "nothing delivered without a device";
    EXPECT_EQ(g_audio_unmute_resync, 1);

    g_audio_unmute_resync = 0;
    sdl_audio_fadein_left = 0;
    frame(1, 0);
    EXPECT_EQ(host_audio_gate(), AUDIO_GATE_SINK);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(g_turbo_audio_sink_frames, 735u);
    frame(0, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(sdl_audio_fadein_left, HOST_AUDIO_FADE_FRAMES);
    EXPECT_EQ(g_audio_unmute_resync, 1);

    AudioTraceEvent events[64];
    const uint32_t n = audio_trace_events_get(events, 64);
    int mutes = 0, unmutes = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (events[i].type == AUDIO_EVENT_MUTE) mutes++;
        if (events[i].type == AUDIO_EVENT_UNMUTE) unmutes++;
    }
    EXPECT_EQ(mutes, 2);
    EXPECT_EQ(unmutes, 2);
    g_turbo_audio_sink_enabled = 0;
    audio_gate_session_reset();
}

// The device under SDL's dummy driver, whose thread calls the callback at the device's pace.
class HostAudioDeviceTest : public ::testing::Test {
protected:
    ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv legacy_{"KROVANETH_AUDIO_LEGACY", nullptr};
    void SetUp() override {
        spu_init();
        host_audio_reset_for_test();
        psx_cycle_count = 1000;  // a baseline of 0 would mean none
        host_audio_open(48000);
    }
    void TearDown() override {
        host_audio_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        psx_set_midframe_audio_pump(nullptr);  // the open installed it: later machines render their own SPU
        psx_cycle_count = 0;
    }
    // Pumps one video frame of guest time.
    static void pump_frame() {
        psx_cycle_count += 735 * uint64_t(SPU_CYCLES_PER_FRAME);
        sdl_audio_pump(false);
    }
};

TEST_F(HostAudioDeviceTest, CallbackDrainsTheBufferAndUnderrunsAreCounted) {
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
    ASSERT_NE(host_audio_resampler(), nullptr);
    EXPECT_EQ(g_audio_host_rate, 48000);
    sdl_audio_pump(false);  // baseline
    // Twelve frames of audio primes the buffer (180 ms is under eleven).
    for (int i = 0; i < 12; i++) pump_frame();
    const auto start = std::chrono::steady_clock::now();
    double fill = 0, target = 0, adjust = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = -1, rate = 0;
    // With nothing more pushed the device plays the buffer out and starves (bounded wait).
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        ASSERT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &drops, &adjust, &legacy, &rate), 1);
        if (underruns > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(underruns, 0u);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_GT(audio_trace_tap_total(AUDIO_TAP_HOST), 0u);
    // The next pump reports the underruns to the trace as one event with their count.
    audio_trace_init();
    pump_frame();
    AudioTraceEvent events[16];
    const uint32_t n = audio_trace_events_get(events, 16);
    bool reported = false;
    for (uint32_t i = 0; i < n; i++)
        if (events[i].type == AUDIO_EVENT_UNDERRUN && events[i].extra == 1 && events[i].value > 0) reported = true;
    EXPECT_TRUE(reported);
}

// The main thread pumps at the guest's pace while SDL's thread pulls: the pattern the thread
// sanitizer build checks for races.
TEST_F(HostAudioDeviceTest, PumpAndCallbackRunSideBySide) {
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
    sdl_audio_pump(false);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
        pump_frame();
        frames++;
        double fill = 0;
        psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(16683));
    }
    const RabState* drc = host_audio_resampler();
    ASSERT_NE(drc, nullptr);
    host_audio_close();
    EXPECT_EQ(drc->stats.frames_pushed, uint64_t(frames) * 735);
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_EQ(host_audio_resampler(), nullptr);
}

TEST(HostAudioLegacyTest, QueueModeWithoutACallback) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    ScopedEnv legacy("KROVANETH_AUDIO_LEGACY", "1");
    spu_init();
    host_audio_reset_for_test();
    psx_cycle_count = 1000;
    host_audio_open(44100);
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
    EXPECT_EQ(host_audio_resampler(), nullptr);
    int legacy_flag = 0;
    double target = -1;
    uint64_t underruns = 1;
    EXPECT_EQ(psx_audio_out_stats(nullptr, &target, &underruns, nullptr, nullptr, &legacy_flag, nullptr), 1);
    EXPECT_EQ(legacy_flag, 1);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(underruns, 0u) << "nothing queued and nothing ever queued is no underrun";
    // The device stays paused while the frame is queued: a running dummy device may pull a whole
    // buffer at once and empty the queue before it is looked at.
    SDL_PauseAudioDevice(sdl_audio_device, 1);
    sdl_audio_pump(false);
    psx_cycle_count += 735 * uint64_t(SPU_CYCLES_PER_FRAME);
    sdl_audio_pump(false);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 735u);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 735u * 4u) << "one frame of 16-bit stereo queued";
    ASSERT_EQ(psx_sdl_audio_resume(sdl_audio_device), 0);
    // The device plays the queue out (bounded wait); the next pump finds it empty: an underrun.
    const auto start = std::chrono::steady_clock::now();
    while (psx_sdl_audio_queued_size() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
    psx_cycle_count += 735 * uint64_t(SPU_CYCLES_PER_FRAME);
    sdl_audio_pump(false);
    EXPECT_EQ(g_legacy_underruns, 1u);
    host_audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    psx_set_midframe_audio_pump(nullptr);
    psx_cycle_count = 0;
}

}  // namespace

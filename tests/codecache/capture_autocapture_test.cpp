// Autocapture: the per-frame gates, the writer thread's hand-over, the provider request with its
// retries and futility back-off, and what shutdown does with a capture that could not be written.
#include "base/frame_count.h"
#include "codecache/overlay_autocapture.h"
#include "core/dirty_ram_dispatch.h"
#include "tests/codecache/capture_fixture.h"

namespace {

// Drives the autocapture tick by hand on a frame counter and clock the test owns, so intervals and
// retry delays pass without waiting in real time. start_capture_and_wait() plants evidence, ticks
// once and returns when the writer thread has finished; the next tick joins that writer and either
// asks the fake provider or schedules another write. The provider's answer and the frames of its
// calls are static members, because the callbacks get no fixture object, and SetUp() resets them.
// Gate names and the status getters then show what a tick did.
class CaptureAuto : public CaptureTest {
protected:
    // In milliseconds: step() adds 17 per frame, roughly 60 frames a second, and
    // overlay_autocapture_ms_since_sample() is checked against differences in it.
    static inline uint64_t s_now = 0;
    static inline int s_accept = 1;
    static inline std::vector<uint64_t> s_request_frames;

    // Logs the frame before answering, so refused calls count too. An answer of 0 is a refusal and
    // leads to retries.
    static int request() {
        s_request_frames.push_back(s_frame_count);
        return s_accept;
    }
    static int idle() { return 0; }
    static uint64_t clock() { return s_now; }
    static constexpr CodeProvider kProvider = {"test", nullptr, request, idle, nullptr};

    void SetUp() override {
        // Must come first: activate() below needs the RAM, the store path and the enabled store
        // that the base sets up.
        CaptureTest::SetUp();
        saved_frame_ = s_frame_count;
        s_frame_count = 1000;
        s_now = 5000000;
        s_accept = 1;
        s_request_frames.clear();
        overlay_autocapture_set_provider_for_test(&kProvider);
        overlay_autocapture_set_clock_for_test(clock);
        overlay_autocapture_set_enabled(1);
        activate();
    }
    void TearDown() override {
        CaptureTest::TearDown();
        // The frame counter is a global of the whole process, so later tests get its old value
        // back.
        s_frame_count = saved_frame_;
    }

    // Starts at -1 so that a getter that wrote nothing cannot pass for 0 (no writer) or 2
    // (finished, waiting to be joined).
    static int32_t writer_state() {
        int32_t state = -1;
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        return state;
    }
    static void step(uint64_t frames = 1) {
        s_frame_count += frames;
        s_now += frames * 17;
    }
    // Plants the same evidence, piles up interpreted work and lets every interval pass; the next
    // tick starts a whole-RAM capture. True once its writer finished.
    static bool start_capture_and_wait() {
        // Using one fixed address over unchanged RAM makes repeated captures identical, which the
        // futility test relies on.
        mark_executed(0x120000);
        mark_dispatched(0x120000);
        g_dirty_window_dispatches += 200;
        s_frame_count += 100000;
        s_now += 100000000;
        overlay_autocapture_tick();
        // State 0 right after the tick means a gate held the capture back, so there is no writer
        // to wait for.
        if (writer_state() == 0) return false;
        EXPECT_FALSE(executed(0x120000)) << "the evidence now belongs to the capture";
        // The writer is finished but not joined here; the caller has to tick again before the
        // result is used.
        return wait_until([] { return writer_state() == 2; });
    }

    uint64_t saved_frame_ = 0;
};

TEST_F(CaptureAuto, EnoughWorkStartsACaptureWhoseSignatureGoesToTheProvider) {
    ASSERT_TRUE(start_capture_and_wait());
    step();
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    EXPECT_EQ(writer_state(), 0);
    ASSERT_EQ(s_request_frames.size(), 1u) << "asked at once";
    uint32_t triggers = 0;
    uint64_t dispatch_delta = 0;
    int enabled = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &dispatch_delta);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(triggers, 1u);
    EXPECT_GE(dispatch_delta, 200u);
    const JsonValue doc = parse(read_file(path_));
    ASSERT_EQ(doc.items.size(), 1u);
    EXPECT_EQ(doc.items[0].get("load_addr")->text, "0x80120000");

    // Too soon after the last check; then a check that finds too little work captures nothing.
    step();
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    // 200 frames and 3400 ms are enough to pass the interval gate, but no dispatches were added
    // since the capture, so the check ends with "none".
    step(200);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(writer_state(), 0);
    // That check took a new sample at the current clock. Adding 50 gives an age of 50; taking away
    // 100 puts the clock 50 behind the sample, and the age must clamp to 0 instead of wrapping to
    // a huge unsigned value.
    s_now += 50;
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 50u);
    s_now -= 100;
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u) << "a clock behind the sample";

    overlay_autocapture_set_enabled(0);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    // Callers may pass null for outputs they don't want, even for the whole list.
    overlay_autocapture_get_status(nullptr, nullptr, nullptr);
    overlay_autocapture_get_futility(nullptr, nullptr);
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(CaptureAuto, TwelveFutileRequestsCapTheBackOffAt128) {
    ASSERT_TRUE(start_capture_and_wait());
    overlay_autocapture_tick();
    ASSERT_EQ(s_request_frames.size(), 1u);
    // The evidence is the same in these rounds, so the signature equals the one already requested:
    // a round raises the futile count but adds neither a trigger nor a request. The clock jump in
    // start_capture_and_wait() has to outlast even the interval stretched 128 times.
    for (int round = 0; round < 12; round++) {
        ASSERT_TRUE(start_capture_and_wait()) << "round " << round;
        overlay_autocapture_tick();
    }
    uint32_t backoff = 0, futile = 0, triggers = 0;
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(backoff, 128u);
    EXPECT_EQ(futile, 12u);
    EXPECT_EQ(triggers, 1u);
    EXPECT_EQ(s_request_frames.size(), 1u) << "the same capture is never asked for again";
    EXPECT_EQ(content_copies().size(), 1u);
}

TEST_F(CaptureAuto, ARefusedRequestIsRetriedWithGrowingDelaysAndNoNewCaptureMeanwhile) {
    s_accept = 0;
    ASSERT_TRUE(start_capture_and_wait());
    overlay_autocapture_tick();
    // The gaps are 6, 12, ... 60 and then 60 twice, 330 + 120 = 450 frames for the 12 retries
    // after the first request, so 500 is enough and still ends the loop if retries stop.
    for (int frame = 0; frame < 500 && s_request_frames.size() < 13; frame++) {
        step();
        // Plenty of fresh work and evidence every frame: without the pending request this would
        // invite a new capture, which the gate has to prevent.
        g_dirty_window_dispatches += 1000;
        mark_executed(0x130000);
        overlay_autocapture_tick();
        ASSERT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
        ASSERT_EQ(writer_state(), 0);
    }
    ASSERT_EQ(s_request_frames.size(), 13u);
    // Request k comes after k refusals: k = 3 waits 18 frames, while k = 12 would give 72 and is
    // capped at 60.
    for (size_t k = 1; k < 13; k++)
        EXPECT_EQ(s_request_frames[k] - s_request_frames[k - 1], std::min<uint64_t>(6 * k, 60)) << "after failure " << k;
    EXPECT_EQ(s_request_frames[3] - s_request_frames[2], 18u);
    EXPECT_EQ(s_request_frames[12] - s_request_frames[11], 60u);
    int provider_pending = 0;
    uint32_t attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &provider_pending, &attempts);
    EXPECT_EQ(provider_pending, 1);
    EXPECT_EQ(attempts, 13u);
    EXPECT_EQ(content_copies().size(), 1u);
    EXPECT_TRUE(executed(0x130000)) << "no capture took the new evidence";
}

TEST_F(CaptureAuto, AFailedWriteIsRetriedOnLaterFramesUntilItLands) {
    // Without its directory the store cannot write, so the writer finishes with a failure.
    std::filesystem::remove_all(store_dir_);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_capture_and_wait());
    overlay_autocapture_tick();
    int job = 0;
    uint32_t retries = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &retries, nullptr, nullptr);
    // The tick that joined the writer keeps the capture as a job and counts one failure. The
    // provider must not hear of it before it is on disk.
    EXPECT_EQ(job, 1);
    EXPECT_EQ(retries, 1u);
    EXPECT_TRUE(s_request_frames.empty());
    // One failure means a delay of six frames, so five ticks only wait and the sixth, after the
    // loop, writes.
    for (int i = 0; i < 5; i++) {
        step();
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
        EXPECT_EQ(writer_state(), 0) << "waiting " << autocapture_retry_frames(1) << " frames";
    }
    std::filesystem::create_directories(store_dir_);
    step();
    overlay_autocapture_tick();
    // Only non-zero is certain, since the writer thread may already have reached 2 by the time
    // this reads it.
    ASSERT_EQ(writer_state() != 0, true) << "written again after six frames";
    ASSERT_TRUE(wait_until([] { return writer_state() == 2; }));
    overlay_autocapture_tick();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_request_frames.size(), 1u);
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
    EXPECT_EQ(parse(read_file(path_)).items.size(), 1u);
}

TEST_F(CaptureAuto, ACaptureThatFailedToWriteIsHandedToThePreserveWriterAtShutdown) {
    std::filesystem::remove_all(store_dir_);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_capture_and_wait());  // its write failed; the writer is done, not yet joined
    // Restored only after the writer has failed, so the file found below must come from the
    // shutdown path.
    std::filesystem::create_directories(store_dir_);
    overlay_autocapture_shutdown();
    // The preserve writer works in the background; reading the file before it has drained would
    // race with it.
    overlay_capture_wait_pending();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(writer_state(), 0);
    const JsonValue doc = parse(read_file(path_));
    ASSERT_EQ(doc.items.size(), 1u) << "the evidence of the failed capture survived";
    EXPECT_EQ(doc.items[0].get("load_addr")->text, "0x80120000");
}

TEST_F(CaptureAuto, RetryDelaysAndGateNames) {
    const uint32_t want[] = {0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60};
    for (uint32_t k = 0; k < 13; k++) EXPECT_EQ(autocapture_retry_frames(k), want[k]) << k;
    // The largest count must hit the cap too; multiplying by 6 in 32 bits before capping would
    // wrap.
    EXPECT_EQ(autocapture_retry_frames(0xFFFFFFFFu), 60u);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u) << "before the first sample";
}

}  // namespace

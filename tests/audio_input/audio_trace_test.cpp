// Audio trace: tap counters, the event ring and its statistics, and WAV dumps that an independent
// reader (Python's wave module, started as a child process) opens.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_input/audio_trace.h"
#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads the whole file in chunks of up to 64 KiB. A file that can't be opened gives an empty
// vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(p.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// The caller must make sure that four bytes exist at o. The top byte is widened to uint32_t before
// its shift because a uint8_t promotes to int, where a value of 0x80 or more would shift into the
// sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24; }

class AudioTraceTest : public ::testing::Test {
protected:
    // The trace's counters and event ring are global, so every test starts them afresh; the exact
    // totals and the sequence numbers counted from 0 depend on it.
    void SetUp() override { audio_trace_init(); }
    TempDir dir_;
};

TEST_F(AudioTraceTest, TapCountersLevelsAndIgnoredCalls) {
    // Five left/right pairs with levels 0, 32768, 256, 257 and 1, a level being the larger
    // magnitude of the two. Four are above 0, and two (32768 and 257) are above 256.
    const int16_t frames[] = {0, 0, -32768, 0, 100, -256, 257, 3, 0, -1};
    audio_trace_pcm(AUDIO_TAP_CD_INPUT, frames, 5);
    // A null buffer, a zero count and a tap number out of range must each leave the counters
    // alone, so the totals below come from the first call only.
    audio_trace_pcm(AUDIO_TAP_CD_INPUT, nullptr, 5);
    audio_trace_pcm(AUDIO_TAP_CD_INPUT, frames, 0);
    audio_trace_pcm(4, frames, 5);
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[1], 5u);
    EXPECT_EQ(st.nonsilent[1], 4u);
    EXPECT_EQ(st.loud[1], 2u) << "(-32768, 0) has level 32768 and is loud; 256 is not";
    // One more than an int16_t can hold, so the magnitude of -32768 has to be taken in a wider
    // type.
    EXPECT_EQ(st.peak[1], 32768);
    EXPECT_EQ(audio_trace_tap_total(4), 0u);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, 48000);
    // A rate of 0 is ignored and the 48000 set just before stays.
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, 0);
    EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 48000);
}

TEST_F(AudioTraceTest, EventsCountersAndWaterMarks) {
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_low_water, 0u) << "reads 0 until the first pump event";
    // Set before the events because each event is stamped with the frame number noted last.
    audio_trace_note_frame(77);
    audio_trace_event(AUDIO_EVENT_PUMP, 735, 120);
    audio_trace_event(AUDIO_EVENT_PUMP, 735, 90);
    audio_trace_event(AUDIO_EVENT_UNDERRUN, 3, 1);
    audio_trace_event(AUDIO_EVENT_MUTE, 1764, 0);
    audio_trace_event(AUDIO_EVENT_UNMUTE, 1764, 0);
    audio_trace_event(AUDIO_EVENT_PUMP_SKIP, 40000, 0);
    audio_trace_event(AUDIO_EVENT_SPU_WRITE, 0x1F801DAA, 0x8000);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.queue_high_water, 120u);
    EXPECT_EQ(st.queue_low_water, 90u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mute_events, 1u);
    EXPECT_EQ(st.unmute_events, 1u);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(st.events, 7u);

    AudioTraceEvent ev[10];
    EXPECT_EQ(audio_trace_events_get(nullptr, 10), 0u);
    EXPECT_EQ(audio_trace_events_get(ev, 0), 0u);
    // Seven events carry the numbers 0 to 6, so the newest three are 4 (unmute), 5 (pump skip) and
    // 6 (SPU write).
    ASSERT_EQ(audio_trace_events_get(ev, 3), 3u);
    EXPECT_EQ(ev[0].seq, 4u) << "the newest three, oldest first";
    EXPECT_EQ(ev[2].type, AUDIO_EVENT_SPU_WRITE);
    EXPECT_EQ(ev[2].value, int32_t(0x1F801DAA));
    EXPECT_EQ(ev[2].extra, 0x8000u);
    EXPECT_EQ(ev[2].frame, 77u);
    audio_trace_init();
    audio_trace_event(AUDIO_EVENT_CD_PUSH, 1, 2);
    audio_trace_event(AUDIO_EVENT_CD_PUSH, 1, 2);
    audio_trace_event(AUDIO_EVENT_CD_PUSH, 1, 2);
    // Asking for more events than the ring holds returns just those held, and the numbering has
    // restarted at 0.
    EXPECT_EQ(audio_trace_events_get(ev, 10), 3u);
    EXPECT_EQ(ev[0].seq, 0u);
}

TEST_F(AudioTraceTest, SpuRegisterWritesAndCdPushesAreEvents) {
    spu_init();
    // Counted after spu_init, so events logged during its set-up don't enter the difference.
    const uint64_t before = audio_trace_events_total();
    spu_write(0x1F801DAA, 0xC000);
    spu_write(0x1F801E00, 1);  // the read-only mirror: not a register write
    const int16_t cd[] = {1, 2, 3, 4};
    spu_cd_audio_push(cd, 2);
    AudioTraceEvent ev[2];
    ASSERT_EQ(audio_trace_events_total() - before, 2u);
    ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].type, AUDIO_EVENT_SPU_WRITE);
    EXPECT_EQ(uint32_t(ev[0].value), 0x1F801DAAu);
    EXPECT_EQ(ev[0].extra, 0xC000u);
    EXPECT_EQ(ev[1].type, AUDIO_EVENT_CD_PUSH);
    // The push is logged in stereo frames: four samples make 2.
    EXPECT_EQ(ev[1].extra, 2u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_INPUT) > 0, true);
}

TEST_F(AudioTraceTest, DumpOfAFullRingStartsAtTheOldestFrameHeld) {
    // Frames carry their absolute index so the dump's first frame names itself.
    const uint32_t total = 5000000;
    std::vector<int16_t> chunk(2 * 65536);
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = total - done < 65536 ? total - done : 65536;
        for (uint32_t i = 0; i < n; i++) {
            // The index's low half goes left and its high half right, so the frame's four
            // little-endian bytes read back through le32 as the index. Frame 805696 is 12 * 65536
            // + 19264, stored as left 19264 and right 12.
            chunk[2 * i] = int16_t((done + i) & 0xFFFF);
            chunk[2 * i + 1] = int16_t((done + i) >> 16);
        }
        audio_trace_pcm(AUDIO_TAP_HOST, chunk.data(), int32_t(n));
        done += n;
    }
    const auto path = dir_.path() / "tap2.wav";
    // A start of -1 means the oldest frame held and a count of 0 means everything up to the end;
    // the result is the number of frames written.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, path.c_str(), -1, 0), 4194304);
    const auto bytes = read_file(path);
    // A 44-byte WAV header, then 4 bytes per stereo frame; offset 44 is therefore the first frame.
    ASSERT_EQ(bytes.size(), 44u + 4u * 4194304u);
    EXPECT_EQ(le32(bytes, 44), 805696u);
    EXPECT_EQ(le32(bytes, bytes.size() - 4), total - 1);

    // A window inside the held frames, and one that reaches the end.
    const auto part = dir_.path() / "part.wav";
    // The start is an absolute frame index, counted from the tap's first frame and not from the
    // oldest one held.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, part.c_str(), 4999990, 5), 5);
    EXPECT_EQ(le32(read_file(part), 44), 4999990u);
    // Just 10 frames remain from 4999990 to 5000000, so the count of 50 is cut short.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, part.c_str(), 4999990, 50), 10);
    // Before the oldest frame: starts at the oldest.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, part.c_str(), 0, 3), 3);
    EXPECT_EQ(le32(read_file(part), 44), 805696u);
}

TEST_F(AudioTraceTest, DumpRefusals) {
    const int16_t f[] = {1, 1};
    audio_trace_pcm(AUDIO_TAP_VOICES, f, 1);
    const auto path = dir_.path() / "x.wav";
    // The total is one past the last frame's index, which makes it the smallest start that must be
    // refused.
    const int64_t written = int64_t(audio_trace_tap_total(AUDIO_TAP_VOICES));
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_VOICES, path.c_str(), written, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file for a start past the end";
    EXPECT_EQ(audio_trace_dump_wav(4, path.c_str(), -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_VOICES, nullptr, -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_VOICES, "", -1, 0), -1);
    // The dump doesn't create missing folders; failing to open the file gives -1 like the bad
    // arguments.
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_VOICES, (dir_.path() / "missing" / "x.wav").c_str(), -1, 0), -1);
}

// Tap 0 holds spu_render's output; Python's wave module reads the dump back frame for frame.
TEST_F(AudioTraceTest, TapZeroDumpOpensInPythonsWaveModule) {
    spu_init();
    spu_write(0x1F801DAA, 0x8001);  // SPU and CD audio on
    // Main volume left and right, then CD volume left and right. The two CD volumes differ, so the
    // channels come out at different levels.
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x4000);
    std::vector<int16_t> cd;
    // Left climbs from -15000 to 15969 while right falls from 7000 to -5987, both within int16_t,
    // so swapped channels or shifted frames would change the result.
    for (int i = 0; i < 1000; i++) cd.push_back(int16_t(i * 31 - 15000)), cd.push_back(int16_t(7000 - i * 13));
    spu_cd_audio_push(cd.data(), 1000);
    // Taken before the render, so the dump starts at exactly the first frame that spu_render adds
    // to the tap.
    const uint64_t first = audio_trace_tap_total(AUDIO_TAP_SPU_MIX);
    std::vector<int16_t> out(2 * 1000);
    spu_render(out.data(), 1000);

    const auto path = dir_.path() / "tap0.wav";
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_MIX, path.c_str(), int64_t(first), 1000), 1000);
    std::string py_out;
    // Prints the header fields on one line, then the signed samples separated by spaces with no
    // newline at the end. With -c, the path is sys.argv[1].
    const std::string script =
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "sys.stdout.write('%d %d %d %d\\n' % (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()))\n"
        "data = w.readframes(w.getnframes())\n"
        "sys.stdout.write(' '.join(str(int.from_bytes(data[i:i+2], 'little', signed=True)) for i in range(0, len(data), 2)))\n";
    ASSERT_TRUE(run_and_capture_stdout({"python3", "-c", script, path.string()}, &py_out));
    // Two channels, 2 bytes per sample, 44100 Hz and 1000 frames, followed by the 2000 interleaved
    // samples that spu_render returned.
    std::string expected = "2 2 44100 1000\n";
    for (size_t i = 0; i < out.size(); i++) expected += (i ? " " : "") + std::to_string(out[i]);
    EXPECT_EQ(py_out, expected);
}

}  // namespace

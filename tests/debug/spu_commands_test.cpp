// The SPU and audio commands over a socket: sound-RAM clamps, the empty event rings, and the WAV
// export of a PCM tap, read back with Python's wave module as a user's tool would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_input/audio_trace.h"
#include "audio_input/spu_debug.h"
#include "tests/support/child_output.h"
#include "tests/support/debug_client.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives every test a started debug server session and a temporary directory. The tests prepare
// audio state by calling the trace functions in this process, then send JSON requests through
// session_.command and look at the same state from the outside. Replies with fixed content are
// compared as whole text, while larger ones are parsed and checked by key. Both tests call
// audio_trace_init before they rely on what a tap or the event list holds.
class SpuCommands : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs, so stop() is
    // also called after a failed start.
    void SetUp() override { ASSERT_TRUE(session_.start()); }
    void TearDown() override { session_.stop(); }
    DebugServerSession session_;
    TempDir dir_;
};

TEST_F(SpuCommands, RamClampsEmptyRingsAndDumpFailures) {
    // Events recorded earlier in the same process would make the total in reply 3 nonzero.
    spu_event_reset();
    audio_trace_init();
    ScopedWorkingDir cwd(dir_.path());
    const std::string wav = "x.wav";
    // Sound RAM is 524288 (0x80000) bytes, so a start at 524280 leaves 8 and a length of 16 is cut
    // to 8. A start exactly at the end is answered with ok and no bytes. The R"x( form is needed
    // where a reply contains )" itself, which would end a plain raw string.
    struct Case {
        std::string request, reply;
    } cases[] = {
        {R"({"cmd":"spu_ram","id":1,"addr":524280,"len":16})",
         R"({"id":1,"ok":true,"addr":"0x7FFF8","len":8,"hex":"0000000000000000"})"},
        {R"({"cmd":"spu_ram","id":2,"addr":524288})", R"({"id":2,"ok":true,"addr":"0x80000","len":0,"hex":""})"},
        {R"({"cmd":"spu_events","id":3})", R"({"id":3,"ok":true,"total":0,"count":0,"events":[]})"},
        {R"({"cmd":"spu_events_reset","id":4})", R"({"id":4,"ok":true})"},
        {R"({"cmd":"audio_wav","id":5})", R"({"id":5,"ok":false,"err":"missing path"})"},
        {R"({"cmd":"audio_wav","id":6,"tap":4,"path":")" + wav + R"("})",
         R"x({"id":6,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})x"},
        {R"({"cmd":"audio_wav","id":7,"tap":3,"path":")" + wav + R"("})",
         R"x({"id":7,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})x"},
        {R"({"cmd":"audio_wav","id":10,"path":"/tmp/x.wav"})", R"({"id":10,"ok":false,"err":"unsafe path: /tmp/x.wav: leads outside the folder"})"},
        {R"({"cmd":"audio_wav","id":11,"path":"../x.wav"})", R"({"id":11,"ok":false,"err":"unsafe path: ../x.wav: leads outside the folder"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(session_.command(c.request), c.reply) << c.request;
    JsonValue voices;
    std::string error;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"spu_voices","id":8})"), &voices, &error)) << error;
    EXPECT_EQ(voices.get("voices")->items.size(), 24u);
    JsonValue status;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"spu_status","id":9})"), &status, &error)) << error;
}

TEST_F(SpuCommands, AudioWavWritesAFileThatPythonsWaveReads) {
    audio_trace_init();
    audio_trace_set_tap_rate(0, 44100);
    // Two interleaved 16-bit samples make a frame, so 2000 values are the 1000 frames passed
    // below.
    std::vector<int16_t> pcm(2 * 1000);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t(i * 7);
    audio_trace_pcm(0, pcm.data(), 1000);
    // Recorded after the PCM on purpose: the event is stamped with the tap's position, which is
    // why smp reads 1000 at the end.
    audio_trace_event(AUDIO_EVENT_MUTE, 5, 0x1A);
    ScopedWorkingDir cwd(dir_.path());
    const fs::path wav = dir_.path() / "tap0.wav";
    EXPECT_EQ(session_.command(R"({"cmd":"audio_wav","id":1,"path":"tap0.wav"})"),
              R"({"id":1,"ok":true,"tap":0,"frames":1000,"rate":44100,"tap_total":1000})");
    // A plain PCM WAV header takes 44 bytes and a stereo 16-bit frame takes 4, which gives 4044.
    EXPECT_EQ(fs::file_size(wav), 44u + 4u * 1000u);
    const ChildResult r = run_child({"python3", "-c",
                                     "import sys, wave\nw = wave.open(sys.argv[1])\n"
                                     "print(w.getnframes(), w.getnchannels(), w.getsampwidth(), w.getframerate())",
                                     wav.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "1000 2 2 44100\n");

    // A start older than the ring holds starts at the oldest frame; one at the total fails.
    EXPECT_EQ(session_.command(R"({"cmd":"audio_wav","id":2,"path":"part.wav","start":"-5","count":10})"),
              R"({"id":2,"ok":true,"tap":0,"frames":10,"rate":44100,"tap_total":1000})");
    EXPECT_EQ(session_.command(R"({"cmd":"audio_wav","id":3,"path":"part.wav","start":1000})"),
              R"x({"id":3,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})x");
    JsonValue events;
    std::string error;
    // A count of 0 still returns the recorded event; it does not mean none.
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"audio_events","id":4,"count":0})"), &events, &error)) << error;
    ASSERT_EQ(events.get("events")->items.size(), 1u);
    EXPECT_EQ(events.get("events")->items[0].get("kind")->text, "MUTE");
    EXPECT_EQ(events.get("events")->items[0].get("b")->text, "0x1A");
    EXPECT_EQ(events.get("events")->items[0].get("smp")->text, "1000");
}

}  // namespace

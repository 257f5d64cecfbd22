// The device commands over the host frame's state and the root counters, over a socket: the
// front end's own switches, load-transition ring and audio figures reach the replies through the
// wiring every test program installs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/timers.h"
#include "frontend/audio_gate.h"
#include "frontend/frontend_state.h"
#include "frontend/load_transition.h"
#include "tests/support/debug_client.h"
#include "tests/support/fake_dma_devices.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives each test its own server session and two ways to question it: ask returns the raw reply
// line for exact comparison, ask_json a parsed value for picking out fields. The state being
// reported is held in process globals, not in the session, so tests that change switches, the
// frame count or the config path save them first and put them back.
class HostFrameCommands : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so stop()
    // is also reached after a start that failed.
    void SetUp() override { ASSERT_TRUE(session_.start()); }
    void TearDown() override { session_.stop(); }
    std::string ask(const std::string& line) { return session_.command(line); }
    // ASSERT_* needs a function returning void, so a reply that does not parse is recorded with
    // its request and text, and the caller still receives v.
    JsonValue ask_json(const std::string& line) {
        JsonValue v;
        std::string error;
        const std::string reply = ask(line);
        EXPECT_TRUE(json_parse(reply, &v, &error)) << line << " -> " << reply << ": " << error;
        return v;
    }
    DebugServerSession session_;
};

TEST_F(HostFrameCommands, TimersStateShowsTheCounterRegisters) {
    // The whole reply is compared below, so every counter has to start from its reset values,
    // whatever an earlier test did.
    timers_init();
    timers_write(0x1F801104, 0x0058);  // counter 0: IRQ at target, repeat; stored | 0x400
    timers_write(0x1F801128, 0x1234);  // counter 2's target
    // Comparing the full text pins the number formats too: mode is hexadecimal text (0x0058 |
    // 0x400 gives 0x0458) while target is a plain decimal number, so 0x1234 reads 4660.
    EXPECT_EQ(ask(R"({"cmd":"timers_state","id":1})"),
              R"({"id":1,"ok":true,"timers":[{"ch":0,"counter":0,"mode":"0x0458","target":0,"irq_line":1,"frac":0},)"
              R"({"ch":1,"counter":0,"mode":"0x0000","target":0,"irq_line":0,"frac":0},)"
              R"({"ch":2,"counter":0,"mode":"0x0000","target":4660,"irq_line":0,"frac":0}]})");
    // The counter's mode is still 0, so 100 cycles are 100 counts, well short of its target of
    // 4660.
    timers_advance(100);  // counter 2 counts the system clock
    const JsonValue v = ask_json(R"({"cmd":"timers_state","id":2})");
    EXPECT_EQ(v.get("timers")->items[2].get("counter")->text, "100");
    timers_init();
}

// Only 0 and 1 change a switch; the host frame's own variables are what the replies show.
TEST_F(HostFrameCommands, TurboSwitchesActOnlyOnZeroOrOne) {
    const int32_t saved_loads = g_turbo_loads_enabled, saved_sink = g_turbo_audio_sink_enabled;
    // Both switches start at 0, so the reply to n = 2 can show that the request left the value
    // alone.
    g_turbo_loads_enabled = 0;
    g_turbo_audio_sink_enabled = 0;
    const JsonValue two = ask_json(R"({"cmd":"turbo_loads","id":1,"n":2})");
    EXPECT_EQ(two.keys(), (std::vector<std::string>{"id", "ok", "enabled", "load_active", "game_started", "turbo_frames"}));
    EXPECT_EQ(two.get("enabled")->text, "0");
    EXPECT_EQ(ask_json(R"({"cmd":"turbo_loads","id":2,"n":1})").get("enabled")->text, "1");
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    // Without n the command is only a query, and the 1 set by the previous request is still there.
    EXPECT_EQ(ask_json(R"({"cmd":"turbo_loads","id":3})").get("enabled")->text, "1");
    const JsonValue sink = ask_json(R"({"cmd":"turbo_audio_sink","id":4,"n":1})");
    EXPECT_EQ(sink.keys(), (std::vector<std::string>{"id", "ok", "enabled", "active", "discarded_spu_frames"}));
    EXPECT_EQ(sink.get("enabled")->text, "1");
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
    // The out-of-range value is tried here with the switch on, and above with it off; between them
    // they rule out a rule such as "anything but 1 means off".
    EXPECT_EQ(ask_json(R"({"cmd":"turbo_audio_sink","id":5,"n":-1})").get("enabled")->text, "1");
    EXPECT_EQ(ask_json(R"({"cmd":"turbo_audio_sink","id":6,"n":0})").get("enabled")->text, "0");
    g_turbo_loads_enabled = saved_loads;
    g_turbo_audio_sink_enabled = saved_sink;
}

// Edges are written only when a flag changes; the dump lists its window oldest first and clamps
// its count to 1..512.
TEST_F(HostFrameCommands, LoadTransitionsListTheNewestEdgesOldestFirst) {
    load_transition_session_reset();
    // Taken after the reset and used as a base: the test counts by difference and does not need
    // the total to start at 0.
    const uint64_t before = load_transition_total();
    const uint64_t saved_frame = s_frame_count;
    // The members follow the argument order of load_transition_note. The third step differs from
    // the second in run alone, which is not a flag, so it writes no edge; the first step does
    // write one although its flags are all 0.
    struct Step {
        uint32_t run;
        int loading, read, fast;
    } steps[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 1}, {0, 0, 0, 0}};
    for (const Step& st : steps) {
        load_transition_note(st.run, st.loading, st.read, st.fast);
        // Moving the frame on by hand gives step i the frame saved_frame + i, which is how the
        // turbo edge of step 3 is recognised below.
        s_frame_count++;
    }
    const uint64_t total = load_transition_total();
    ASSERT_EQ(total - before, 4u) << "a frame whose flags repeat writes nothing";
    // Four edges came from steps 0, 1, 3 and 4. A window of three drops step 0, so edges[0] is
    // step 1, edges[1] step 3 and edges[2] step 4.
    const JsonValue v = ask_json(R"({"cmd":"load_transitions","id":1,"count":3})");
    EXPECT_EQ(v.get("total")->text, std::to_string(total));
    const auto& edges = v.get("edges")->items;
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].keys(), (std::vector<std::string>{"seq", "frame", "host_ms", "read", "load", "turbo", "load_run"}));
    // Sequence numbers count from 0, so the newest edge is total - 1 and the oldest of three is
    // total - 3.
    EXPECT_EQ(edges[0].get("seq")->text, std::to_string(total - 3));
    EXPECT_EQ(edges[1].get("turbo")->text, "1");
    EXPECT_EQ(edges[1].get("load_run")->text, "3");
    EXPECT_EQ(edges[1].get("frame")->text, std::to_string(saved_frame + 3));
    EXPECT_EQ(edges[2].get("load")->text, "0");
    // A count of 0 is raised to 1 and does not mean "none" or "all"; the next request shows the
    // upper limit, or the total where fewer edges exist.
    EXPECT_EQ(ask_json(R"({"cmd":"load_transitions","id":2,"count":0})").get("edges")->items.size(), 1u);
    EXPECT_EQ(ask_json(R"({"cmd":"load_transitions","id":3,"count":100000})").get("edges")->items.size(),
              std::min<uint64_t>(total, 512));
    s_frame_count = saved_frame;
}

TEST_F(HostFrameCommands, FmvStateAndAudioStatsAnswerTheirKeys) {
    const char* saved = g_active_config_path;
    // With no config file the path is null, and the reply must still hold a string, here the text
    // (null).
    g_active_config_path = nullptr;
    const JsonValue fmv = ask_json(R"({"cmd":"fmv_state","id":1})");
    EXPECT_EQ(fmv.keys(), (std::vector<std::string>{"id", "ok", "config_path", "auto_skip_fmv", "fmv_skip_no_xa_hold",
                                                    "fmv_skip_total_table", "fmv_skip_movie_id", "mdec_decode_count",
                                                    "mdec_decode_macroblocks", "mdec_dma_out_words", "xa_stream_active",
                                                    "cd_dataready_fires", "cd_irq_delivered", "pad1"}));
    EXPECT_EQ(fmv.get("config_path")->text, "(null)");
    // Backslashes and quotes have to be escaped in the reply; parsing it must give back exactly
    // this path. Only the pointer is swapped, and the literal outlives the test.
    g_active_config_path = "C:\\games\\a \"b\".toml";
    EXPECT_EQ(ask_json(R"({"cmd":"fmv_state","id":2})").get("config_path")->text, "C:\\games\\a \"b\".toml");
    g_active_config_path = saved;

    const JsonValue audio = ask_json(R"({"cmd":"audio_stats","id":3})");
    EXPECT_EQ(audio.keys(), (std::vector<std::string>{"id", "ok", "taps", "pump_calls", "pump_skips", "underruns",
                                                      "queue_hiwater", "queue_lowater", "mutes", "unmutes",
                                                      "events_total", "out"}));
    const auto& taps = audio.get("taps")->items;
    // Fatal, because the next check indexes all three taps.
    ASSERT_EQ(taps.size(), 3u);
    EXPECT_EQ(taps[0].get("name")->text + "," + taps[1].get("name")->text + "," + taps[2].get("name")->text,
              "spu_out,cd_in,host");
    EXPECT_EQ(audio.get("out")->keys(), (std::vector<std::string>{"active", "mode", "host_rate", "fill_ms", "target_ms",
                                                                  "underruns", "overflow_drops", "correction"}));
}

// Two CD-ROM transfers behind scripted devices: one moves all its words, the other is cancelled
// after four of eight. The history shows both ends of each, and its window and frame filter.
TEST_F(HostFrameCommands, DmaCdromHistoryShowsCompletedAndCancelledTransfers) {
    TempDir bios;
    // A zero-filled image of the right size is enough here, since the test drives the DMA
    // registers itself.
    memory_init(bios.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
    fake_dma_machine_bring_up();
    // Starting from an empty history makes the total exactly 2 and the sequence numbers 0 and 1.
    dma_debug_clear_cdrom_history();
    const uint64_t saved_frame = s_frame_count;
    FakeDmaDevices& fake = fake_dma_devices();
    // Each channel has four bits in this register, the top one being its enable. The CD-ROM's are
    // bits 12 to 15, here 0xC, so the channel is enabled.
    dma_write(DMA_DPCR, 0x0FEDCBA9);
    const uint32_t cd = DMA_BASE + 16 * DMA_CH_CDROM;
    // The control word goes last because it starts the transfer, and address and word count must
    // be in place by then. 0x11000000 sets the start bit (24) and the trigger bit (28), with
    // direction towards RAM.
    auto start = [&](uint32_t madr, uint32_t words) {
        dma_write(cd + 0, madr);
        dma_write(cd + 4, words);
        dma_write(cd + 8, 0x11000000);
    };
    s_frame_count = 100;
    for (uint32_t i = 0; i < 8; i++) fake.cdrom_words.push_back(0xC0DE0000 + i);
    fake.cdrom_sector_words = 8;
    start(0x60000, 8);
    // Changing the frame between start and completion lets the entry show two different figures,
    // frame_start 100 and frame_end 101.
    s_frame_count = 101;
    dma_advance(100);
    s_frame_count = 200;
    // Only four words are queued for a request of eight, so the transfer is still open when the
    // control register is cleared.
    for (uint32_t i = 0; i < 4; i++) fake.cdrom_words.push_back(0xBEEF0000 + i);
    start(0x70000, 8);
    dma_advance(100);
    dma_write(cd + 8, 0);  // start bit cleared: the transfer is cancelled
    s_frame_count = saved_frame;

    const JsonValue all = ask_json(R"({"cmd":"dma_cdrom_history","id":1})");
    EXPECT_EQ(all.get("total")->text, "2");
    EXPECT_EQ(all.get("emitted")->text, "2");
    const auto& e = all.get("entries")->items;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].keys(),
              (std::vector<std::string>{"seq", "frame_start", "frame_end", "start_addr", "final_addr", "requested_words",
                                        "moved_words", "bcr", "chcr", "dpcr", "dicr_start", "dicr_end", "i_stat_start",
                                        "i_stat_end", "func", "pc", "lba", "sector_size", "sector_read_pos_start",
                                        "sector_read_pos_end", "mode", "sector_available_start", "sector_available_end",
                                        "completed", "first_words", "last_words"}));
    EXPECT_EQ(e[0].get("frame_start")->text, "100");
    EXPECT_EQ(e[0].get("frame_end")->text, "101");
    // Eight words of four bytes are 0x20 bytes past the start address 0x60000.
    EXPECT_EQ(e[0].get("final_addr")->text, "0x00060020");
    EXPECT_EQ(e[0].get("requested_words")->text, "8");
    EXPECT_EQ(e[0].get("moved_words")->text, "8");
    EXPECT_EQ(e[0].get("completed")->text, "1");
    ASSERT_EQ(e[0].get("first_words")->items.size(), 8u);
    EXPECT_EQ(e[0].get("first_words")->items[7].text, "0xC0DE0007");
    EXPECT_EQ(e[1].get("requested_words")->text, "8");
    EXPECT_EQ(e[1].get("moved_words")->text, "4");
    EXPECT_EQ(e[1].get("completed")->text, "0");
    // The list holds the words that really moved, so it has four entries here and not the eight
    // requested.
    EXPECT_EQ(e[1].get("last_words")->items.size(), 4u);

    // With a count of 1, newest picks the end of the history the window is taken from: seq 1 with
    // it, seq 0 without it.
    const JsonValue last = ask_json(R"({"cmd":"dma_cdrom_history","id":2,"count":1,"newest":1})");
    ASSERT_EQ(last.get("entries")->items.size(), 1u);
    EXPECT_EQ(last.get("entries")->items[0].get("seq")->text, "1");
    const JsonValue first = ask_json(R"({"cmd":"dma_cdrom_history","id":3,"count":1})");
    EXPECT_EQ(first.get("entries")->items[0].get("seq")->text, "0");
    // Frame 150 lies between the two transfers, so only the one begun at frame 200 passes; an
    // upper limit of 50 lies before both and leaves nothing.
    const JsonValue late = ask_json(R"({"cmd":"dma_cdrom_history","id":4,"frame_lo":150})");
    ASSERT_EQ(late.get("entries")->items.size(), 1u);
    EXPECT_EQ(late.get("entries")->items[0].get("frame_start")->text, "200");
    EXPECT_EQ(ask_json(R"({"cmd":"dma_cdrom_history","id":5,"frame_hi":50})").get("emitted")->text, "0");
    // The scripted devices and the two entries would otherwise stay behind for later tests in the
    // same process.
    fake_dma_devices_uninstall();
    dma_debug_clear_cdrom_history();
}

}  // namespace

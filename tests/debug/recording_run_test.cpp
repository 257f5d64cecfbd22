// Frame recording, PC probes, the parity trace and the call ring against a real run:
// psx-runtime-testrom runs, headless, a guest program whose VBlank handler counts its entries in a
// RAM word, with the debug server on a free loopback port and the traces asked for by environment
// as a debugging session would. The run never ends by itself; the test ends it with quit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/guest_files.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace {

JsonValue ask(int port, const std::string& line) {
    JsonValue v;
    std::string error;
    const std::string reply = debug_client_exchange(port, line + "\n");
    EXPECT_TRUE(json_parse(reply, &v, &error)) << reply.substr(0, 300) << error;
    return v;
}

std::string text_of(const JsonValue* v) { return v ? v->text : "<missing>"; }
uint64_t number_of(const JsonValue* v) { return v ? std::stoull(v->text) : 0; }

// The host frame counter, from the main thread's ping (a bare command word, so that the I/O
// thread's fast path does not answer it).
uint64_t frame_of(int port) { return number_of(ask(port, "ping").get("frame")); }

// Waits on frames, not a clock, with a generous ceiling of requests.
bool wait_past_frame(int port, uint64_t frame) {
    for (int i = 0; i < 20000; i++) {
        if (frame_of(port) > frame) return true;
        usleep(2000);
    }
    return false;
}

// Every record of the recording frame is the handler's read of its entry count, at its physical
// address; the count only grows.
void expect_entry_count_reads(const JsonValue& dump, int64_t frame) {
    EXPECT_EQ(text_of(dump.get("frame")), std::to_string(frame));
    const JsonValue* entries = dump.get("entries");
    ASSERT_NE(entries, nullptr);
    ASSERT_GE(entries->items.size(), 1u) << "the handler runs at least once a frame";
    EXPECT_EQ(number_of(dump.get("total")), entries->items.size());
    for (const JsonValue& e : entries->items) {
        EXPECT_EQ(text_of(e.get("kind")), "ramr");
        EXPECT_EQ(text_of(e.get("addr")), "0x00100000");
        EXPECT_NE(text_of(e.get("val")), "0x00000000");
    }
}

TEST(RecordingRun, TheTracesReportTheReadsFramesAndDispatchesOfAGuestProgram) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Recording\"\nexe = \""
                                            << guest_artefact_path("exe_vblank_irq.exe")
                                            << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const int port = free_loopback_tcp_port();
    const std::string runtime =
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT", "PSX_RECORD_FRAME=30",
                         "PSX_READ_WATCH=0x80100000,0x80100004", "PSX_PC_PROBE=0x80010008", "PSX_PARITY_TRACE=1",
                         "PSX_PARITY_TCB=0", "PSX_PARITY_WATCH=0x80100000", runtime, "--debug-port",
                         std::to_string(port), "--headless", "--no-launcher", "--game",
                         (dir.path() / "game.toml").string(), "--disc", (dir.path() / "game.iso").string(),
                         "--memcard-dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    EXPECT_NE(run.out().find("krovaneth: pc_probe armed (1 pcs)\n"), std::string::npos) << run.out();

    // The frame the environment named, then one armed by command while the program runs.
    ASSERT_TRUE(wait_past_frame(port, 30)) << run.out() << run.err();
    expect_entry_count_reads(ask(port, R"({"cmd":"record_frame_dump","id":1})"), 30);
    const JsonValue reads = ask(port, R"({"cmd":"record_reads_dump","id":2})");
    EXPECT_GE(number_of(reads.get("total")), 1u) << "RAM reads count in the total";
    EXPECT_TRUE(reads.get("entries") && reads.get("entries")->items.empty()) << "and are not I/O reads";
    // The run is not paced: a frame armed too close may have passed when the command runs (its
    // reply says where the run was), so the margin grows until one lies ahead.
    int64_t next = -1;
    for (uint64_t margin = 5; margin < 100000 && next < 0; margin *= 4) {
        const JsonValue armed =
            ask(port, R"({"cmd":"record_frame","id":3,"frame":)" + std::to_string(frame_of(port) + margin) + "}");
        const int64_t frame = std::stoll(text_of(armed.get("armed_frame")));
        if (frame > int64_t(number_of(armed.get("cur_frame")))) next = frame;
    }
    ASSERT_GT(next, 30) << "no frame could be armed ahead of the run";
    ASSERT_TRUE(wait_past_frame(port, uint64_t(next))) << run.out() << run.err();
    expect_entry_count_reads(ask(port, R"({"cmd":"record_frame_dump","id":4})"), next);

    // Every exception reaches the program's handler (at its load address + 8) through a dispatch:
    // the probe there counts them, and each is a parity event that sees the handler's last store
    // to its count.
    const JsonValue probes = ask(port, R"({"cmd":"pc_probe_dump","id":5})");
    EXPECT_EQ(text_of(probes.get("armed")), "1");
    ASSERT_TRUE(probes.get("slots") && probes.get("slots")->items.size() == 1u);
    EXPECT_EQ(text_of(probes.get("slots")->items[0].get("pc")), "0x00010008");
    EXPECT_GT(number_of(probes.get("slots")->items[0].get("count")), 30u);
    const JsonValue parity = ask(port, R"({"cmd":"parity_dump","id":6,"count":64})");
    EXPECT_GT(number_of(parity.get("total")), 30u);
    ASSERT_TRUE(parity.get("entries") && !parity.get("entries")->items.empty());
    int handler_events = 0;
    for (const JsonValue& event : parity.get("entries")->items) {
        EXPECT_EQ(text_of(event.get("kind")), "dispatch");
        if (text_of(event.get("pc")) != "0x80010008") continue;  // the interrupted loop resumed
        handler_events++;
        ASSERT_TRUE(event.get("w") && event.get("wwpc"));
        EXPECT_NE(event.get("w")->items[0].text, "0x00000000");
        EXPECT_EQ(event.get("wwpc")->items[0].text.substr(0, 6), "0x8001") << "a store of the program's";
    }
    EXPECT_GT(handler_events, 0);

    // The call ring answers before any function filter is set.
    const JsonValue focus = ask(port, R"({"cmd":"call_focus_dump","id":7})");
    EXPECT_TRUE(focus.get("ok") && focus.get("ok")->boolean) << text_of(focus.get("error"));

    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":8}\n"), "{\"id\":8,\"ok\":true}\n");
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
}

}  // namespace

// The CD-ROM commands against a real run: psx-runtime-testrom, started with the debug server on a
// free loopback port and a disc whose every byte is known, boots a guest driver that reads three
// sectors; the sector history and the sector dump must show the image's bytes. A second case
// checks the clamps and empty-ring forms in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/cd_image_writer.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks the CD-ROM debug commands in two ways: over TCP against a spawned runtime child, and
// through a session held in the test process. In the first case the image and config are written
// before the child starts, its listening line is awaited, and the sector history is polled until
// three sectors are in; the later dump checks rely on that third sector being the last one read.
// Expected bytes become lower-case hex, high digit first, to be compared with reply text. The
// second case compares whole reply strings, then checks only the ok flag of some further commands.
std::string hex_of(const std::vector<uint8_t>& bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Stops at n or the end of the vector, whichever comes first, so a short vector gives shorter
    // text and a failed comparison, not a read past the end.
    for (size_t i = 0; i < n && i < bytes.size(); i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Joins a reply that spans several lines into one before parsing. A parse failure is recorded with
// the raw reply but does not stop the caller, since a fatal assertion cannot be used in a function
// that returns a value.
JsonValue parse_reply(const std::string& reply) {
    std::string joined, line;
    for (char c : reply)
        if (c != '\n') joined += c;
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(joined, &v, &error)) << reply << ": " << error;
    return v;
}

TEST(CdromCommands, SectorHistoryAndDumpOfARealRunMatchTheImage) {
    TempDir dir;
    const std::vector<uint8_t> image = cd_cooked_image(32);
    // The unnamed stream closes at the end of the statement, so the whole image is on disk before
    // the child starts.
    std::ofstream(dir.path() / "game.iso", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // The game's entry lies where the driver never goes, so the interpreter runs all of it.
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"CD Test\"\nexe = \"" << PSX_GUEST_DIR
                                            << "/cdrom_read.exe\"\nentry_pc = \"80180000\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n";
    const int port = free_loopback_tcp_port();
    const std::string runtime =
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    // env sets the child's working folder and drops PSX_NO_LAUNCHER from the inherited
    // environment, so the outcome does not depend on the shell that runs the test.
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", runtime, "--debug-port",
                         std::to_string(port), "--headless", "--no-launcher", "--game",
                         (dir.path() / "game.toml").string(), "--disc", (dir.path() / "game.iso").string(),
                         "--memcard-dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    // The exchanges below need a server that already accepts connections, so the listening line is
    // awaited first.
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();

    // The driver reads LBAs 16, 17 and 18; wait (on the ring's count, with a generous ceiling)
    // until the third has arrived.
    JsonValue history;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::string reply = debug_client_exchange(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":1}\n");
        ASSERT_NE(reply, "<no connection>") << run.out() << run.err();
        history = parse_reply(reply);
        // A reply without a total counts as not ready yet and is polled again until the ceiling.
        const JsonValue* total = history.get("total");
        if (total && std::stoull(total->text) >= 3) break;
        // Must be a fatal assertion: a non-fatal one would let the loop run on for ever.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CHILD_EVENT_CEILING_MS))
            << run.out() << run.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const JsonValue* entries = history.get("entries");
    ASSERT_NE(entries, nullptr);
    // Guards the indexing of the first three entries below.
    ASSERT_GE(entries->items.size(), 3u);
    for (size_t k = 0; k < 3; k++) {
        const JsonValue& e = entries->items[k];  // newest first
        // k = 0, 1, 2 gives LBA 18, 17, 16.
        const uint32_t lba = uint32_t(18 - k);
        EXPECT_EQ(e.get("lba")->text, std::to_string(lba));
        // An entry holds just the first 128 bytes of its sector, so hex is 256 digits long.
        EXPECT_EQ(e.get("bytes_len")->text, "128");
        EXPECT_EQ(e.get("hex")->text, hex_of(cd_fixture_user_data(lba), 128)) << "lba " << lba;
    }
    JsonValue filtered =
        parse_reply(debug_client_exchange(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":2,\"lba\":17}\n"));
    // Fatal because the next line indexes the first entry.
    ASSERT_EQ(filtered.get("emitted")->text, "1");
    EXPECT_EQ(filtered.get("entries")->items[0].get("lba")->text, "17");

    // The length is clamped to what is left of the sector: 2048 - 100 = 1948, not the 5000 asked
    // for.
    JsonValue dump = parse_reply(
        debug_client_exchange(port, "{\"cmd\":\"cdrom_sector_dump\",\"id\":3,\"offset\":100,\"len\":5000}\n"));
    EXPECT_EQ(dump.get("last")->get("lba")->text, "18");
    EXPECT_EQ(dump.get("last")->get("size")->text, "2048");
    EXPECT_EQ(dump.get("len")->text, "1948");
    const std::vector<uint8_t> user = cd_fixture_user_data(18);
    EXPECT_EQ(dump.get("hex")->text, hex_of(std::vector<uint8_t>(user.begin() + 100, user.end()), 1948));
    // An offset past the 2048 bytes is answered with an empty dump, not an error.
    JsonValue past = parse_reply(
        debug_client_exchange(port, "{\"cmd\":\"cdrom_sector_dump\",\"id\":4,\"offset\":4096}\n"));
    EXPECT_EQ(past.get("len")->text, "0");
    EXPECT_EQ(past.get("hex")->text, "");

    JsonValue commands =
        parse_reply(debug_client_exchange(port, "{\"cmd\":\"cdrom_command_history\",\"id\":5,\"count\":50}\n"));
    bool saw_readn = false;
    // One matching entry anywhere in the list is enough; its position is not checked.
    for (const JsonValue& c : commands.get("entries")->items) saw_readn |= c.get("cmd")->text == "0x06";
    EXPECT_TRUE(saw_readn);
    JsonValue state = parse_reply(debug_client_exchange(port, "{\"cmd\":\"cdrom_state\",\"id\":6}\n"));
    EXPECT_EQ(state.get("has_disc")->text, "1");
    JsonValue trace = parse_reply(debug_client_exchange(port, "{\"cmd\":\"cdrom_trace_dump\",\"id\":7,\"count\":0}\n"));
    // A count of 0 may give one entry or none; both pass.
    EXPECT_LE(trace.get("entries")->items.size(), 1u);

    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
}

// Each test gets its own session object. If start fails, the test body is skipped, but TearDown
// still runs and calls stop.
class CdromCommandsInProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session_.start()); }
    void TearDown() override { session_.stop(); }
    DebugServerSession session_;
};

// The requests run in table order in one session, and each clear precedes the read of its ring. A
// rate of 10000 is cut to 4096, and the following 0 still reports 4096. In the sector dump, offset
// -5 becomes 0, and lba -1 marks that no sector has been read.
TEST_F(CdromCommandsInProcess, EmptyRingsClampsAndSwitches) {
    struct Case {
        std::string request, reply;
    } cases[] = {
        {R"({"cmd":"cdrom_trace_clear","id":1})", R"({"id":1,"ok":true})"},
        {R"({"cmd":"cdrom_trace_dump","id":2})", R"({"id":2,"ok":true,"total":0,"oldest":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"cdrom_sector_history_clear","id":3})", R"({"id":3,"ok":true})"},
        {R"({"cmd":"cdrom_sector_history","id":4,"lba":"0x10"})",
         R"({"id":4,"ok":true,"total":0,"oldest":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"cdrom_command_history_clear","id":5})", R"({"id":5,"ok":true})"},
        {R"({"cmd":"cdrom_instant_rate","id":6,"n":10000})", R"({"id":6,"ok":true,"instant_max_per_frame":4096})"},
        {R"({"cmd":"cdrom_instant_rate","id":7,"n":0})", R"({"id":7,"ok":true,"instant_max_per_frame":4096})"},
        {R"({"cmd":"cd_read_log","id":8,"tail":0})", R"({"id":8,"ok":true,"total":0,"count":0,"entries":[]})"},
        {R"({"cmd":"cd_overwrite","id":9})",
         R"({"id":9,"ok":true,"overwrites":0,"first":{"prev_int":0,"new_int":0,"frame":0},"last":{"prev_int":0,"new_int":0,"frame":0}})"},
        {R"({"cmd":"cdrom_sector_dump","id":10,"offset":-5,"len":0})",
         R"({"id":10,"ok":true,"current":{"available":0,"read_pos":0,"size":0},"last":{"lba":-1,"size":0,"frame":0,"mode":"0x00","have_raw":0},"offset":0,"len":0,"hex":""})"},
    };
    for (const Case& c : cases) EXPECT_EQ(session_.command(c.request), c.reply) << c.request;
    for (const char* line : {R"({"cmd":"cdrom_timing","id":11,"reset":1})", R"({"cmd":"warm_cd_route","id":12,"enable":2})",
                             R"({"cmd":"cdrom_bursts","id":13})", R"({"cmd":"cdrom_timing_dump","id":14})",
                             R"({"cmd":"cdrom_state","id":15})", R"({"cmd":"cdrom_command_history","id":16})"}) {
        JsonValue v = parse_reply(session_.request(std::string(line) + "\n"));
        // The lookup is tested first, so a reply without ok fails the check instead of
        // dereferencing null.
        EXPECT_TRUE(v.get("ok") && v.get("ok")->boolean) << line;
    }
}

}  // namespace

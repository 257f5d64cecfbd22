// The DMA, interrupt, kernel-state and MDEC commands over a socket, against the machine's own
// stores: I_MASK writes through the bus, stores to the watched RAM word, and a kernel EvCB table
// placed in RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "tests/support/debug_client.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace {

// Sends debug commands over a socket session and checks the JSON replies against state the tests
// set up through bus writes. Memory starts from a zero-filled BIOS image, and the server has no
// CPU context until a test registers g_ctx, so the same command can be checked without one and
// with one. Replies with predictable fields are compared as whole strings; the others are parsed
// and checked field by field.
GuestCpuContext g_ctx;

class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write_file("bios.bin", std::vector<uint8_t>(512 * 1024));
        memory_init((dir_.path() / "bios.bin").c_str());
        std::memset(&g_ctx, 0, sizeof g_ctx);
        memory_cpu_context_init(&g_ctx);
        ASSERT_TRUE(session_.start());
    }
    // Stops the session before withdrawing the CPU pointer. The null also restores the state in
    // which evcb_snapshot answers "no cpu ptr", so the tests can run in either order.
    void TearDown() override {
        session_.stop();
        debug_server_set_cpu(nullptr);
    }
    // A reply that does not parse is recorded as a failure but does not stop the caller, which
    // goes on with whatever v holds.
    JsonValue json(const std::string& line) {
        JsonValue v;
        std::string error;
        const std::string reply = session_.command(line);
        EXPECT_TRUE(json_parse(reply, &v, &error)) << line << " -> " << reply << ": " << error;
        return v;
    }
    TempDir dir_;
    DebugServerSession session_;
};

// Keeps numbers as text, so 64-bit values compare exactly, and turns an absent key into a readable
// mismatch instead of a null dereference.
std::string num(const JsonValue* v) { return v ? v->text : "<missing>"; }

TEST_F(DeviceCommands, MdecTraceAndDmaStateForms) {
    EXPECT_EQ(session_.command(R"({"cmd":"mdec_trace_clear","id":1})"), R"({"id":1,"ok":true})");
    EXPECT_EQ(session_.command(R"({"cmd":"mdec_trace","id":2,"count":10000})"),
              R"({"id":2,"ok":true,"total":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})");
    JsonValue mdec = json(R"({"cmd":"mdec_state","id":3})");
    EXPECT_EQ(num(mdec.get("trace_total")), "0");
    JsonValue dma = json(R"({"cmd":"dma_state","id":4})");
    EXPECT_EQ(dma.get("channels")->items.size(), 7u);
    EXPECT_EQ(session_.command(R"({"cmd":"dma_trace_clear","id":5})"), R"({"id":5,"ok":true})");
    JsonValue trace = json(R"({"cmd":"dma_trace_dump","id":6,"count":0})");
    EXPECT_EQ(num(trace.get("total")), "0");
    EXPECT_EQ(session_.command(R"({"cmd":"evcb_snapshot","id":7})"), R"({"id":7,"ok":false,"error":"no cpu ptr"})");
    // Unlike evcb_snapshot, irq_state answers without a registered CPU and shows the status
    // register as zero.
    JsonValue irq = json(R"({"cmd":"irq_state","id":8})");
    EXPECT_EQ(irq.get("cop0_sr")->text, "0x00000000");
    JsonValue bios = json(R"({"cmd":"bios_info","id":9})");
    EXPECT_NE(bios.get("match"), nullptr);
    EXPECT_EQ(session_.command(R"({"cmd":"evcb_walk_stats","id":10})"),
              R"({"id":10,"ok":true,"total":0,"entry_count":0,"exit_count":0,"unwound_count":0,"pending_active":0,"ring_cap":4096,"max_entries":32})");
    EXPECT_EQ(session_.command(R"({"cmd":"evcb_walk_dump","id":11,"count":0})"),
              R"({"id":11,"ok":true,"total":0,"entry_count":0,"exit_count":0,"shown":0,"snapshots":[]})");
    // With I_MASK 0 no device has an interrupt to come.
    psx_write_word(0x1F801074, 0);
    // 4294967295 is the largest 32-bit value and stands for no coming event, both in the overall
    // figure and for each source.
    EXPECT_EQ(session_.command(R"({"cmd":"cycles_to_next_event","id":12})"),
              R"({"id":12,"ok":true,"i_stat":"0x00000000","i_mask":"0x00000000","cycles_to_next_event":4294967295,"timers":4294967295,"cdrom":4294967295,"dma":4294967295,"sio":4294967295})");
    JsonValue vblank = json(R"({"cmd":"vblank_rate","id":13})");
    EXPECT_NE(vblank.get("doff_cnt"), nullptr);
}

TEST_F(DeviceCommands, ImaskWritesWatchedWordStoresAndTheEvcbTable) {
    psx_write_word(0x1F801074, 0x80);  // sets bit 7
    psx_write_word(0x1F801074, 0x01);  // clears it
    // Two writes are examined, but only 0x80 to 0x01 takes bit 7 from 1 to 0, so count is 2 while
    // entries holds one.
    JsonValue cleared = json(R"({"cmd":"imask_trace","id":1,"count":2,"only_b7c":1})");
    EXPECT_EQ(num(cleared.get("count")), "2");
    ASSERT_EQ(cleared.get("entries")->items.size(), 1u);
    EXPECT_EQ(cleared.get("entries")->items[0].get("old")->text, "0x080");
    EXPECT_EQ(cleared.get("entries")->items[0].get("new")->text, "0x001");

    // Forty stores overrun a list of 32, so the oldest one shown has sequence total - 32 and the
    // newest holds 39, which is 0x27. The total may include earlier stores, hence the lower bound.
    for (uint32_t i = 0; i < 40; i++) psx_write_word(0x80079D44, i);
    JsonValue ring = json(R"({"cmd":"d44_ring","id":2})");
    const uint64_t total = std::stoull(num(ring.get("total")));
    ASSERT_GE(total, 40u);
    ASSERT_EQ(ring.get("entries")->items.size(), 32u);
    EXPECT_EQ(num(ring.get("entries")->items[0].get("seq")), std::to_string(total - 32));
    EXPECT_EQ(ring.get("entries")->items[31].get("new")->text, "0x00000027");

    debug_server_set_cpu(&g_ctx);
    // The word at 0x120 points to the table and the one at 0x124 gives its size in bytes. Entries
    // are 28 bytes long, so 1000 bytes would make 35, cut to 32.
    psx_write_word(0x80000120, 0x80010000);
    psx_write_word(0x80000124, 1000);
    psx_write_word(0x80010000 + 28 * 2, 0xF0000011);
    JsonValue full = json(R"({"cmd":"evcb_snapshot","id":3})");
    const JsonValue* snap = full.get("snapshot");
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(num(snap->get("entry_count")), "32");
    EXPECT_EQ(snap->get("entries")->items.size(), 32u);
    EXPECT_EQ(snap->get("entries")->items[2].get("class")->text, "0xF0000011");
    EXPECT_EQ(num(snap->get("seq")), "18446744073709551615");
    // One byte short of a single 28-byte entry, so the table counts as empty.
    psx_write_word(0x80000124, 27);
    JsonValue none = json(R"({"cmd":"evcb_snapshot","id":4})");
    EXPECT_TRUE(none.get("snapshot")->get("entries")->items.empty());
}

}  // namespace

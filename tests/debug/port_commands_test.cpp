// The SIO port and memory-card commands over a socket: the empty traces and their required keys,
// and byte ranges of a card image with the clamps at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/sio_card_diag.h"
#include "base/event_ring.h"
#include "tests/support/debug_client.h"
#include "tests/support/json_value.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

// Sends JSON command lines through a debug server session and checks the replies, while the tests
// set up the port and cards by direct calls in their own process. Server and tests therefore share
// the same card and trace state, and a change made by a direct call shows up in the next reply.
// Fixed replies are compared as whole text; larger ones are parsed and checked by field. Because
// that state outlives a fixture, the order of resets, card reads and queries matters, and the
// counts expected here depend on it.
class PortCommands : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no command goes to a session
    // that failed to start. TearDown still runs and calls stop() on that session.
    void SetUp() override { ASSERT_TRUE(session_.start()); }
    void TearDown() override {
        session_.stop();
        sio_init();  // a card read leaves the driver's hand-off armed, which holds IMASK bit 7
    }
    // Runs the cases in list order on one session, so an earlier command can change what a later
    // one sees. The comparison is exact: key order, spacing and number format are part of the
    // expected reply. A mismatch is reported with its command and the remaining cases still run.
    void expect(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) EXPECT_EQ(session_.command(c.first), c.second) << c.first;
    }
    DebugServerSession session_;
    TempDir dir_;
};

// A negative byte_seq gets the same "missing" error as an absent one, while a negative count is
// accepted and gives no entries. The zero totals hold only while no earlier traffic in this
// process is left in these traces.
TEST_F(PortCommands, SioTracesWindowsAndTheEmptyTraces) {
    expect({
        {R"({"cmd":"sio_trace_window","id":1})", R"({"id":1,"ok":false,"error":"missing seq"})"},
        {R"({"cmd":"sio_irq_window","id":2,"byte_seq":-1})", R"({"id":2,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_ctrl_reg_window","id":3})", R"({"id":3,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_pc_window","id":4})", R"({"id":4,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_pc_window","id":5,"byte_seq":7})",
         R"({"id":5,"ok":true,"total":0,"available":0,"byte_seq":7,"entries":[],"emitted":0})"},
        {R"({"cmd":"sio_pc_trace","id":6})", R"({"id":6,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"chain_trace","id":7})", R"({"id":7,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"sio_ctrl_reg_clear","id":8})", R"({"id":8,"ok":true})"},
        {R"({"cmd":"sio_ctrl_reg_trace","id":9,"count":-4})", R"({"id":9,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"sio_burst_stats","id":10})",
         R"({"id":10,"ok":true,"calls":0,"iters_total":0,"iter_max":0,"break_idle":0,"break_mode_clear":0,"break_capped":0,"fires_in_burst":0,"last_iters":0,"last_break_reason":"n/a"})"},
    });
    // Edge arguments whose replies are checked just for valid JSON and ok:true. In the last one,
    // 10 entries before seq 5 would reach back to -5, and the command must still answer.
    for (const char* line : {R"({"cmd":"sio_trace","id":11,"count":0})", R"({"cmd":"sio_irq_dump","id":12,"src":2})",
                             R"({"cmd":"sio_trace_window","id":13,"seq":5,"before":10})"}) {
        JsonValue v;
        std::string error;
        EXPECT_TRUE(json_parse(session_.command(line), &v, &error)) << line << ": " << error;
        EXPECT_TRUE(v.get("ok")->boolean);
    }
}

TEST_F(PortCommands, CardBufferDumpClampsAtTheCardsEndAndNamesBadInput) {
    memcard_init(dir_.path().c_str());  // fresh, formatted cards: the image begins "MC"
    JsonValue status;
    std::string error;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"mc_status","id":1})"), &status, &error)) << error;
    EXPECT_TRUE(status.get("slot0")->get("present")->boolean);
    EXPECT_EQ(status.get("slot0")->get("magic")->text, "MC");
    // The same two bytes, 'M' 0x4D and 'C' 0x43, are upper-case hex here but lower-case "4d43" in
    // card_buffer_dump below.
    EXPECT_EQ(status.get("slot0")->get("magic_hex")->text, "4D43");
    // Slots 0 and 1 are the valid ones, and a request without slot or offset reads slot 0 from
    // offset 0, as id 7 shows. A card holds 131072 bytes, so offset 131072 is one past the last
    // byte; it fails as a read, not as a "bad offset".
    expect({
        {R"({"cmd":"card_buffer_dump","id":2,"slot":2})", R"({"id":2,"ok":false,"error":"bad slot"})"},
        {R"({"cmd":"card_buffer_dump","id":3,"slot":-1})", R"({"id":3,"ok":false,"error":"bad slot"})"},
        {R"({"cmd":"card_buffer_dump","id":4,"offset":-1})", R"({"id":4,"ok":false,"error":"bad offset"})"},
        {R"({"cmd":"card_buffer_dump","id":5,"len":0})", R"({"id":5,"ok":false,"error":"bad len"})"},
        {R"({"cmd":"card_buffer_dump","id":6,"offset":131072})",
         R"({"id":6,"ok":false,"error":"slot empty or read failed"})"},
        {R"({"cmd":"card_buffer_dump","id":7,"len":2})", R"({"id":7,"ok":true,"slot":0,"offset":0,"len":2,"hex":"4d43"})"},
        {R"({"cmd":"card_trace_dump","id":8,"addr_lo":"0x10"})",
         R"({"id":8,"ok":true,"total":0,"count":200,"filtered":1,"entries":[]})"},
        {R"({"cmd":"card_mgr_clear","id":9})", R"({"id":9,"ok":true})"},
        {R"({"cmd":"card_mgr_trace","id":10})", R"({"id":10,"ok":true,"total":0,"oldest":0,"entries":[]})"},
    });
    // Only 131072 - 131000 = 72 of the 256 requested bytes exist, so len is cut to 72 and the hex
    // text has 2 x 72 = 144 digits.
    JsonValue tail;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_buffer_dump","id":11,"offset":131000,"len":256})"), &tail,
                           &error))
        << error;
    EXPECT_EQ(tail.get("len")->text, "72");
    EXPECT_EQ(tail.get("hex")->text.size(), 144u);
}

// A card read through the real port, then the card diagnostics commands over it: the closed
// transaction with its bytes, the read summary, the port's counters; the summary's cap of 32, the
// data-write watch, and the hand-off and audit replies.
TEST_F(PortCommands, CardDiagnosticsAfterARealCardRead) {
    sio_wire_boot(dir_);
    const MemcardSlotConfig config{nullptr, 1, nullptr, 0};
    memcard_init_slots((dir_.path() / "cards").c_str(), &config);
    // The counts below are absolute, such as one closed transaction, so the records are cleared
    // after the boot and card set-up and just before the read.
    sio_card_diag_reset();
    card_read_summary_reset();
    card_data_writes_reset();
    // A read command for sector 1: the sector number goes high byte first, 0x00 then 0x01. These
    // 10 bytes and the 130 fillers below, which clock out 128 data bytes, the checksum and the end
    // byte 0x47, make the 140 bytes checked in tx and rx.
    std::vector<uint8_t> read = {0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0};
    read.insert(read.end(), 130, 0x00);
    sio_wire_transfer(0, read);

    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_txn_dump","id":1,"count":0})"), &v, &error)) << error;
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"id", "ok", "total_closed", "open", "slot_filter", "count", "entries",
                                                  "emitted"}));
    EXPECT_EQ(v.get("total_closed")->text, "1");
    EXPECT_EQ(v.get("count")->text, "1");  // clamped up to 1
    ASSERT_EQ(v.get("entries")->items.size(), 1u);
    const JsonValue& t = v.get("entries")->items[0];
    EXPECT_EQ(t.get("cmd")->text, "0x52");
    EXPECT_EQ(t.get("sector")->text, "0x0001");
    EXPECT_EQ(t.get("end_reason")->text, "success");
    EXPECT_FALSE(t.get("live")->boolean);
    EXPECT_EQ(t.get("tx")->items.size(), 140u);
    EXPECT_EQ(t.get("tx")->items[0].text, "0x81");
    EXPECT_EQ(t.get("rx")->items[139].text, "0x47");
    // The read went to slot 0, so filtering on slot 1 must leave no entries.
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_txn_dump","id":2,"slot":1})"), &v, &error)) << error;
    EXPECT_TRUE(v.get("entries")->items.empty());
    EXPECT_EQ(v.get("emitted")->text, "0");

    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_read_summary","id":3})"), &v, &error)) << error;
    EXPECT_EQ(v.get("count")->text, "1");
    EXPECT_EQ(v.get("cap")->text, "32");
    EXPECT_EQ(v.get("entries")->items[0].get("sector")->text, "1");
    // 32 hex digits are the first 16 bytes of the sector.
    EXPECT_EQ(v.get("entries")->items[0].get("data_peek")->text.size(), 32u);
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"sio_state","id":4})"), &v, &error)) << error;
    EXPECT_EQ(v.get("mc_reads")->text, "1");
    EXPECT_EQ(v.get("mc_read_done")->text, "1");
    EXPECT_EQ(v.keys().back(), "last_ctrl_on_tx");

    // The summary must be emptied here, or the real read would take one of the 32 places filled
    // below. A negative count becomes 0 for card_handoff, whereas card_txn_dump raises 0 to 1.
    expect({{R"({"cmd":"card_read_summary_reset","id":5})", R"({"id":5,"ok":true})"},
            {R"({"cmd":"card_handoff","id":6,"count":-5})", R"({"id":6,"ok":true,"armed":1,"total":141,"count":0,"entries":[]})"},
            {R"({"cmd":"card_data_writes_reset","id":7})", R"({"id":7,"ok":true})"}});
    const uint8_t data[16] = {0xAB};
    // Records sectors 0 to 39 against a cap of 32. Entry 31 being sector 31 shows that the first
    // 32 are kept and the last eight dropped; a ring keeping the newest would end with 39.
    for (int i = 0; i < 40; i++) card_read_summary_record(0, 'R', uint16_t(i), 0, 128, data);
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_read_summary","id":8})"), &v, &error)) << error;
    EXPECT_EQ(v.get("entries")->items.size(), 32u);
    EXPECT_EQ(v.get("entries")->items[31].get("sector")->text, "31");
    EXPECT_EQ(v.get("entries")->items[0].get("data_peek")->text, "AB000000000000000000000000000000");

    // The low byte of the checked word 0x1234565A is the armed 0x5A, so the check reports a hit.
    // The entry keeps the whole word and the armed index 7.
    card_data_writes_arm(0x5A, 3, 7, 1);
    EXPECT_EQ(card_data_writes_check(0x1000, 0x1234565A, 4), 1);
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_data_writes","id":9,"count":99999})"), &v, &error))
        << error;
    EXPECT_EQ(v.get("avail")->text, "1");
    ASSERT_EQ(v.get("entries")->items.size(), 1u);
    EXPECT_EQ(v.get("entries")->items[0].get("value")->text, "0x1234565A");
    EXPECT_EQ(v.get("entries")->items[0].get("mc_idx")->text, "7");

    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_handoff","id":12,"count":3})"), &v, &error)) << error;
    EXPECT_EQ(v.get("count")->text, "3");
    EXPECT_EQ(v.get("entries")->items.size(), 3u);
    // pace_state must stay last: v is overwritten on each pass, and the two sio_ checks after the
    // loop read its reply.
    for (const char* line : {R"({"cmd":"sio_arm_audit","id":10})", R"({"cmd":"pace_state","id":11})"}) {
        ASSERT_TRUE(json_parse(session_.command(line), &v, &error)) << line << ": " << error;
        EXPECT_TRUE(v.get("ok")->boolean);
    }
    EXPECT_EQ(v.get("sio_model")->text, "cycle_paced");
    EXPECT_EQ(v.get("sio_quantum_cycles")->text, "64");
    // TearDown does not clear these records, so they are emptied here for tests that run later in
    // the process.
    card_read_summary_reset();
    card_data_writes_reset();
    sio_card_diag_reset();
}

// The translation diagnostics answer inside the reply, "stats" when no sub-command is named.
TEST_F(PortCommands, XlateAnswersTheTranslationDiagnostics) {
    // The contents of the diagnostics are not pinned. Parsing the whole reply still proves that
    // the nested xlate value is well-formed JSON.
    for (const char* line : {R"({"cmd":"xlate","id":1})", R"({"cmd":"xlate","id":2,"sub":"todo"})",
                             R"({"cmd":"xlate","id":3,"sub":"glyph"})"}) {
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(session_.command(line), &v, &error)) << line << ": " << error;
        EXPECT_TRUE(v.get("ok")->boolean);
        ASSERT_NE(v.get("xlate"), nullptr);
    }
}

}  // namespace

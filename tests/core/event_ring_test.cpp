// The event ring and the memory-card diagnostic rings: capacities, wrap, the dumps, the card read
// summary's cap and the data-write watch through the bus.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/event_ring.h"
#include "base/irq_lines.h"
#include "core/memory.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives three process-wide recorders through their plain functions: the event ring with its file
// and JSON dumps, the capped list of card reads, and the watch that logs a store whose low byte
// matches an armed value. The fixture empties them before and after a test, because their contents
// outlive it and the sequence numbers and counts checked here start from zero. The expected
// numbers follow from the capacities, so changing a capacity also moves literals such as 4464.
class EventRingTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        event_ring_clear();
        card_read_summary_reset();
        card_data_writes_reset();
    }
    void TearDown() override {
        event_ring_clear();
        card_read_summary_reset();
        card_data_writes_reset();
        InterpTest::TearDown();
    }
};

// A parse failure is recorded without ending the test, because gtest's ASSERT macros cannot be
// used in a function that returns a value. The result may then be incomplete.
JsonValue parse(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(text, &v, &error)) << error;
    return v;
}

TEST_F(EventRingTest, FileDumpHoldsTheNewestCapacityRecordsOldestFirst) {
    // 70000 records overflow the ring, so the oldest 70000 - 65536 = 4464 are lost and the dump
    // runs from seq 4464 to 69999. Storing i as aux as well ties the payload to its sequence
    // number: 4464 is 0x1170.
    for (uint32_t i = 0; i < 70000; i++) event_ring_record_aux(EVENT_DMA_SCHED, uint8_t(i), i);
    EXPECT_EQ(event_ring_total(), 70000u);
    TempDir dir;
    const std::string path = (dir.path() / "ring.json").string();
    ASSERT_EQ(event_ring_dump_file(path.c_str()), int(EVENT_RING_CAP));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const JsonValue v = parse(text.str());
    ASSERT_EQ(v.items.size(), size_t(EVENT_RING_CAP));
    EXPECT_EQ(v.items.front().get("seq")->text, "4464");
    EXPECT_EQ(v.items.back().get("seq")->text, "69999");
    EXPECT_EQ(v.items.front().get("kind")->text, "DMA_SCHED");
    EXPECT_EQ(v.items.front().get("aux")->text, "0x00001170");
    // The parent directory does not exist, so the dump returns -1 instead of a record count.
    EXPECT_EQ(event_ring_dump_file((dir.path() / "missing" / "x.json").string().c_str()), -1);
}

TEST_F(EventRingTest, JsonDumpStaysInsideItsBufferAndParses) {
    g_i_stat = 0x5;
    g_i_mask = 0x1;
    event_ring_record(EVENT_IRQ_DELIVER, 3);
    // A kind without a name is still stored and counted; the dump prints it as NONE.
    event_ring_record(99, 0);
    for (int i = 0; i < 300; i++) event_ring_record(EVENT_ENQ, 1);
    // Whatever fits in the buffer, the text has to close as valid JSON. The total stays 1 + 1 +
    // 300 = 302, since it counts records made and not events listed.
    for (size_t size : {size_t(700), size_t(1500), size_t(4096), size_t(1 << 20)}) {
        std::vector<char> buf(size);
        const int len = event_ring_dump_json(buf.data(), size, 0);
        ASSERT_LT(size_t(len), size);
        const JsonValue v = parse(buf.data());
        EXPECT_EQ(v.get("total")->text, "302");
        const auto& events = v.get("events")->items;
        EXPECT_LE(events.size(), size_t(EVENT_DUMP_DEFAULT));
        if (size == (1 << 20)) {
            ASSERT_EQ(events.size(), size_t(EVENT_DUMP_DEFAULT));
            EXPECT_EQ(events.back().get("seq")->text, "301");
        }
    }
    std::vector<char> buf(1 << 20);
    // Asking for 400 yields the 302 that exist, so item 0 is the very first record.
    event_ring_dump_json(buf.data(), buf.size(), 400);
    const JsonValue all = parse(buf.data());
    ASSERT_EQ(all.get("events")->items.size(), 302u);
    const JsonValue& first = all.get("events")->items[0];
    EXPECT_EQ(first.get("kind")->text, "IRQ_DELIVER");
    EXPECT_EQ(first.get("istat")->text, "0x00000005");
    EXPECT_EQ(first.get("imask")->text, "0x00000001");
    EXPECT_EQ(first.get("detail")->text, "3");
    EXPECT_EQ(all.get("events")->items[1].get("kind")->text, "NONE");
    g_i_stat = g_i_mask = 0;
}

TEST_F(EventRingTest, CardReadSummaryKeepsTheFirst32UntilReset) {
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (uint16_t s = 0; s < 33; s++) card_read_summary_record(1, 0x52, s, 0xAA, 128, s == 0 ? data : nullptr);
    const CardReadSummary* recs = nullptr;
    ASSERT_EQ(card_read_summary_get(&recs), int(CARD_READ_SUMMARY_CAP));
    EXPECT_EQ(recs[31].sector, 31u) << "the 33rd read is dropped";
    EXPECT_EQ(recs[0].data[15], 16);
    // The destination goes into the newest kept record, here index 31.
    card_read_summary_set_dest(0x80040000);
    EXPECT_EQ(recs[31].dest, 0x80040000u);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(&recs), 0);
    card_read_summary_record(0, 0x52, 77, 0, 128, nullptr);
    ASSERT_EQ(card_read_summary_get(&recs), 1);
    EXPECT_EQ(recs[0].sector, 77u);
    EXPECT_EQ(recs[0].seq, 0u);
}

TEST_F(EventRingTest, DataWriteWatchRecordsOnlyTheFirstMatchingStore) {
    card_data_writes_arm(0x5A, 0x0123, 7, 1);
    psx_write_byte(0x80050000, 0x11);  // another byte: stays armed
    // The watch compares the low byte, 0x5A, but logs the full word, its width and the address
    // without segment bits.
    psx_write_word(0x80050004, 0x1234565A);
    psx_write_byte(0x80050008, 0x5A);  // disarmed by now
    const CardDataWrite* w = nullptr;
    uint64_t seq = 0;
    uint32_t head = 0;
    ASSERT_EQ(card_data_writes_get(&w, &seq, &head), 1);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(w[0].address, 0x00050004u);
    EXPECT_EQ(w[0].value, 0x1234565Au);
    EXPECT_EQ(w[0].width, 4);
    EXPECT_EQ(w[0].state, 0x0123);
    EXPECT_EQ(w[0].index, 7);
    EXPECT_EQ(w[0].slot, 1);
    // The ring wraps at its capacity.
    for (uint32_t i = 0; i < CARD_DATA_WRITES_CAP + 5; i++) {
        // A match disarms the watch, so it is armed again for the next store.
        card_data_writes_arm(0x22, 0, 0, 0);
        psx_write_byte(0x80060000 + i, 0x22);
    }
    ASSERT_EQ(card_data_writes_get(&w, &seq, &head), int(CARD_DATA_WRITES_CAP));
    // One earlier record plus CAP + 5 new ones gives seq CAP + 6, which leaves head at 6 after the
    // wrap.
    EXPECT_EQ(seq, CARD_DATA_WRITES_CAP + 6u);
    EXPECT_EQ(head, 6u);
}

}  // namespace

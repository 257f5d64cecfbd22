// MDEC state blob, activity queries and debug accessors: an exact round trip with parameters
// queued and output waiting, refused blobs that change nothing, the colour-decode age across a
// save and load, the activity window and the empty trace ring.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/psx_cycles.h"
#include "disc/mdec.h"
#include "disc/mdec_state.h"
#include "tests/support/mdec_stream.h"

namespace {

// Checks that a decoder can be saved and restored in mid-command, and that its age and activity
// queries follow the cycle counter. The fixture starts each test with a fresh decoder, loaded
// tables and a two-macroblock colour command in colour_. Most tests then bring the decoder to a
// half-fed state, take a blob, and change the blob, the clock or the decoder before reading it
// back. The decoder and psx_cycle_count are globals, so the tests set the clock themselves and the
// fixture resets the decoder afterwards.
constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kStatus = 0x1F801824;
// A flat table serves for both quantisation uploads and for encoding, so the coefficients are
// scaled back by the same steps.
const std::vector<uint8_t> kQuant(64, 3);

// The size depends on what is queued and waiting, so it is asked for anew each time; the writer
// must report the same number.
std::vector<uint8_t> blob() {
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    EXPECT_EQ(mdec_snapshot_write(b.data()), b.size());
    return b;
}

// Fields are copied with memcpy, so an offset needs no alignment.
void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class MdecSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        mdec_init();
        mdec_write(kStatus, 0x60000000);
        for (uint32_t w : mdec_test_quant_command(kQuant.data(), kQuant.data())) mdec_write(kData, w);
        for (uint32_t w : mdec_test_idct_command()) mdec_write(kData, w);
        const MdecTestPicture pic = mdec_test_picture(32, 16);
        // 32x16 pixels give 2 macroblocks, decoded here as unsigned 15-bit pixels with bit 15 set.
        colour_ = mdec_test_decode_command(mdec_test_encode_color(pic, kQuant.data(), kQuant.data(), 2), 3, 0, 1);
    }
    // A decoder left busy would read as a movie playing to the tests after this one.
    void TearDown() override { mdec_init(); }
    // Output of one decode waiting, partly read, and the next decode's parameters partly sent.
    void reach_busy_with_waiting_output() {
        // The first decode completes at cycle 5000000. The second lacks half its words and can't
        // complete, so after the advance below the colour-decode age is 12345.
        psx_cycle_count = 5000000;
        for (uint32_t w : colour_) mdec_write(kData, w);
        for (int i = 0; i < 10; i++) mdec_read(kData);
        // Stops at half the words, counting the command word. play_out resumes at the same index,
        // so the two must agree on the split.
        for (size_t i = 0; i < colour_.size() / 2; i++) mdec_write(kData, colour_[i]);
        psx_cycle_count += 12345;
    }
    // Everything the decoder does from here on: the rest of the output, then the rest of the
    // queued command and its output, with the status along the way.
    std::vector<uint32_t> play_out() {
        std::vector<uint32_t> seen{mdec_read(kStatus)};
        while (mdec_dma_read_ready()) seen.push_back(mdec_read(kData));
        seen.push_back(mdec_read(kStatus));
        for (size_t i = colour_.size() / 2; i < colour_.size(); i++) mdec_write(kData, colour_[i]);
        seen.push_back(mdec_read(kStatus));
        while (mdec_dma_read_ready()) seen.push_back(mdec_read(kData));
        // An age does not depend on the absolute clock, so a run from cycle 5012345 can equal one
        // from 9000000.
        seen.push_back(uint32_t(mdec_color_age_cycles()));
        return seen;
    }
    std::vector<uint32_t> colour_;
};

TEST_F(MdecSnapshotTest, RoundTripWithQueuedInputAndWaitingOutputIsExact) {
    reach_busy_with_waiting_output();
    MdecDebugState before;
    mdec_debug_get_state(&before);
    // Confirms that the blob will hold a busy decoder, queued input and partly read output;
    // otherwise the round trip would prove little.
    ASSERT_EQ(before.busy, 1u);
    ASSERT_GT(before.input_count, 0u);
    ASSERT_GT(before.output_pos, 0u);
    const std::vector<uint8_t> saved = blob();
    // The blob has 340 fixed bytes, two for each queued halfword and one for each output byte. The
    // output counts in full, including the words already read.
    EXPECT_EQ(saved.size(), 340 + 2 * before.input_count + before.output_size);
    EXPECT_EQ(get32(saved, 0), 1u);
    EXPECT_EQ(get32(saved, 332), 12345u) << "colour-decode age";

    const std::vector<uint32_t> first = play_out();
    // The reset and the different clock make sure that what follows comes from the blob and not
    // from leftover state.
    mdec_init();
    psx_cycle_count = 9000000;
    ASSERT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(blob(), saved);
    EXPECT_EQ(mdec_color_age_cycles(), 12345);
    EXPECT_EQ(play_out(), first);
}

TEST_F(MdecSnapshotTest, MalformedBlobsAreRefusedWithNothingChanged) {
    reach_busy_with_waiting_output();
    const std::vector<uint8_t> good = blob();
    // Offset 324 holds the number of queued halfwords and 328 the number of output bytes.
    const uint32_t n = get32(good, 324), m = get32(good, 328);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> spoil;
    };
    // Each case spoils one thing in a good blob. Offset 48 is the output read position, 62 the
    // depth and 8 the expected halfwords. The IDCT case hits byte 196 + 18 + 1 = 215, the high
    // byte of table entry 9, which turns the entry into a large negative number.
    const std::vector<Case> cases = {
        {"339 bytes", [](std::vector<uint8_t>* b) { b->resize(339); }},
        {"version 2", [](std::vector<uint8_t>* b) { put32(b, 0, 2); }},
        {"output size below the read position", [](std::vector<uint8_t>* b) { put32(b, 328, get32(*b, 48) - 4); }},
        {"too many queued halfwords", [](std::vector<uint8_t>* b) { put32(b, 324, 0x400001); }},
        {"too much output", [](std::vector<uint8_t>* b) { put32(b, 328, 0x800001); }},
        {"missing output bytes", [](std::vector<uint8_t>* b) { b->pop_back(); }},
        {"missing queued halfwords", [n](std::vector<uint8_t>* b) { put32(b, 324, n + 1); }},
        {"IDCT entry out of the table's range", [](std::vector<uint8_t>* b) { (*b)[196 + 2 * 9 + 1] = 0x80; }},
        {"unknown depth", [](std::vector<uint8_t>* b) { (*b)[62] = 4; }},
        {"more expected halfwords than any command takes", [](std::vector<uint8_t>* b) { put32(b, 8, 0x20000); }},
    };
    ASSERT_GT(m, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        c.spoil(&bad);
        EXPECT_EQ(mdec_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        // The blob includes the colour-decode age, so this equality also relies on the clock
        // standing still throughout the loop.
        EXPECT_EQ(blob(), good) << "state changed";
    }
    EXPECT_EQ(mdec_snapshot_read(nullptr, 400), 0);
    // The unspoiled blob is still accepted, so the refusals above came from the changes made to
    // it.
    EXPECT_EQ(mdec_snapshot_read(good.data(), uint32_t(good.size())), 1);
}

TEST_F(MdecSnapshotTest, BusyBlobWithFewQueuedHalfwordsStillTakesTheRestOfItsParameters) {
    // A blob from a machine whose input buffer was large, read into a fresh decoder: the buffer
    // must grow to what the command expects, not only to what was queued.
    reach_busy_with_waiting_output();
    const std::vector<uint8_t> saved = blob();
    // The buffer belongs to the decoder's global state. Pointer and capacity are cleared along
    // with it, or the read could reuse or free memory that is already gone.
    std::free(g_mdec.input);
    g_mdec.input = nullptr;
    g_mdec.input_capacity = 0;
    ASSERT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_GE(g_mdec.input_capacity, g_mdec.expected_halfwords);
}

TEST_F(MdecSnapshotTest, NoColourDecodeYetReadsBackAsNone) {
    psx_cycle_count = 700000;
    const std::vector<uint8_t> saved = blob();
    // Without any colour decode the age field still reads 1000, so the number alone can't mean
    // "none".
    EXPECT_EQ(get32(saved, 332), 1000u);
    EXPECT_EQ(get32(saved, 336), 0u);
    // The clock is tried below, at and above the stored 1000, so that placing a decode that never
    // happened would show in at least one of them.
    for (uint64_t now : {0ull, 1000ull, 5000000ull}) {
        psx_cycle_count = now;
        ASSERT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
        EXPECT_EQ(mdec_color_age_cycles(), -1) << now;
        EXPECT_EQ(mdec_recently_active(30), 0) << now;
    }
    // A real decode exactly 1000 cycles before the save keeps being a decode.
    for (uint32_t w : colour_) mdec_write(kData, w);
    // This blob has a true age of 1000, the same number as the one for no decode, yet it must read
    // back as active.
    psx_cycle_count += 1000;
    const std::vector<uint8_t> recent = blob();
    ASSERT_EQ(mdec_snapshot_read(recent.data(), uint32_t(recent.size())), 1);
    EXPECT_EQ(mdec_recently_active(0), 1);
}

TEST_F(MdecSnapshotTest, AgeIsCappedAndNeverPointsBeforeCycleZero) {
    for (uint32_t w : colour_) mdec_write(kData, w);
    psx_cycle_count = 300;
    std::vector<uint8_t> b = blob();
    // Offsets 332 and 336 are the low and high halves of one 64-bit age, set here to its largest
    // value.
    put32(&b, 332, 0xFFFFFFFF);
    put32(&b, 336, 0xFFFFFFFF);
    ASSERT_EQ(mdec_snapshot_read(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 300) << "placed at cycle 0";
    psx_cycle_count = (1ull << 41);
    ASSERT_EQ(mdec_snapshot_read(b.data(), uint32_t(b.size())), 1);
    // At cycle 2^41 there is room for a longer age, so the result shows the cap of 2^40 and not
    // the limit set by the clock, as 300 did above.
    EXPECT_EQ(mdec_color_age_cycles(), int64_t(1ull << 40));
}

TEST_F(MdecSnapshotTest, ActivityWindowEndsExactlyAtItsLastCycle) {
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    // With no decode on record, even the largest window must report no activity.
    for (unsigned n : {0u, 2u, 3u, 8u, 30u, 0xFFFFFFFFu}) EXPECT_EQ(mdec_recently_active(n), 0) << n;

    const std::vector<uint16_t> mono = mdec_test_encode_mono(std::vector<int8_t>(64, 5), kQuant.data(), 1);
    for (uint32_t w : mdec_test_decode_command(mono, 1, 0, 0)) mdec_write(kData, w);
    EXPECT_EQ(mdec_recently_active(30), 0) << "mono decodes are not movies";

    psx_cycle_count = 1000000;
    for (uint32_t w : colour_) mdec_write(kData, w);
    // Age 2878848 is the last one inside the window for 8. One cycle more falls outside it but
    // still inside the window for 30.
    psx_cycle_count += 2878848;
    EXPECT_EQ(mdec_recently_active(8), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 2878848);
    psx_cycle_count += 1;
    EXPECT_EQ(mdec_recently_active(8), 0);
    EXPECT_EQ(mdec_recently_active(30), 1);
    // The clock is now one cycle before the decode at 1000000, as can happen when time moves back.
    // The age must be -1 and not a wrapped difference.
    psx_cycle_count = 999999;
    EXPECT_EQ(mdec_color_age_cycles(), -1) << "a decode in the future";
    EXPECT_EQ(mdec_recently_active(30), 0);
}

TEST_F(MdecSnapshotTest, DebugAccessorsReportTheStateAndAnEmptyTrace) {
    reach_busy_with_waiting_output();
    MdecDebugState s;
    mdec_debug_get_state(&s);
    // A null destination is accepted; s was filled by the call before and is what the checks read.
    mdec_debug_get_state(nullptr);
    EXPECT_EQ(s.command, colour_[0]);
    // Each parameter word carries two halfwords, and the command word itself is not counted.
    EXPECT_EQ(s.expected_halfwords, 2 * (colour_.size() - 1));
    EXPECT_EQ(s.output_depth, 3u);
    EXPECT_EQ(s.output_bit15, 1u);
    EXPECT_EQ(s.enable_dma_in, 1u);
    // The ten words read through the data port are counted here, although no DMA channel ran.
    EXPECT_EQ(s.dma_out_words, 10u);
    // These are the 2 macroblocks of the finished decode; the half-sent command has not replaced
    // the count.
    EXPECT_EQ(s.decode_macroblocks, 2u);
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    MdecTraceRecord out[4];
    // With no events recorded the copy returns 0, whether or not there is a buffer to fill.
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, out, 4), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, nullptr, 4), 0u);
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    // A null destination turns the writer into a size query.
    EXPECT_EQ(mdec_snapshot_write(nullptr), mdec_snapshot_bytes());
}

}  // namespace

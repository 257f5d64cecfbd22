// Evidence about to be overwritten by a CD-ROM DMA: which pages are snapshotted and cleared, the
// preserve writer's queue (flushed at stop, bounded while writes fail) and the hook's wiring in
// the DMA controller.
#include <unistd.h>

#include <cstdlib>

#include "core/dma.h"
#include "tests/codecache/capture_fixture.h"
#include "tests/support/death_test_style.h"
#include "tests/support/fake_dma_devices.h"

namespace {

using CapturePreserve = CaptureTest;

std::vector<std::string> load_addresses(const JsonValue& doc) {
    std::vector<std::string> out;
    for (const JsonValue& o : doc.items) out.push_back(o.get("load_addr")->text + "+" + o.get("size")->text);
    return out;
}

TEST_F(CapturePreserve, DmaOverExecutedPagesQueuesTheWidenedRangeAndClearsOnlyItsOwnPages) {
    activate();
    fill_ram(0, 0x200000, 5);
    for (uint32_t a : {0xF100u, 0x11200u, 0x12300u, 0x13000u}) mark_executed(a);
    mark_dispatched(0x11200);
    mark_dispatched(0x12300);
    overlay_capture_before_dma(0x10800, 0x1000);  // pages 0x10 and 0x11

    EXPECT_FALSE(executed(0x11200));
    EXPECT_FALSE(dispatched(0x11200));
    EXPECT_FALSE(page_marked(0x11));
    EXPECT_TRUE(executed(0xF100) && executed(0x12300) && executed(0x13000)) << "neighbours keep their evidence";
    EXPECT_TRUE(dispatched(0x12300));
    EXPECT_TRUE(page_marked(0x0F) && page_marked(0x12) && page_marked(0x13));

    const std::vector<uint8_t> before(ram() + 0x11000, ram() + 0x12000);
    fill_ram(0x10800, 0x1000, 77);  // what the DMA then writes
    overlay_capture_wait_pending();
    const JsonValue doc = parse(read_file(path_));
    // Pages 0x0F to 0x12 with executed words: 0x0F alone, then 0x11 and 0x12 (0x13 lies outside).
    EXPECT_EQ(load_addresses(doc), (std::vector<std::string>{"0x8000F000+4100", "0x80011000+8196"}));
    const std::vector<uint8_t> bytes = base64_decode(doc.items[1].get("bytes_b64")->text);
    ASSERT_GE(bytes.size(), 0x1000u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes.begin())) << "the bytes as they were before the DMA";
    // The run's extra word past page 0x12 is 0x13000, executed too.
    ASSERT_EQ(doc.items[1].get("executed_pcs")->items.size(), 3u);
    EXPECT_EQ(doc.items[1].get("executed_pcs")->items[0].text, "0x80011200");
    EXPECT_EQ(doc.items[1].get("executed_pcs")->items[2].text, "0x80013000");
}

TEST_F(CapturePreserve, NothingExecutedOrNotActiveMeansNoSnapshotAndNothingCleared) {
    mark_executed(0x20000);
    overlay_capture_before_dma(0x20000, 0x800);
    EXPECT_TRUE(executed(0x20000)) << "not active yet";
    activate();
    mark_dispatched(0x30010);  // dispatched but never executed
    overlay_capture_before_dma(0x30000, 0x2000);
    overlay_capture_before_dma(0x20000, 0);
    EXPECT_TRUE(dispatched(0x30010));
    EXPECT_TRUE(executed(0x20000));
    overlay_capture_set_enabled(0);
    overlay_capture_before_dma(0x20000, 0x800);
    EXPECT_TRUE(executed(0x20000));
    overlay_capture_wait_pending();
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(content_copies().empty());
}

TEST_F(CapturePreserve, ARangeRunningPastRamEndsAtTheLastPage) {
    activate();
    mark_executed(0x1FF800);
    mark_executed(0x1FE000);
    overlay_capture_before_dma(0x1FF000, 0xFFFFFFFF);  // the end overflows: up to the end of RAM
    EXPECT_FALSE(executed(0x1FF800));
    EXPECT_TRUE(executed(0x1FE000));
    overlay_capture_wait_pending();
    EXPECT_EQ(load_addresses(parse(read_file(path_))), (std::vector<std::string>{"0x801FE000+8192"}));
}

TEST_F(CapturePreserve, StoppingWritesEveryQueuedSnapshotFirst) {
    activate();
    ASSERT_EQ(preserve_writer_start(), 1);
    for (uint32_t i = 0; i < 3; i++) {
        mark_executed(0x40000 + i * 0x10000);
        OverlayCaptureSnapshot* s = capture_snapshot_create(0x40000 + i * 0x10000, 0x41000 + i * 0x10000);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(preserve_snapshot_enqueue_owned(s), 1);
    }
    overlay_capture_wait_pending();
    EXPECT_EQ(preserve_queue_length(), 0u);
    EXPECT_EQ(content_copies().size(), 3u);
    OverlayCaptureSnapshot* late = capture_snapshot_create(0, 0x1000);
    EXPECT_EQ(preserve_snapshot_enqueue_owned(late), 0) << "no writer after the stop";
    capture_snapshot_free(late);  // refused: still the caller's
}

TEST_F(CapturePreserve, FailingWritesKeepTheQueueBoundedAndTheEvidenceGoesNowhereElse) {
    activate();
    // The store's directory disappears: every write fails until it is back.
    std::filesystem::remove_all(store_dir_);
    testing::internal::CaptureStderr();
    ASSERT_EQ(preserve_writer_start(), 1);
    uint32_t queued = 0;
    for (uint32_t i = 0; i < PRESERVE_QUEUE_CAP + 4; i++) {
        mark_executed(0x40000 + i * 0x1000);
        OverlayCaptureSnapshot* s = capture_snapshot_create(0x40000 + i * 0x1000, 0x41000 + i * 0x1000);
        ASSERT_NE(s, nullptr);
        if (preserve_snapshot_enqueue_owned(s))
            queued++;
        else
            capture_snapshot_free(s);
        EXPECT_LE(preserve_queue_length(), uint32_t(PRESERVE_QUEUE_CAP));
    }
    EXPECT_EQ(queued, uint32_t(PRESERVE_QUEUE_CAP));
    // The hook with a full queue commits synchronously, fails and drops the stale evidence.
    mark_executed(0x90000);
    overlay_capture_before_dma(0x90000, 0x1000);
    EXPECT_FALSE(executed(0x90000));
    EXPECT_LE(preserve_queue_length(), uint32_t(PRESERVE_QUEUE_CAP));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few failed retries
    EXPECT_EQ(preserve_queue_length(), uint32_t(PRESERVE_QUEUE_CAP)) << "failed entries go back to the tail";

    std::filesystem::create_directories(store_dir_);
    overlay_capture_wait_pending();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("krovaneth: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
              std::string::npos);
    EXPECT_EQ(preserve_queue_length(), 0u);
    EXPECT_EQ(content_copies().size(), size_t(PRESERVE_QUEUE_CAP)) << "every queued snapshot is written once writes work";
}

TEST_F(CapturePreserve, AtStopAnEntryThatKeepsFailingIsGivenUpAfterFiveAttempts) {
    activate();
    std::filesystem::remove_all(store_dir_);
    ASSERT_EQ(preserve_writer_start(), 1);
    mark_executed(0x50000);
    ASSERT_EQ(preserve_snapshot_enqueue_owned(capture_snapshot_create(0x50000, 0x51000)), 1);
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    overlay_capture_wait_pending();
    const auto waited = std::chrono::steady_clock::now() - t0;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("krovaneth: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n"),
              std::string::npos);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(preserve_queue_length(), 0u);
}

TEST_F(CapturePreserve, AProcessThatEndsWithoutStoppingTheWriterStillEnds) {
    // A launcher quit or a fatal halt ends the process while the writer waits for work.
    ScopedDeathTestStyle style("threadsafe");  // the child re-runs SetUp, so its writer runs
    EXPECT_EXIT(
        {
            alarm(20);  // a hang ends the child by a signal instead
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The DMA controller's CD-ROM channel calls the hook before its first word lands, so the evidence
// of the overwritten page is captured with the old bytes, and records the block after the last.
class CaptureDma : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        fake_dma_machine_bring_up();
    }
    void TearDown() override {
        fake_dma_devices_uninstall();
        CaptureTest::TearDown();
    }
};

TEST_F(CaptureDma, CdromDmaPreservesTheOverwrittenCodeAndRecordsTheNewBlock) {
    activate();
    const uint32_t target = 0x60000;
    for (uint32_t i = 0; i < 8; i++) psx_write_word(target + 4 * i, 0xC0DE0000 + i);
    mark_executed(target + 8);
    FakeDmaDevices& fake = fake_dma_devices();
    for (uint32_t i = 0; i < 8; i++) fake.cdrom_words.push_back(0xDA7A0000 + i);
    fake.cdrom_sector_words = 8;
    dma_write(DMA_DPCR, 0x0FEDCBA9);
    dma_write(DMA_BASE + 16 * DMA_CH_CDROM + 0, target);
    dma_write(DMA_BASE + 16 * DMA_CH_CDROM + 4, 0x00010000);
    dma_write(DMA_BASE + 16 * DMA_CH_CDROM + 8, 0x11000000);
    dma_advance(100);
    EXPECT_EQ(psx_read_word(target), 0xDA7A0000u);
    EXPECT_FALSE(executed(target + 8));
    EXPECT_EQ(overlay_capture_count(), 2) << "the activation block and the new one";

    overlay_capture_wait_pending();
    const JsonValue doc = parse(read_file(path_));
    ASSERT_EQ(doc.items.size(), 1u);
    EXPECT_EQ(doc.items[0].get("load_addr")->text, "0x80060000");
    const std::vector<uint8_t> bytes = base64_decode(doc.items[0].get("bytes_b64")->text);
    ASSERT_GE(bytes.size(), 32u);
    uint32_t first;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, 0xC0DE0000u) << "the code as it was before the transfer";
}

}  // namespace

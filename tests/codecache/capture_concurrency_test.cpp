// Commits racing each other: the preserve writer, extra writer threads and the emulation thread
// commit at once. The capture file ends with the newest capture, every distinct capture keeps one
// copy and one history line. Run under ThreadSanitizer as well (build-tsan, see README).
#include <set>

#include "tests/codecache/capture_fixture.h"

namespace {

using CaptureConcurrency = CaptureTest;

TEST_F(CaptureConcurrency, RacingCommitsKeepTheNewestCaptureAndOneLineEach) {
    overlay_capture_configure_history(1, nullptr, "RACE");
    activate();
    constexpr uint32_t kSnapshots = 12;
    std::vector<OverlayCaptureSnapshot*> snapshots;
    for (uint32_t i = 0; i < kSnapshots; i++) {
        mark_executed(0x100000 + i * 0x1000);  // snapshot i: pages 0x100 to 0x100 + i
        OverlayCaptureSnapshot* s = capture_snapshot_create(0, CAPTURE_RAM_BYTES);
        ASSERT_NE(s, nullptr);
        snapshots.push_back(s);
    }

    // A third to the preserve writer, the rest split over four threads, newest first so that
    // older captures finish last.
    for (uint32_t i = 0; i < kSnapshots / 3; i++) ASSERT_EQ(preserve_snapshot_enqueue_owned(snapshots[i]), 1);
    std::vector<uint64_t> sigs(kSnapshots, 0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (uint32_t i = kSnapshots - 1 - t; i >= kSnapshots / 3 && i < kSnapshots; i -= 4)
                sigs[i] = capture_snapshot_commit(snapshots[i], "race");
        });
    mark_executed(0x100000 + kSnapshots * 0x1000);
    overlay_capture_write_json();  // the emulation thread's own capture, newer than all of them
    for (std::thread& t : threads) t.join();
    overlay_capture_wait_pending();
    for (uint32_t i = kSnapshots / 3; i < kSnapshots; i++) {
        EXPECT_NE(sigs[i], 0u) << i;
        capture_snapshot_free(snapshots[i]);
    }

    EXPECT_EQ(content_copies().size(), size_t(kSnapshots) + 1);
    const auto lines = lines_of(store_dir_ / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(lines.size(), size_t(kSnapshots) + 1);
    std::set<std::string> sequences, fnvs;
    for (const std::string& line : lines) {
        const JsonValue v = parse(line);
        sequences.insert(v.get("sequence")->text);
        fnvs.insert(v.get("fnv64")->text);
    }
    EXPECT_EQ(sequences.size(), lines.size());
    EXPECT_EQ(fnvs.size(), lines.size());
    // The own capture is the newest and the only one with 13 pages: the file holds it, whichever
    // commit ended last.
    const JsonValue doc = parse(read_file(path_));
    ASSERT_EQ(doc.items.size(), 1u);
    EXPECT_EQ(doc.items[0].get("size")->text, std::to_string((kSnapshots + 1) * 0x1000 + 4));
}

TEST_F(CaptureConcurrency, IdenticalCapturesFromTwoThreadsShareTheirCopyAndLine) {
    overlay_capture_configure_history(1, nullptr, "RACE");
    activate();
    mark_executed(0x140000);
    OverlayCaptureSnapshot* a = capture_snapshot_create(0, CAPTURE_RAM_BYTES);
    OverlayCaptureSnapshot* b = capture_snapshot_create(0, CAPTURE_RAM_BYTES);
    ASSERT_TRUE(a && b);
    uint64_t sig_a = 0, sig_b = 0;
    std::thread ta([&] { sig_a = capture_snapshot_commit(a, "race"); });
    std::thread tb([&] { sig_b = capture_snapshot_commit(b, "race"); });
    ta.join();
    tb.join();
    EXPECT_NE(sig_a, 0u);
    EXPECT_EQ(sig_a, sig_b);
    EXPECT_EQ(content_copies().size(), 1u);
    EXPECT_EQ(lines_of(store_dir_ / "overlay_captures.addendum.jsonl").size(), 1u);
    capture_snapshot_free(a);
    capture_snapshot_free(b);
}

}  // namespace

// Load transitions: a record whenever the loading, disc-read or turbo flag changes from one host
// frame to the next (the first frame of a session always records), with the load run clamped,
// kept in a window of the last 512.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/frame_count.h"
#include "frontend/load_transition.h"

namespace {

TEST(LoadTransitionTest, RecordsChangesOnly) {
    load_transition_session_reset();
    const uint64_t start = load_transition_total();
    struct Frame {
        uint32_t run;
        int loading, disc_read, fast;
        bool records;
    };
    const Frame frames[] = {
        {0, 0, 0, 0, true},        // the first frame of a session
        {0, 0, 0, 0, false},
        {0, 0, 1, 0, true},        // the drive starts reading
        {1, 1, 1, 0, true},        // the load is detected
        {2, 1, 1, 0, false},
        {4, 1, 1, 1, true},        // turbo engages
        {70000, 1, 1, 1, false},
        {0, 0, 0, 1, true},        // the load ends; turbo hangs over
        {0, 0, 0, 0, true},
    };
    uint64_t expected = start;
    for (size_t i = 0; i < sizeof frames / sizeof frames[0]; i++) {
        const Frame& f = frames[i];
        s_frame_count = 100 + i;
        load_transition_note(f.run, f.loading, f.disc_read, f.fast);
        if (f.records) {
            expected++;
            LoadTransitionRecord r{};
            ASSERT_EQ(load_transition_get(expected - 1, &r), 1);
            EXPECT_EQ(r.frame, 100 + i);
            EXPECT_EQ(r.load_run, f.run);
            EXPECT_EQ(r.loading, f.loading);
            EXPECT_EQ(r.disc_read, f.disc_read);
            EXPECT_EQ(r.fast, f.fast);
        }
        EXPECT_EQ(load_transition_total(), expected) << "frame " << i;
    }
    // A run above 65,535 is clamped in the record.
    load_transition_note(70000, 1, 0, 0);
    LoadTransitionRecord r{};
    ASSERT_EQ(load_transition_get(load_transition_total() - 1, &r), 1);
    EXPECT_EQ(r.load_run, 65535);
    EXPECT_EQ(load_transition_get(load_transition_total(), &r), 0);
    s_frame_count = 0;
}

TEST(LoadTransitionTest, KeepsTheLast512) {
    load_transition_session_reset();
    for (int i = 0; i < 1200; i++) load_transition_note(0, i & 1, 0, 0);
    const uint64_t total = load_transition_total();
    LoadTransitionRecord r{};
    EXPECT_EQ(load_transition_get(total - 512, &r), 1);
    EXPECT_EQ(load_transition_get(total - 513, &r), 0);
    EXPECT_EQ(load_transition_get(total - 1, nullptr), 1);
}

}  // namespace

// The drive as the host frame sees it: a data read counts as loading while it runs and for 30
// host frames after the last sector of its read burst; XA streaming never does. And the
// game-speed settings.
#include <gtest/gtest.h>

#include "base/frame_count.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"

namespace {

class CdromHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        cdrom_init("");
        saved_frames_ = s_frame_count;
        // The bursts live for the process: start well after the newest one an earlier test left.
        CdromReadBurst newest{};
        base_ = 1000;
        if (cdrom_get_bursts(&newest, 1) == 1 && newest.last_frame + 1000 > base_) base_ = newest.last_frame + 1000;
        s_frame_count = base_;
    }
    void TearDown() override {
        cdrom_init("");
        s_frame_count = saved_frames_;
        g_game_divisor = 1;
        g_instant_max_per_frame = 32;
        cdrom_accel_reset();
    }
    uint64_t saved_frames_ = 0;
    uint32_t base_ = 1000;
};

TEST_F(CdromHostTest, LoadingWhileReadingAndThirtyFramesAfter) {
    EXPECT_EQ(cdrom_load_in_progress(), 0) << "a fresh drive has read nothing";
    g_cd.reading = 1;
    EXPECT_EQ(cdrom_data_read_active(), 1);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    g_cd.reading = 0;
    cdrom_accel_note_sector(1);  // a data sector at the base frame
    EXPECT_EQ(cdrom_data_read_active(), 0);
    s_frame_count = base_ + 30;
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "30 frames after the last sector";
    s_frame_count = base_ + 31;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
}

// A new session starts the host frame count again at 0: a burst read late in the last session is
// over, is not joined by the new session's first sector and does not make it look like loading.
TEST_F(CdromHostTest, ABurstOfTheLastSessionIsOverWhenTheFrameCountStartsAgain) {
    s_frame_count = base_ + 5000;
    cdrom_accel_note_sector(1);
    const int bursts = cdrom_get_burst_total();
    s_frame_count = 10;
    EXPECT_EQ(cdrom_load_in_progress(), 0) << "the old burst ends after the current frame";
    cdrom_accel_note_sector(1);
    EXPECT_EQ(cdrom_get_burst_total(), bursts + 1) << "a new burst";
    CdromReadBurst newest{};
    ASSERT_EQ(cdrom_get_bursts(&newest, 1), 1);
    EXPECT_EQ(newest.first_frame, 10u);
    EXPECT_EQ(newest.sectors, 1u);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
}

TEST_F(CdromHostTest, XaStreamingIsNotALoad) {
    g_cd.reading = 1;
    g_cd.xa_stream_active = 1;
    cdrom_accel_note_sector(1);
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(cdrom_load_in_progress(), 0);
}

// The game's disc speed waits for the game proper: the drive runs at the divisor it has until the
// game-start notice, and a reset goes back to normal speed.
TEST_F(CdromHostTest, GameSpeedTakesOverWhenTheGameStarts) {
    auto divisor = [] {
        CdromDebugState d{};
        cdrom_debug_snapshot(&d);
        return d.speed_divisor;
    };
    cdrom_accel_reset();
    cdrom_set_game_speed(4);
    EXPECT_EQ(divisor(), 1) << "the BIOS and the boot run at normal speed";
    cdrom_notify_game_started();
    EXPECT_EQ(divisor(), 4);
    cdrom_accel_reset();
    EXPECT_EQ(divisor(), 1);
}

TEST_F(CdromHostTest, InstantBudgetIsClampedToOneTo4096) {
    const int32_t cases[][2] = {{12, 12}, {0, 1}, {-5, 1}, {4096, 4096}, {5000, 4096}};
    for (const auto& c : cases) {
        cdrom_set_instant_rate(c[0]);
        EXPECT_EQ(cdrom_get_instant_rate(), c[1]) << c[0];
    }
}

}  // namespace

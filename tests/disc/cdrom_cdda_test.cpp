// CD audio through the controller, on a cue sheet with a data track and two audio tracks: Play
// pushes one sector of 588 frames per sector period into the SPU's CD input, reports its position
// with INT1 every tenth sector when asked (absolute and track-relative time in turn, with the
// peak), ends with INT4 at the end of the track (auto-pause) or of the last audio track, and goes
// through the mute state and the volume matrix.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Track 1: data, LBA 0..29. Track 2: pregap at 30, audio from 32. Track 3: pregap at 182, audio
// from 184 to the end of the image at 284.
constexpr uint32_t kTrack2 = 32, kTrack3Pregap = 182, kTrack3 = 184, kSectors = 284;
constexpr uint64_t kSectorCycles = 451584;

int16_t left_sample(uint32_t lba, uint32_t frame) { return int16_t(lba * 64 + (frame % 7) - 3); }
int16_t right_sample(uint32_t lba, uint32_t frame) { return int16_t(-int32_t(lba) * 32 - int32_t(frame)); }

class CdromCddaTest : public CdromHarness {
protected:
    void SetUp() override {
        CdromHarness::SetUp();
        spu_init();
        Bytes bin = cd_raw_image(30);
        bin.resize(size_t(kSectors) * CD_RAW_SECTOR);
        for (uint32_t lba = 30; lba < kSectors; lba++)
            for (uint32_t f = 0; f < 588; f++) {
                uint8_t* p = bin.data() + size_t(lba) * CD_RAW_SECTOR + f * 4;
                const int16_t l = left_sample(lba, f), r = right_sample(lba, f);
                p[0] = uint8_t(l), p[1] = uint8_t(uint16_t(l) >> 8), p[2] = uint8_t(r), p[3] = uint8_t(uint16_t(r) >> 8);
            }
        dir_.write_file("disc.bin", bin);
        const std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 00 00:00:30\n    INDEX 01 00:00:32\n"
                                "  TRACK 03 AUDIO\n    INDEX 00 00:02:32\n    INDEX 01 00:02:34\n";
        mount("disc.cue", Bytes(cue.begin(), cue.end()));
    }
    // Plays until INT4 (acknowledging every report on the way); the reports' bytes by LBA.
    struct Played {
        std::vector<std::pair<int32_t, Bytes>> reports;
        int32_t end_lba = -1;
        Bytes end;
    };
    Played play_to_end(uint64_t limit) {
        Played p;
        const uint64_t stop = now() + limit;
        while (now() < stop) {
            Bytes bytes;
            const uint8_t code = next_interrupt(&bytes, stop - now());
            if (code == 0) break;
            ack();
            if (code == 1) p.reports.push_back({g_cd.cdda_lba - 1, bytes});
            if (code == 4) {
                p.end_lba = g_cd.cdda_lba;
                p.end = bytes;
                break;
            }
        }
        return p;
    }
};

TEST_F(CdromCddaTest, PlayPushesOneSectorPerPeriod) {
    const uint64_t start = now();
    ASSERT_EQ(exchange(0x03, {0x02}), 3);
    EXPECT_EQ(g_spu.cd_push_frames, 0u);
    run_until(start + kSectorCycles - 1);
    EXPECT_EQ(g_spu.cd_push_frames, 0u) << "the first sector comes one period after Play";
    for (uint64_t k = 1; k <= 10; k++) {
        run_until(start + k * kSectorCycles);
        EXPECT_EQ(g_spu.cd_push_frames, 588 * k) << "period " << k;
    }
    const auto got = spu_cd_input();
    ASSERT_EQ(got.size(), 2u * 588 * 10);
    for (uint32_t s = 0; s < 10; s++)
        for (uint32_t f = 0; f < 588; f++) {
            ASSERT_EQ(got[2 * (s * 588 + f)], left_sample(kTrack2 + s, f));
            ASSERT_EQ(got[2 * (s * 588 + f) + 1], right_sample(kTrack2 + s, f));
        }
    EXPECT_EQ(g_cd.cdda_sectors_played, 10u);
    EXPECT_EQ(g_cd.cdda_lba, int32_t(kTrack2 + 10));
}

TEST_F(CdromCddaTest, ReportsEveryTenthSectorAndEndsTheTrackWithAutoPause) {
    ASSERT_EQ(exchange(0x0E, {0x06}), 3);  // report and auto-pause
    ASSERT_EQ(exchange(0x03, {0x02}), 3);
    const Played p = play_to_end(200 * kSectorCycles);
    ASSERT_EQ(p.end_lba, int32_t(kTrack3Pregap)) << "the track ends where the next one's pregap begins";
    EXPECT_EQ(p.end, Bytes{0x02});
    EXPECT_EQ(g_cd.cdda_playing, 0);
    EXPECT_EQ(g_cd.stat_reg & 0x80, 0);
    // Sectors 32..181: absolute times 182..331, every tenth sector of a second reports.
    std::vector<int32_t> expected_lbas;
    for (int32_t lba = int32_t(kTrack2); lba < int32_t(kTrack3Pregap); lba++)
        if ((lba + 150) % 75 % 10 == 0) expected_lbas.push_back(lba);
    ASSERT_EQ(p.reports.size(), expected_lbas.size());
    for (size_t i = 0; i < p.reports.size(); i++) {
        const int32_t lba = p.reports[i].first;
        ASSERT_EQ(lba, expected_lbas[i]);
        const Bytes& r = p.reports[i].second;
        ASSERT_EQ(r.size(), 8u);
        const uint32_t a = uint32_t(lba) + 150, s = a % 75;
        int16_t peak = 0;
        for (uint32_t f = 0; f < 588; f++) peak = std::max<int16_t>(peak, int16_t(std::abs(left_sample(lba, f))));
        Bytes want = {0x82, 0x02, 0x01};
        if ((s / 10) % 2 == 0) {
            want.insert(want.end(), {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(s)});
        } else {
            const uint32_t d = uint32_t(lba) - kTrack2;
            want.insert(want.end(),
                        {cdrom_to_bcd(d / 4500), uint8_t(cdrom_to_bcd(d / 75 % 60) | 0x80), cdrom_to_bcd(d % 75)});
        }
        want.push_back(uint8_t(peak));
        want.push_back(uint8_t(uint16_t(peak) >> 8));
        EXPECT_EQ(r, want) << "LBA " << lba;
    }
}

TEST_F(CdromCddaTest, WithoutAutoPausePlaybackRunsIntoTheNextAudioTrack) {
    ASSERT_EQ(exchange(0x03, {0x02}), 3);
    const Played p = play_to_end(300 * kSectorCycles);
    EXPECT_TRUE(p.reports.empty()) << "no reports without the report bit";
    EXPECT_EQ(p.end_lba, int32_t(kSectors)) << "stops at the end of the image";
    EXPECT_EQ(g_cd.cdda_sectors_played, uint64_t(kSectors - kTrack2));
    EXPECT_EQ(g_cd.cdda_track, 0);
}

// Play from track 3's pregap: the drive plays the pregap sectors too. Mute zeroes the samples but
// the reports still carry the peak of what was on the disc.
TEST_F(CdromCddaTest, MutedPlaybackPushesSilenceButReportsThePeak) {
    ASSERT_EQ(exchange(0x0B), 3);  // Mute
    ASSERT_EQ(exchange(0x0E, {0x04}), 3);
    const uint32_t a = kTrack3Pregap + 150;
    ASSERT_EQ(exchange(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)}), 3);
    ASSERT_EQ(exchange(0x03), 3);
    EXPECT_EQ(g_cd.cdda_track, 3);
    Bytes bytes;
    uint8_t code = 0;
    while ((code = next_interrupt(&bytes, 20 * kSectorCycles)) != 0) {
        ack();
        if (code == 1) break;
    }
    ASSERT_EQ(code, 1);
    const int32_t lba = g_cd.cdda_lba - 1;
    EXPECT_EQ(bytes[2], lba >= int32_t(kTrack3) ? 1 : 0);
    int peak = 0;
    for (uint32_t f = 0; f < 588; f++) peak = std::max(peak, std::abs(int(left_sample(uint32_t(lba), f))));
    EXPECT_EQ(bytes[6] | bytes[7] << 8, peak);
    for (int16_t v : spu_cd_input()) ASSERT_EQ(v, 0);
    EXPECT_GT(g_spu.cd_push_frames, 0u);
}

TEST_F(CdromCddaTest, VolumeMatrixSwapsTheChannels) {
    bank(2);
    cdrom_write(CD_REG2, 0x00);  // left to left
    cdrom_write(CD_REG3, 0x80);  // left to right
    bank(3);
    cdrom_write(CD_REG2, 0x80);  // right to left
    cdrom_write(CD_REG1, 0x00);  // right to right
    cdrom_write(CD_REG3, 0x20);  // apply
    ASSERT_EQ(exchange(0x03, {0x02}), 3);
    run(kSectorCycles + 1000);
    const auto got = spu_cd_input();
    ASSERT_EQ(got.size(), 2u * 588);
    for (uint32_t f = 0; f < 588; f++) {
        ASSERT_EQ(got[2 * f], right_sample(kTrack2, f));
        ASSERT_EQ(got[2 * f + 1], left_sample(kTrack2, f));
    }
    bank(2);
    cdrom_write(CD_REG2, 0x80);
    cdrom_write(CD_REG3, 0x00);
    bank(3);
    cdrom_write(CD_REG2, 0x00);
    cdrom_write(CD_REG1, 0x80);
    cdrom_write(CD_REG3, 0x20);
}

}  // namespace

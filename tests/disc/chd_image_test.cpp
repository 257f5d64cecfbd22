// CHD disc images read through the disc image reader, against the cue/bin sources they were made
// from by chdman: every codec chdman offers, sync and ECC rebuilt for Mode 1, the one-hunk cache,
// cooked track layouts, unstored pregaps, and disc identity.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc/chd_cd_sector.h"
#include "disc/chd_image.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "tests/support/chd_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The CHD files come from the set chdman made once for the test run; the sources they were made
// from are written again here (cheaply), to compare against.
struct ChdmanFixtures {
    TempDir dir;
    ChdSourceDisc disc;
    std::map<std::string, fs::path> chd;  // by -c value, "" for the default set
    ChdSourceDisc mode1;
    fs::path mode1_chd;
    bool ok = true;

    ChdmanFixtures() {
        disc = write_mode2_audio_disc(dir.path(), "game");
        for (const char* codecs : kChdFixtureCodecs) {
            chd[codecs] = chd_fixture_set_file(chd_fixture_codec_file(codecs));
            ok = ok && !chd[codecs].empty();
        }
        mode1 = write_mode1_disc(dir.path(), "mode1");
        mode1_chd = chd_fixture_set_file("mode1.chd");
        ok = ok && !mode1_chd.empty();
    }
};

const ChdmanFixtures& fixtures() {
    static ChdmanFixtures f;
    return f;
}

const PS1::ChdStats& stats_of(const PS1::ISOReader& r) { return PS1::chd_get_stats(*r.GetCHD()->chd); }

class ChdCodecs : public ::testing::TestWithParam<const char*> {};

TEST_P(ChdCodecs, EveryLbaReadsAsTheBinAndTheTrackTableMatchesTheCue) {
    const ChdmanFixtures& f = fixtures();
    ASSERT_TRUE(f.ok) << "chdman createcd failed";
    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open(f.chd.at(GetParam()).string()));
    ASSERT_TRUE(cue.Open(f.disc.cue.string()));

    const uint32_t sectors = uint32_t(f.disc.image.size() / 2352);
    ASSERT_EQ(chd.GetSectorCount(), sectors);
    EXPECT_EQ(chd.GetVolumeID(), "CHD_TEST");
    uint8_t raw[2352], user[2048];
    for (uint32_t lba = 0; lba < sectors; ++lba) {
        const uint8_t* want = &f.disc.image[size_t(lba) * 2352];
        ASSERT_TRUE(chd.ReadRawSector(lba, raw)) << "lba " << lba;
        ASSERT_EQ(std::memcmp(raw, want, 2352), 0) << "lba " << lba;
        ASSERT_TRUE(chd.ReadSector(lba, user));
        ASSERT_EQ(std::memcmp(user, want + 24, 2048), 0) << "lba " << lba;
    }
    EXPECT_FALSE(chd.ReadRawSector(sectors, raw));

    ASSERT_EQ(chd.TrackCount(), 2u);
    ASSERT_EQ(chd.TrackCount(), cue.TrackCount());
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(chd.TrackStartLBA(n), cue.TrackStartLBA(n)) << "track " << n;
        EXPECT_EQ(chd.TrackPregapLBA(n), cue.TrackPregapLBA(n)) << "track " << n;
        EXPECT_EQ(chd.TrackIsAudio(n), cue.TrackIsAudio(n)) << "track " << n;
    }
    EXPECT_EQ(chd.TrackPregapLBA(2), f.disc.data_sectors);
    EXPECT_EQ(chd.TrackStartLBA(2), f.disc.data_sectors + 150);

    // The fixture's patterned and random sectors make a codec win some hunks and lose others.
    const std::string codecs = GetParam();
    const PS1::ChdStats& s = stats_of(chd);
    const uint64_t coded = s.codec_hunks[0] + s.codec_hunks[1] + s.codec_hunks[2] + s.codec_hunks[3];
    if (codecs == "none") {
        EXPECT_EQ(coded, 0u);
    } else if (codecs.empty()) {
        EXPECT_GT(coded, 0u);
    } else {
        EXPECT_GT(s.codec_hunks[0], 0u);
    }
    // FLAC shrinks even noise a little; the others store noise hunks as they are.
    if (codecs == "cdzl" || codecs == "cdlz" || codecs == "none") {
        EXPECT_GT(s.stored_hunks, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chdman, ChdCodecs, ::testing::ValuesIn(kChdFixtureCodecs),
                         [](const auto& info) { return std::string(*info.param ? info.param : "default"); });

TEST(ChdImage, Mode1SectorsStoredWithoutSyncAndEccReadBackWhole) {
    const ChdmanFixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(f.mode1_chd.string()));
    const uint32_t sectors = f.mode1.data_sectors;
    ASSERT_EQ(r.GetSectorCount(), sectors);
    uint8_t raw[2352], user[2048];
    const uint64_t before = stats_of(r).frames_ecc_rebuilt;  // the volume descriptor's hunk
    for (uint32_t lba = 0; lba < sectors; ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, raw));
        ASSERT_EQ(std::memcmp(raw, &f.mode1.image[size_t(lba) * 2352], 2352), 0) << "lba " << lba;
    }
    // chdman dropped sync and ECC from every sector, since our ECC verified; each came back.
    EXPECT_EQ(stats_of(r).frames_ecc_rebuilt - before, sectors);
    ASSERT_TRUE(r.ReadSector(16, user));
    EXPECT_EQ(std::memcmp(user, &f.mode1.image[16 * 2352 + 16], 2048), 0);
    EXPECT_EQ(r.GetVolumeID(), "CHD_TEST");
}

TEST(ChdImage, OneHunkIsDecodedOnceForItsConsecutiveSectors) {
    const ChdmanFixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(f.chd.at("").string()));
    const PS1::CHDState& s = *r.GetCHD();
    ASSERT_EQ(s.frames_per_hunk, 8u);
    const uint64_t at_open = stats_of(r).hunks_decoded;  // the volume descriptor's hunk
    uint8_t raw[2352];

    for (uint32_t lba = 0; lba < 8; ++lba) ASSERT_TRUE(r.ReadRawSector(lba, raw));
    EXPECT_EQ(stats_of(r).hunks_decoded, at_open + 1);
    EXPECT_EQ(s.cached_hunk, 0);
    ASSERT_TRUE(r.ReadRawSector(8, raw));
    EXPECT_EQ(stats_of(r).hunks_decoded, at_open + 2);
    ASSERT_TRUE(r.ReadRawSector(8, raw));
    ASSERT_TRUE(r.ReadSector(15, raw));
    EXPECT_EQ(stats_of(r).hunks_decoded, at_open + 2);
    ASSERT_TRUE(r.ReadRawSector(7, raw));
    EXPECT_EQ(stats_of(r).hunks_decoded, at_open + 3);

    // A whole sequential pass decodes each hunk once, but for hunk 0, still cached.
    const uint64_t before = stats_of(r).hunks_decoded;
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) ASSERT_TRUE(r.ReadRawSector(lba, raw));
    const uint64_t chd_frames = uint64_t(s.spans.back().chd_frame) + s.spans.back().frames;
    EXPECT_EQ(stats_of(r).hunks_decoded - before, (chd_frames + 7) / 8 - 1);
}

TEST(ChdImage, IdentifiesLikeItsCueSheetSource) {
    const ChdmanFixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    KrovanethV4::DiscIdentity from_cue = KrovanethV4::identify_disc(f.disc.cue, "ABCD-12345", 0, false, false, nullptr);
    for (const char* codecs : {"", "cdlz", "none"}) {
        KrovanethV4::DiscIdentity id =
            KrovanethV4::identify_disc(f.chd.at(codecs), "ABCD-12345", 0, false, true, nullptr);
        EXPECT_TRUE(id.readable && id.iso9660) << id.error;
        EXPECT_EQ(id.serial, "ABCD-12345");
        EXPECT_EQ(id.serial, from_cue.serial);
        EXPECT_TRUE(id.serial_match);
        EXPECT_EQ(id.volume_id, from_cue.volume_id);
        EXPECT_EQ(id.track_count, 2);
        EXPECT_EQ(id.leadout_lba, from_cue.leadout_lba);
        EXPECT_EQ(id.toc_fingerprint, from_cue.toc_fingerprint);
        EXPECT_TRUE(id.crc_computed);
        EXPECT_TRUE(id.error.empty()) << id.error;
    }
}

// Cooked tracks keep only their payload, from byte 0 of the frame.
struct CookedCase {
    ChdCookedLayout layout;
    uint32_t user_offset;  // where the 2,048 user bytes sit in the payload
    bool raw_rebuilt;      // a raw read rebuilds the whole sector
};

class ChdCookedTracks : public ::testing::TestWithParam<CookedCase> {};

TEST_P(ChdCookedTracks, UserDataAndRawSectorsComeFromThePayload) {
    const CookedCase c = GetParam();
    TempDir dir;
    const ChdSourceDisc source = write_cooked_disc(dir.path(), "t", c.layout);
    const fs::path chd = chd_fixture_set_file(chd_fixture_cooked_file(c.layout));
    ASSERT_FALSE(chd.empty()) << "chdman createcd failed";
    const std::vector<uint8_t>& bin = source.image;
    const uint32_t sectors = kChdCookedSectors;

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(chd.string()));
    ASSERT_EQ(r.GetSectorCount(), sectors);
    uint8_t user[2048], raw[2352];
    for (uint32_t lba = 0; lba < sectors; ++lba) {
        const uint8_t* payload = &bin[size_t(lba) * c.layout.payload];
        ASSERT_TRUE(r.ReadSector(lba, user));
        ASSERT_EQ(std::memcmp(user, payload + c.user_offset, 2048), 0) << c.layout.cue_type << " lba " << lba;
        ASSERT_EQ(r.ReadRawSector(lba, raw), c.raw_rebuilt);
        if (!c.raw_rebuilt) continue;
        uint8_t want[2352];
        if (c.layout.payload == 2048) {
            PS1::cd_sector_build_mode1(lba, payload, want);
        } else {
            PS1::cd_sector_write_header(lba, 2, want);
            std::memcpy(want + 16, payload, 2336);
        }
        ASSERT_EQ(std::memcmp(raw, want, 2352), 0) << c.layout.cue_type << " lba " << lba;
    }
}

INSTANTIATE_TEST_SUITE_P(Chdman, ChdCookedTracks,
                         ::testing::Values(CookedCase{kChdCookedLayouts[0], 0, true},
                                           CookedCase{kChdCookedLayouts[1], 8, true},
                                           CookedCase{kChdCookedLayouts[2], 0, false},
                                           CookedCase{kChdCookedLayouts[3], 0, false}),
                         [](const auto& info) {
                             std::string n = info.param.layout.cue_type;
                             for (char& ch : n) if (ch == '/') ch = '_';
                             return n;
                         });

}  // namespace

// XA-ADPCM through the controller: sectors encoded here from known tones are read with ReadS, and
// what reaches the SPU's CD input must match, frame for frame, a reference decoder written here
// from the format (sound groups, units, nibbles, the four prediction filters, linear stretch to
// 44,100 Hz). Also the filter, the formats that are not decoded, stream continuity and the CD
// volume matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_xa.h"
#include "tests/disc/cdrom_harness.h"
#include "tests/support/tone_analysis.h"

namespace {

constexpr int kK0[4] = {0, 60, 115, 98};
constexpr int kK1[4] = {0, 0, -52, -55};

int clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// One sound unit's decoding as the format defines it.
struct UnitHistory {
    int s1 = 0, s2 = 0;
};
int ref_sample(int nibble, int range, int filter, UnitHistory& h) {
    const int shift = range > 12 ? 0 : 12 - range;
    const int s = clamp16(nibble * (1 << shift) + ((kK0[filter] * h.s1 + kK1[filter] * h.s2 + 32) >> 6));
    h.s2 = h.s1;
    h.s1 = s;
    return s;
}

// Encodes 28 samples of target into one unit: the filter and range with the least error, each
// nibble rounded against the decoder's own prediction. Writes the parameter and the nibbles.
void encode_unit(const double* target, uint8_t* group, int unit, UnitHistory& h) {
    int best_filter = 0, best_range = 0;
    double best_error = 1e300;
    for (int f = 0; f < 4; f++)
        for (int range = 0; range <= 12; range++) {
            UnitHistory t = h;
            double error = 0;
            for (int n = 0; n < 28; n++) {
                const int shift = 12 - range;
                const int pred = (kK0[f] * t.s1 + kK1[f] * t.s2 + 32) >> 6;
                int nib = int(std::lround((target[n] - pred) / double(1 << shift)));
                nib = nib < -8 ? -8 : (nib > 7 ? 7 : nib);
                const int s = ref_sample(nib, range, f, t);
                error += (s - target[n]) * (s - target[n]);
            }
            if (error < best_error) best_error = error, best_filter = f, best_range = range;
        }
    group[4 + unit] = uint8_t(best_filter << 4 | best_range);
    for (int n = 0; n < 28; n++) {
        const int pred = (kK0[best_filter] * h.s1 + kK1[best_filter] * h.s2 + 32) >> 6;
        int nib = int(std::lround((target[n] - pred) / double(1 << (12 - best_range))));
        nib = nib < -8 ? -8 : (nib > 7 ? 7 : nib);
        ref_sample(nib, best_range, best_filter, h);
        uint8_t& byte = group[16 + unit / 2 + 4 * n];
        byte = (unit & 1) ? uint8_t((byte & 0x0F) | (nib & 0xF) << 4) : uint8_t((byte & 0xF0) | (nib & 0xF));
    }
}

struct XaFormat {
    bool stereo;
    int rate;  // 37,800 or 18,900
    uint8_t coding() const { return uint8_t((stereo ? 1 : 0) | (rate == 18900 ? 4 : 0)); }
    int source_frames() const { return stereo ? 2016 : 4032; }
};

// The data area of one XA sector holding tones of left_hz and right_hz (mono: left_hz only),
// continuing from sample `first`; the encoder's histories carry over between calls.
std::vector<uint8_t> encode_sector(const XaFormat& f, double left_hz, double right_hz, int first, UnitHistory* hl,
                                   UnitHistory* hr) {
    std::vector<uint8_t> data(2304 + 20, 0);
    auto tone = [&](double hz, int i, double amp) { return amp * std::sin(2 * M_PI * hz * (first + i) / f.rate); };
    for (int g = 0; g < 18; g++) {
        uint8_t* group = data.data() + g * 128;
        double samples[28];
        for (int u = 0; u < 8; u++) {
            for (int n = 0; n < 28; n++) {
                const int index = f.stereo ? g * 112 + (u / 2) * 28 + n : g * 224 + u * 28 + n;
                samples[n] = f.stereo && (u & 1) ? tone(right_hz, index, 9000) : tone(left_hz, index, 12000);
            }
            encode_unit(samples, group, u, f.stereo && (u & 1) ? *hr : *hl);
        }
        for (int u = 0; u < 4; u++) group[u] = group[4 + u], group[12 + u] = group[8 + u];
    }
    return data;
}

// The reference decoder: a sector's data area to 44,100 Hz frames, with histories carried in.
std::vector<int16_t> reference_decode(const std::vector<uint8_t>& data, const XaFormat& f, UnitHistory* hl,
                                      UnitHistory* hr) {
    std::vector<int> left, right;
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = data.data() + g * 128;
        std::vector<int> unit_samples[8];
        for (int u = 0; u < 8; u++) {
            const int param = group[4 + u];
            for (int n = 0; n < 28; n++) {
                const uint8_t byte = group[16 + u / 2 + 4 * n];
                int nib = (u & 1) ? byte >> 4 : byte & 0xF;
                if (nib >= 8) nib -= 16;
                UnitHistory& h = f.stereo && (u & 1) ? *hr : *hl;
                unit_samples[u].push_back(ref_sample(nib, param & 0xF, (param >> 4) & 3, h));
            }
        }
        for (int u = 0; u < 8; u++) {
            if (!f.stereo) {
                left.insert(left.end(), unit_samples[u].begin(), unit_samples[u].end());
            } else if (u % 2 == 0) {
                left.insert(left.end(), unit_samples[u].begin(), unit_samples[u].end());
                right.insert(right.end(), unit_samples[u + 1].begin(), unit_samples[u + 1].end());
            }
        }
    }
    if (!f.stereo) {
        right = left;
        *hr = *hl;
    }
    // Stretch: position i + p / 44,100 of the source for every output frame.
    std::vector<int16_t> out;
    const int n = int(left.size());
    int i = 0, p = 0;
    while (int(out.size()) / 2 < 9408 && i < n) {
        const int j = i + 1 < n ? i + 1 : i;
        out.push_back(int16_t(left[i] + int64_t(left[j] - left[i]) * p / 44100));
        out.push_back(int16_t(right[i] + int64_t(right[j] - right[i]) * p / 44100));
        p += f.rate;
        if (p >= 44100) p -= 44100, i++;
    }
    return out;
}

constexpr uint8_t kFile = 1, kChannel = 3;
constexpr uint8_t kSubmodeXa = 0x64;  // audio, form 2, real-time

class CdromXaTest : public CdromHarness {
protected:
    void SetUp() override {
        CdromHarness::SetUp();
        spu_init();
    }
    // An image of `sectors` raw sectors; sector lba holds the given XA data with the subheader.
    void put_xa(std::vector<uint8_t>& image, uint32_t lba, const std::vector<uint8_t>& data, uint8_t channel,
                uint8_t coding) {
        cd_raw_set_subheader(image, lba, kFile, channel, kSubmodeXa, coding);
        std::copy(data.begin(), data.begin() + 2324, image.begin() + lba * 2352 + 24);
    }
    // Mode, filter and a ReadS from lba, then the time of `sectors` sectors at single speed.
    void read_sectors(uint8_t mode, uint8_t channel, uint32_t lba, int sectors) {
        ASSERT_EQ(exchange(0x0E, {mode}), 3);
        ASSERT_EQ(exchange(0x0D, {kFile, channel}), 3);
        const uint32_t a = lba + 150;
        ASSERT_EQ(exchange(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)}), 3);
        ASSERT_EQ(exchange(0x1B), 3);
        run(903168 + 451584 * uint64_t(sectors - 1) + 1000);
        while (flag() != 0) {
            ack();
            run(1000);
        }
    }
};

TEST_F(CdromXaTest, EachFormatPushesItsFramesBitExact) {
    struct Case {
        XaFormat format;
        size_t frames;
    };
    const Case cases[] = {
        {{true, 37800}, 2352}, {{false, 18900}, 9408}, {{true, 18900}, 4704}, {{false, 37800}, 4704}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format.stereo ? "stereo " : "mono ") + std::to_string(c.format.rate));
        SetUp();
        std::vector<uint8_t> image = cd_raw_image(24);
        UnitHistory el, er, rl, rr;
        std::vector<int16_t> expected;
        for (uint32_t k = 0; k < 2; k++) {
            const auto data = encode_sector(c.format, 1000, 1500, int(k) * c.format.source_frames(), &el, &er);
            put_xa(image, 16 + k, data, kChannel, c.format.coding());
            const auto frames = reference_decode(data, c.format, &rl, &rr);
            ASSERT_EQ(frames.size(), 2 * c.frames);
            expected.insert(expected.end(), frames.begin(), frames.end());
        }
        mount("xa.bin", image);
        const uint64_t fires = cdrom_get_dataready_fires();
        read_sectors(0x48, kChannel, 16, 2);
        EXPECT_EQ(g_spu.cd_push_frames, 2 * c.frames);
        const auto got = spu_cd_input();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
        EXPECT_EQ(cdrom_xa_stream_active(), 1);
        EXPECT_EQ(g_cd.xa_stream_channel, kChannel);
        EXPECT_EQ(g_cd.xa_stream_coding, c.format.coding());
        EXPECT_EQ(cdrom_get_dataready_fires(), fires) << "XA sectors never reach the guest";
        // The tone survives: 1 kHz on the left (and 1.5 kHz on the right in stereo).
        const auto left = tone_channel(got.data(), got.size() / 2, 2, 0);
        EXPECT_NEAR(tone_frequency(left, 44100), 1000, 5);
        const auto right = tone_channel(got.data(), got.size() / 2, 2, 1);
        EXPECT_NEAR(tone_frequency(right, 44100), c.format.stereo ? 1500 : 1000, 5);
    }
}

// A loud tone at the highest frequency the format holds: filter 0, range 0, nibbles alternating 7
// and -8, so neighbouring samples are 28,672 and -32,768 apart (61,440). The stretch between them
// must not overflow: the second frame at 37,800 Hz lies 37,800 / 44,100 of the way from the first
// sample to the second, 28,672 - 52,662 = -23,990.
TEST_F(CdromXaTest, LoudHighFrequencySectorStretchesWithoutOverflow) {
    const XaFormat f{true, 37800};
    std::vector<uint8_t> data(2304 + 20, 0);
    for (int g = 0; g < 18; g++) {
        uint8_t* group = data.data() + g * 128;
        for (int n = 0; n < 28; n++) group[16 + 4 * n] = group[17 + 4 * n] = group[18 + 4 * n] = group[19 + 4 * n] =
            (n & 1) ? 0x88 : 0x77;
    }
    std::vector<uint8_t> image = cd_raw_image(24);
    put_xa(image, 16, data, kChannel, f.coding());
    mount("xa.bin", image);
    read_sectors(0x48, kChannel, 16, 1);
    UnitHistory rl, rr;
    const auto expected = reference_decode(data, f, &rl, &rr);
    const auto got = spu_cd_input();
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(expected[0], 28672);
    EXPECT_EQ(expected[2], -23990);
    EXPECT_EQ(got[2], -23990);
    EXPECT_EQ(got[3], -23990);
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
}

TEST_F(CdromXaTest, FilteredOutChannelIsNeitherDecodedNorDelivered) {
    std::vector<uint8_t> image = cd_raw_image(24);
    const XaFormat f{true, 37800};
    UnitHistory hl, hr;
    put_xa(image, 16, encode_sector(f, 1000, 1000, 0, &hl, &hr), kChannel + 1, f.coding());
    mount("xa.bin", image);
    const uint64_t fires = cdrom_get_dataready_fires();
    read_sectors(0x48, kChannel, 16, 1);
    EXPECT_EQ(g_spu.cd_push_frames, 0u);
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
    EXPECT_EQ(cdrom_get_dataready_fires(), fires);
}

// With the filter bit clear every channel decodes; a change of channel starts a new stream with
// fresh histories, so a sector decodes the same whichever sector came before it.
TEST_F(CdromXaTest, InterleavedChannelsResetTheHistories) {
    std::vector<uint8_t> image = cd_raw_image(24);
    const XaFormat f{false, 37800};
    UnitHistory a_l, a_r, b_l, b_r;
    const auto a = encode_sector(f, 800, 0, 0, &a_l, &a_r);
    const auto b = encode_sector(f, 1200, 0, 0, &b_l, &b_r);
    put_xa(image, 16, a, 1, f.coding());
    put_xa(image, 17, b, 2, f.coding());
    mount("xa.bin", image);
    read_sectors(0x40, 1, 16, 2);
    UnitHistory l1, r1, l2, r2;
    auto expected = reference_decode(a, f, &l1, &r1);
    const auto second = reference_decode(b, f, &l2, &r2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(spu_cd_input(), expected);
    EXPECT_EQ(g_cd.xa_stream_channel, 2);
}

TEST_F(CdromXaTest, UndecodedFormatsAreKeptOutOnlyWithTheFilter) {
    struct Case {
        uint8_t coding;
        uint8_t mode;
        uint64_t delivered;
    };
    const Case cases[] = {{0x08, 0x48, 0}, {0x10, 0x48, 0}, {0x08, 0x40, 1}, {0x30, 0x40, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << int(c.coding) << " mode " << int(c.mode));
        SetUp();
        std::vector<uint8_t> image = cd_raw_image(24);
        cd_raw_set_subheader(image, 16, kFile, kChannel, kSubmodeXa, c.coding);
        mount("xa.bin", image);
        const uint64_t fires = cdrom_get_dataready_fires();
        read_sectors(c.mode, kChannel, 16, 1);
        EXPECT_EQ(g_spu.cd_push_frames, 0u);
        EXPECT_EQ(cdrom_get_dataready_fires() - fires, c.delivered);
    }
}

TEST_F(CdromXaTest, VolumeMatrixAppliesOnlyWithTheApplyBit) {
    struct Case {
        uint8_t ll, lr, rl, rr;
        bool apply;
        int (*left)(int l, int r);
        int (*right)(int l, int r);
    };
    const Case cases[] = {
        {0x40, 0, 0, 0x40, true, [](int l, int) { return l >> 1; }, [](int, int r) { return r >> 1; }},
        {0, 0x80, 0x80, 0, true, [](int, int r) { return r; }, [](int l, int) { return l; }},
        {0x40, 0, 0, 0x40, false, [](int l, int) { return l; }, [](int, int r) { return r; }},
        {0xFF, 0xFF, 0xFF, 0xFF, true,
         [](int l, int r) { return clamp16((l * 255 >> 7) + (r * 255 >> 7)); },
         [](int l, int r) { return clamp16((l * 255 >> 7) + (r * 255 >> 7)); }},
    };
    const XaFormat f{true, 37800};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ll) << "," << int(c.lr) << "," << int(c.rl) << "," << int(c.rr)
                                        << (c.apply ? " applied" : " not applied"));
        SetUp();
        std::vector<uint8_t> image = cd_raw_image(24);
        UnitHistory el, er, rl, rr;
        const auto data = encode_sector(f, 1000, 1500, 0, &el, &er);
        put_xa(image, 16, data, kChannel, f.coding());
        mount("xa.bin", image);
        bank(2);
        cdrom_write(CD_REG2, c.ll);
        cdrom_write(CD_REG3, c.lr);
        bank(3);
        cdrom_write(CD_REG2, c.rl);
        cdrom_write(CD_REG1, c.rr);
        cdrom_write(CD_REG3, c.apply ? 0x20 : 0x00);
        read_sectors(0x48, kChannel, 16, 1);
        const auto plain = reference_decode(data, f, &rl, &rr);
        const auto got = spu_cd_input();
        ASSERT_EQ(got.size(), plain.size());
        for (size_t i = 0; i < got.size(); i += 2) {
            ASSERT_EQ(got[i], c.left(plain[i], plain[i + 1])) << "frame " << i / 2;
            ASSERT_EQ(got[i + 1], c.right(plain[i], plain[i + 1])) << "frame " << i / 2;
        }
        // Reset the latches for the next case: the drive keeps them across cdrom_init.
        bank(2);
        cdrom_write(CD_REG2, 0x80);
        cdrom_write(CD_REG3, 0);
        bank(3);
        cdrom_write(CD_REG2, 0);
        cdrom_write(CD_REG1, 0x80);
        cdrom_write(CD_REG3, 0x20);
    }
}

}  // namespace

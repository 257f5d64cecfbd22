// A guest sound driver uploads ADPCM blocks by the transfer FIFO and by DMA channel 4, sets up
// voice 0 and keys it on; spu_render's output must match a reference model of the voice path
// written here (ADPCM decoding with its filters, Gaussian interpolation, ADSR envelope, voice and
// main volume) sample for sample.
// The second half of the blocks travels through the DMA controller's channel 4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "tests/core/interp_fixture.h"

namespace {

// What the guest program expects and sets (see tests/guest/spu_voice_upload.s).
constexpr uint32_t kSource = 0x80120000;
constexpr uint32_t kBlocks = 8;
constexpr uint32_t kSpuDest = 0x1000;
constexpr int32_t kVolL = 0x3000, kVolR = 0x2000, kMain = 0x3FFF;
constexpr uint16_t kAdsrLo = 0xA058, kAdsrHi = 0xCC10;
constexpr uint32_t kLoopBlock = 1;       // the loop register names block 1 ...
constexpr uint32_t kLoopStartBlock = 3;  // ... until block 3's loop-start flag takes over

/* A small ADPCM encoder: for each block the filter is given and the shift that decodes closest
 * to the wanted samples is picked. */

const int kCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

int clamp16(int x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }

std::vector<uint8_t> encode_block(const int16_t* want, int filter, uint8_t flags, int* h1, int* h2) {
    std::vector<uint8_t> best;
    int64_t best_err = -1;
    int best_h1 = 0, best_h2 = 0;
    for (int shift = 0; shift <= 12; shift++) {
        std::vector<uint8_t> b(16, 0);
        b[0] = uint8_t(filter << 4 | shift);
        b[1] = flags;
        int p1 = *h1, p2 = *h2;
        int64_t err = 0;
        for (int i = 0; i < 28; i++) {
            const int pred = (p1 * kCoef[filter][0] + p2 * kCoef[filter][1] + 32) >> 6;
            int n = int(std::lround(double(want[i] - pred) * (1 << shift) / 4096.0));
            n = n < -8 ? -8 : (n > 7 ? 7 : n);
            b[2 + i / 2] |= uint8_t((n & 15) << ((i & 1) * 4));
            const int s = clamp16(((n * 4096) >> shift) + pred);
            err += int64_t(s - want[i]) * (s - want[i]);
            p2 = p1;
            p1 = s;
        }
        if (best_err < 0 || err < best_err) best = b, best_err = err, best_h1 = p1, best_h2 = p2;
    }
    *h1 = best_h1;
    *h2 = best_h2;
    return best;
}

std::vector<uint8_t> encode_sine_blocks() {
    std::vector<int16_t> wave(kBlocks * 28);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = int16_t(20000 * std::sin(2 * M_PI * double(i) / 37.0));
    std::vector<uint8_t> out;
    int h1 = 0, h2 = 0;
    for (uint32_t b = 0; b < kBlocks; b++) {
        uint8_t flags = 0;
        if (b == kLoopStartBlock) flags = 0x04;
        if (b == kBlocks - 1) flags = 0x03;  // end, repeat
        const auto block = encode_block(&wave[28 * b], int(b % 5), flags, &h1, &h2);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

/* The reference model: one voice at pitch 0x1000 (one sample per frame, interpolation phase 0). */

struct ReferenceVoice {
    const std::vector<uint8_t>& blocks;
    uint32_t block = 0;
    uint32_t repeat_block = kLoopBlock;
    bool first = true;
    bool released = false;
    int h1 = 0, h2 = 0;
    std::vector<int> decoded;  // the current block
    std::vector<int> history = std::vector<int>(3, 0);  // the three samples before the current one
    int index = 28;
    int env = 0;
    uint32_t counter = 0;
    int phase = 0;  // 0 attack, 1 decay, 2 sustain, 3 release

    explicit ReferenceVoice(const std::vector<uint8_t>& b) : blocks(b) {}

    void next_block() {
        if (!first) block = (blocks[16 * block + 1] & 1) ? repeat_block : block + 1;
        first = false;
        const uint8_t* b = &blocks[16 * block];
        const int shift = b[0] & 15, f = b[0] >> 4;
        decoded.clear();
        for (int i = 0; i < 28; i++) {
            int n = (b[2 + i / 2] >> ((i & 1) * 4)) & 15;
            n = n >= 8 ? n - 16 : n;
            const int s = clamp16(((n * 4096) >> shift) + ((h1 * kCoef[f][0] + h2 * kCoef[f][1] + 32) >> 6));
            decoded.push_back(s);
            h2 = h1;
            h1 = s;
        }
        if (b[1] & 4) repeat_block = block;
        index = 0;
    }

    // The envelope rule, written out for the three kinds of phase this voice uses.
    void tick(int rate, bool decreasing, bool exponential) {
        int step = decreasing ? -8 + (rate & 3) : 7 - (rate & 3);
        int inc = 0x8000;
        if (rate < 44) step <<= (47 - rate) / 4;
        if (rate >= 48) inc = 0x8000 >> ((rate - 44) / 4);
        if (exponential && decreasing) step = int(std::floor(double(step) * env / 32768.0));
        if (exponential && !decreasing && env >= 0x6000) {
            if (rate < 40) step >>= 2;
            else if (rate < 44) step >>= 1, inc = 0x4000;
            else inc >>= 2;
        }
        if (inc == 0) inc = 1;
        counter += uint32_t(inc);
        if (counter >= 0x8000) {
            counter = 0;
            env = std::min(0x7FFF, std::max(0, env + step));
            if (phase == 1 && env < ((kAdsrLo & 15) + 1) * 0x800) phase = 2;
        }
    }

    void envelope() {
        if (phase == 0 && env == 0x7FFF) phase = 1;
        switch (phase) {
        case 0: tick((kAdsrLo >> 8) & 0x7F, false, true); break;
        case 1: tick(((kAdsrLo >> 4) & 15) * 4, true, true); break;
        case 2: tick((kAdsrHi >> 6) & 0x7F, true, true); break;
        default: tick((kAdsrHi & 31) * 4, true, false); break;
        }
    }

    int frame() {
        if (index == 28) {
            if (!decoded.empty()) history = {decoded[25], decoded[26], decoded[27]};
            next_block();
        }
        auto x = [&](int k) { return k >= 0 ? decoded[k] : history[3 + k]; };
        const int n = index;
        const int s = (g_spu_gauss[0xFF] * x(n - 3) + g_spu_gauss[0x1FF] * x(n - 2) + g_spu_gauss[0x100] * x(n - 1) +
                       g_spu_gauss[0] * x(n)) >> 15;
        const int out = clamp16((s * env) >> 15);
        envelope();
        index++;
        return out;
    }

    void key_off() {
        phase = 3;
        counter = 0;
    }
};

// The interpreter tests' machine (zero BIOS, scripted clock devices, RAM code interpreted) with a
// fresh SPU and DMA controller.
class SpuGuestTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        spu_init();
        dma_init();
        g_i_stat = g_i_mask = 0;
    }
};

TEST_F(SpuGuestTest, UploadedVoiceRendersLikeTheReferenceModel) {
    const std::vector<uint8_t> blocks = encode_sine_blocks();
    for (size_t i = 0; i < blocks.size(); i++) psx_write_byte(kSource + uint32_t(i), blocks[i]);
    const GuestRun run = run_program("spu_voice_upload");
    ASSERT_EQ(run.stop, GuestStop::Marker) << guest_stop_name(run.stop) << " at pc " << std::hex << run.pc;
    EXPECT_EQ(run.result, GUEST_SELFTEST_PASS) << std::hex << run.result;

    // Both halves arrived: the first through the FIFO, the second through channel 4.
    DmaTraceEntry starts[4];
    uint64_t total = 0;
    const uint32_t n = dma_debug_get_trace(starts, 4, &total);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(starts[n - 1].kind, DMA_TRACE_START);
    EXPECT_EQ(starts[n - 1].channel, int8_t(DMA_CH_SPU));
    EXPECT_EQ(starts[n - 1].words, uint32_t(blocks.size() / 2 / 4));
    EXPECT_EQ(0, memcmp(spu_get_ram() + kSpuDest, blocks.data(), blocks.size()));
    EXPECT_EQ(g_spu.voices[0].active, 1u);

    // Render in pump-sized chunks with a key off in between; compare every frame.
    ReferenceVoice ref(blocks);
    const int32_t chunks[] = {735, 735, 30, 2048, 1};
    const int32_t key_off_after = 3;  // chunks
    int frame = 0;
    for (size_t c = 0; c < std::size(chunks); c++) {
        if (int(c) == key_off_after) {
            EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_SUSTAIN) << "attack and decay are over";
            spu_write(0x1F801D8C, 1);
            ref.key_off();
        }
        std::vector<int16_t> out(2 * size_t(chunks[c]));
        spu_render(out.data(), chunks[c]);
        for (int32_t i = 0; i < chunks[c]; i++, frame++) {
            const int o = ref.frame();
            const int l = ((kVolL * 2) * o) >> 15, r = ((kVolR * 2) * o) >> 15;
            ASSERT_EQ(out[2 * i], int16_t((clamp16(l) * (kMain * 2)) >> 15)) << "frame " << frame;
            ASSERT_EQ(out[2 * i + 1], int16_t((clamp16(r) * (kMain * 2)) >> 15)) << "frame " << frame;
        }
    }
    // The run covered the attack, decay, sustain and release, the loop-start flag and loops.
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_RELEASE);
    EXPECT_EQ(g_spu.voices[0].repeat_addr, kSpuDest + 16 * kLoopStartBlock);
    EXPECT_GT(g_spu.peak, 8000u);
}

}  // namespace

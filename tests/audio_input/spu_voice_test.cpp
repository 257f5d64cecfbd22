// SPU voices: the interpolation table, the envelope tick rule, ADSR phases, volume sweeps, ADPCM
// decoding, block sequencing with loop points and ENDX, pitch, noise and key on/off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"

namespace {

// One tick of the envelope rule shared by the ADSR phases and the volume sweeps, on level and
// counter; true when the counter overflowed and the step was applied. hold says that the rate is
// 127 (or a release shift of 31): its increment is 0 and is not raised to 1, so nothing moves.
// The rule written out as one function, the reference the worked-out rule is held to.
bool spu_env_tick(uint32_t rate, bool decreasing, bool exponential, bool hold, int32_t* level,
                         uint32_t* counter) {
    if (hold) return false;
    const int32_t r = int32_t(rate & 0x7F);
    int32_t step = decreasing ? (r & 3) - 8 : 7 - (r & 3);
    uint32_t increment = 0x8000;
    if (r < 44)
        step *= 1 << ((47 - r) >> 2);
    else if (r >= 48)
        increment = 0x8000u >> ((r - 44) >> 2);
    if (exponential && decreasing) {
        step = (step * *level) >> 15;
    } else if (exponential && *level >= 0x6000) {
        if (r < 40) {
            step >>= 2;
        } else if (r < 44) {
            step >>= 1;
            increment = 0x4000;
        } else {
            increment >>= 2;
        }
    }
    if (increment == 0) increment = 1;
    *counter += increment;
    if ((*counter & 0x8000) == 0) return false;
    *counter = 0;
    const int32_t next = *level + step;
    *level = next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
    return true;
}


constexpr uint32_t kReg = SPU_REG_BASE;

void reg_write(uint32_t index, uint16_t value) { spu_write(kReg + 2 * index, value); }
uint16_t reg_read(uint32_t index) { return uint16_t(spu_read(kReg + 2 * index)); }
void voice_write(uint32_t v, uint32_t field, uint16_t value) { reg_write(v * SPU_VOICE_REGS + field, value); }

// A 16-byte ADPCM block: header, flags, 28 nibbles low first.
std::vector<uint8_t> block(uint8_t header, uint8_t flags, const std::vector<int>& nibbles) {
    std::vector<uint8_t> b(16, 0);
    b[0] = header;
    b[1] = flags;
    for (size_t i = 0; i < nibbles.size() && i < 28; i++) b[2 + i / 2] |= uint8_t((nibbles[i] & 15) << ((i & 1) * 4));
    return b;
}

void put(uint32_t address, const std::vector<uint8_t>& bytes) { memcpy(spu_get_ram() + address, bytes.data(), bytes.size()); }

class SpuVoiceTest : public ::testing::Test {
protected:
    void SetUp() override { spu_init(); }
};

/* The interpolation table. */

TEST(SpuGaussTable, MeetsThePublishedTablesChecks) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(g_spu_gauss[i], -1) << i;
    EXPECT_EQ(g_spu_gauss[511], 22963);
    int64_t sum = 0;
    for (int i = 0; i < 512; i++) sum += g_spu_gauss[i];
    EXPECT_EQ(sum, 4177922);
    for (int i = 0; i < 256; i++) {
        const int q = g_spu_gauss[i] + g_spu_gauss[255 - i] + g_spu_gauss[256 + i] + g_spu_gauss[511 - i];
        EXPECT_GE(q, 32639) << i;
        EXPECT_LE(q, 32641) << i;
    }
}

/* The envelope tick rule, one case per row. */

struct TickCase {
    const char* name;
    uint32_t rate;
    bool decreasing;
    bool exponential;
    bool hold;  // rate 127 or release shift 31
    int32_t level;
    uint32_t counter;
    int32_t level_after;
    uint32_t counter_after;
    bool applied;
};

const TickCase kTickCases[] = {
    // rate < 44: the step is shifted up, the increment is 0x8000 (every tick applies).
    {"fastest increase", 0, false, false, false, 0, 0, 7 << 11, 0, true},
    {"rate 3 increase", 3, false, false, false, 100, 0, 100 + (4 << 11), 0, true},
    {"rate 40 increase", 40, false, false, false, 0, 0, 7 << 1, 0, true},
    {"rate 43 decrease", 43, true, false, false, 1000, 0, 1000 - (5 << 1), 0, true},
    // 44..47: neither shifted.
    {"rate 44 increase", 44, false, false, false, 10, 0, 17, 0, true},
    {"rate 47 decrease", 47, true, false, false, 10, 0, 5, 0, true},
    // rate >= 48: the increment shrinks; the counter collects it until bit 15.
    {"rate 48 increase counts", 48, false, false, false, 10, 0, 10, 0x4000, false},
    {"rate 48 increase applies", 48, false, false, false, 10, 0x4000, 17, 0, true},
    {"rate 107 increment 1", 107, false, false, false, 10, 0x7FFE, 10, 0x7FFF, false},
    {"rate 108 raised to 1", 108, false, false, false, 10, 0x7FFF, 17, 0, true},
    {"rate 127 never moves", 127, false, false, true, 10, 0x7FFF, 10, 0x7FFF, false},
    // Clamping.
    {"increase clamps at 0x7FFF", 0, false, false, false, 0x7F00, 0, 0x7FFF, 0, true},
    {"decrease clamps at 0", 0, true, false, false, 100, 0, 0, 0, true},
    // Exponential decrease scales the step by the level.
    {"exp decrease", 8, true, true, false, 0x4000, 0, 0x4000 + ((-8 << 9) * 0x4000 >> 15), 0, true},
    {"exp decrease near zero", 44, true, true, false, 1, 0, 0, 0, true},
    // Exponential increase above 0x6000.
    {"exp increase below 0x6000", 20, false, true, false, 0x5FFF, 0, 0x5FFF + (7 << 6), 0, true},
    {"exp increase rate < 40", 20, false, true, false, 0x6000, 0, 0x6000 + ((7 << 6) >> 2), 0, true},
    {"exp increase rate 40..43", 41, false, true, false, 0x6000, 0, 0x6000, 0x4000, false},
    {"exp increase rate 40..43 applies", 41, false, true, false, 0x6000, 0x4000, 0x6000 + ((6 << 1) >> 1), 0, true},
    {"exp increase rate >= 44", 52, false, true, false, 0x6000, 0, 0x6000, 0x2000 >> 2, false},
    {"exp increase rate 124 raised to 1", 124, false, true, false, 0x6000, 0x7FFF, 0x6000 + 7, 0, true},
    // Release shift 31 (rate 124) keeps a zero increment.
    {"release shift 31 holds", 124, true, false, true, 0x1234, 0x7FFF, 0x1234, 0x7FFF, false},
};

TEST(SpuEnvelopeTick, FollowsTheRule) {
    for (const TickCase& c : kTickCases) {
        SCOPED_TRACE(c.name);
        int32_t level = c.level;
        uint32_t counter = c.counter;
        const SpuEnvRule rule = spu_env_rule(c.rate, c.decreasing, c.exponential, c.hold);
        EXPECT_EQ(spu_env_rule_tick(rule, &level, &counter), c.applied);
        EXPECT_EQ(level, c.level_after);
        EXPECT_EQ(counter, c.counter_after);
    }
}

// The rule worked out once per block must tick exactly as the rule itself, whatever the rate, the
// modes, the level (both sides of 0x6000, the ends) and the counter (just below an overflow too).
TEST(SpuEnvelopeTick, PrecomputedRuleTicksAsTheRule) {
    const int32_t levels[] = {0, 1, 0x100, 0x2345, 0x5FFF, 0x6000, 0x6001, 0x7000, 0x7FFE, 0x7FFF};
    const uint32_t counters[] = {0, 1, 0x3FFF, 0x4000, 0x7FFE, 0x7FFF, 0x12345};
    for (uint32_t rate = 0; rate < 128; rate++)
        for (uint32_t modes = 0; modes < 8; modes++) {
            const bool decreasing = modes & 1, exponential = modes & 2, hold = modes & 4;
            const SpuEnvRule rule = spu_env_rule(rate, decreasing, exponential, hold);
            for (const int32_t level : levels)
                for (const uint32_t counter : counters) {
                    int32_t want_level = level, got_level = level;
                    uint32_t want_counter = counter, got_counter = counter;
                    const bool want = spu_env_tick(rate, decreasing, exponential, hold, &want_level, &want_counter);
                    const bool got = spu_env_rule_tick(rule, &got_level, &got_counter);
                    ASSERT_EQ(got, want) << "rate " << rate << " modes " << modes << " level " << level << " counter " << counter;
                    ASSERT_EQ(got_level, want_level) << "rate " << rate << " modes " << modes << " level " << level;
                    ASSERT_EQ(got_counter, want_counter) << "rate " << rate << " modes " << modes << " counter " << counter;
                }
        }
}

/* ADSR through the voice step. */

TEST_F(SpuVoiceTest, AttackRate127NeverMovesAndReleaseShift31Holds) {
    voice_write(0, SPU_V_ADSR_LO, 0x7F00);  // attack rate 127
    reg_write(SPU_R_KON_LO, 1);
    for (int i = 0; i < 5000; i++) spu_voice_step(0);
    EXPECT_EQ(g_spu.voices[0].env, 0);
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_ATTACK);

    // Release shift 31 from a non-zero level: it stays and the voice never ends.
    voice_write(1, SPU_V_ADSR_LO, 0x0000 | 0x000F);  // attack rate 0, sustain level 15
    voice_write(1, SPU_V_ADSR_HI, 0x001F | 0x7F << 6);  // release shift 31, sustain rate 127
    reg_write(SPU_R_KON_LO, 2);
    for (int i = 0; i < 8; i++) spu_voice_step(1);
    const uint16_t level = g_spu.voices[1].env;
    ASSERT_GT(level, 0);
    reg_write(SPU_R_KOFF_LO, 2);
    for (int i = 0; i < 5000; i++) spu_voice_step(1);
    EXPECT_EQ(g_spu.voices[1].env_phase, SPU_ENV_RELEASE);
    EXPECT_EQ(g_spu.voices[1].env, level);
    EXPECT_EQ(g_spu.voices[1].active, 1u);
}

TEST_F(SpuVoiceTest, AttackDecaySustainReleaseEndsTheVoice) {
    // Fastest linear attack, decay shift 0 to sustain level 3 (below 0x2000), sustain rate 127
    // (held), linear release shift 0.
    voice_write(0, SPU_V_ADSR_LO, 0x0003);
    voice_write(0, SPU_V_ADSR_HI, 0x7F << 6);
    reg_write(SPU_R_KON_LO, 1);
    int steps = 0;
    while (g_spu.voices[0].env != 0x7FFF && steps < 100) spu_voice_step(0), steps++;
    EXPECT_EQ(steps, 3);  // 0 -> 14336 -> 28672 -> 0x7FFF
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_ATTACK);
    // The next step starts at the maximum: it switches to decay and runs a decay tick at once.
    spu_voice_step(0);
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_DECAY);
    EXPECT_LT(g_spu.voices[0].env, 0x7FFF);
    while (g_spu.voices[0].env_phase == SPU_ENV_DECAY && steps < 1000) spu_voice_step(0), steps++;
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_SUSTAIN);
    EXPECT_LT(g_spu.voices[0].env, 0x2000);
    const uint16_t sustain = g_spu.voices[0].env;
    for (int i = 0; i < 100; i++) spu_voice_step(0);
    EXPECT_EQ(g_spu.voices[0].env, sustain);

    reg_write(SPU_R_KOFF_LO, 1);
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_RELEASE);
    EXPECT_EQ(g_spu.voices[0].env, sustain) << "key off keeps the level";
    // Linear release shift 0: -8 << 11 per frame.
    int release_steps = 0;
    while (g_spu.voices[0].active && release_steps < 100) spu_voice_step(0), release_steps++;
    EXPECT_EQ(release_steps, (sustain + 16383) / 16384);
    EXPECT_EQ(g_spu.voices[0].env, 0);
}

TEST_F(SpuVoiceTest, KeyOffOfAnInactiveVoiceChangesNothing) {
    reg_write(SPU_R_KOFF_LO, 0x0004);
    EXPECT_EQ(g_spu.voices[2].env_phase, SPU_ENV_ATTACK);
    EXPECT_EQ(g_spu.voices[2].active, 0u);
    EXPECT_EQ(g_spu.koff_latch, 0x0004u);
    reg_write(SPU_R_KOFF_HI, 0x0080);
    EXPECT_EQ(g_spu.koff_latch, 0x00800004u);
}

/* Volume sweeps. */

struct SweepCase {
    const char* name;
    uint16_t reg;
    int16_t level;
    int16_t level_after;  // after one tick from counter 0
};

const SweepCase kSweepCases[] = {
    {"positive linear increase", 0x8000 | 0, 0, 7 << 11},
    {"positive linear decrease", 0x8000 | 0x2000 | 4, 0x4000, 0x4000 - (8 << 10)},
    {"positive phase starts from a negative level as 0", 0x8000 | 0, -100, 7 << 11},
    {"negative linear increase", 0x8000 | 0x1000 | 0, -10, -(10 + (7 << 11))},
    {"negative phase from a positive level", 0x8000 | 0x1000 | 0, 100, -(7 << 11)},
    {"negative phase from -32768", 0x8000 | 0x1000 | 0x2000 | 0, -32768, -(0x7FFF - (8 << 11))},
    {"exponential decrease", 0x8000 | 0x4000 | 0x2000 | 8, 0x4000, 0x4000 + ((-8 << 9) * 0x4000 >> 15)},
    {"rate 127 holds", 0x8000 | 0x7F, 0x1234, 0x1234},
};

TEST(SpuSweep, OneTickPerCase) {
    for (const SweepCase& c : kSweepCases) {
        SCOPED_TRACE(c.name);
        SpuSweep sweep{c.level, 0};
        sweep_env_step(&sweep, c.reg);
        EXPECT_EQ(sweep.level, c.level_after);
    }
}

/* ADPCM decoding. */

// Decodes one block by the hardware's formula from the given history.
std::vector<int16_t> decode(const std::vector<uint8_t>& b, int16_t* h1, int16_t* h2) {
    static const int k[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    int shift = b[0] & 15;
    if (shift > 12) shift = 12;
    const int f = b[0] >> 4;
    const int k0 = b[0] > 0x4F ? 0 : k[f][0], k1 = b[0] > 0x4F ? 0 : k[f][1];
    std::vector<int16_t> out;
    for (int i = 0; i < 28; i++) {
        int n = (b[2 + i / 2] >> ((i & 1) * 4)) & 15;
        if (n >= 8) n -= 16;
        int s = ((n << 12) >> shift) + ((*h1 * k0 + *h2 * k1 + 32) >> 6);
        s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
        out.push_back(int16_t(s));
        *h2 = *h1;
        *h1 = int16_t(s);
    }
    return out;
}

TEST_F(SpuVoiceTest, AdpcmBlocksDecodeWithEveryFilterAndClampedShifts) {
    // Headers: each filter, shifts 0, 12, 13 (as 12) and 15 (as 12), and headers above 0x4F
    // (no prediction).
    const uint8_t headers[] = {0x00, 0x1C, 0x24, 0x3D, 0x4F, 0x40, 0x5F, 0xF3};
    std::vector<uint8_t> ram;
    std::vector<int> nibbles;
    for (int i = 0; i < 28; i++) nibbles.push_back((i * 7 + 3) & 15);
    for (size_t b = 0; b < sizeof headers; b++) {
        const auto bytes = block(headers[b], b + 1 == sizeof headers ? 0x03 : 0, nibbles);
        ram.insert(ram.end(), bytes.begin(), bytes.end());
    }
    put(0x2000, ram);
    voice_write(0, SPU_V_START, 0x2000 / 8);
    voice_write(0, SPU_V_PITCH, 0x1000);
    reg_write(SPU_R_KON_LO, 1);
    int16_t h1 = 0, h2 = 0;
    for (size_t b = 0; b < sizeof headers; b++) {
        SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << int(headers[b]));
        const std::vector<uint8_t> bytes(ram.begin() + 16 * b, ram.begin() + 16 * (b + 1));
        const auto expected = decode(bytes, &h1, &h2);
        spu_voice_step(0);  // fetches the block
        EXPECT_EQ(std::vector<int16_t>(g_spu.voices[0].samples, g_spu.voices[0].samples + 28), expected);
        for (int i = 1; i < 28; i++) spu_voice_step(0);
    }
}

/* Block sequencing: loop points, ENDX one block before the jump, end without repeat. */

TEST_F(SpuVoiceTest, LoopStartEndFlagAndEndxTiming) {
    const std::vector<int> n(28, 1);
    put(0x3000, block(0x00, 0x00, n));
    put(0x3010, block(0x00, 0x04, n));  // loop start
    put(0x3020, block(0x00, 0x03, n));  // end + repeat
    voice_write(0, SPU_V_START, 0x3000 / 8);
    voice_write(0, SPU_V_LOOP, 0x5000 / 8);
    voice_write(0, SPU_V_PITCH, 0x1000);
    g_spu.endx_latch = 1;
    reg_write(SPU_R_KON_LO, 1);
    EXPECT_EQ(reg_read(SPU_R_ENDX_LO), 0) << "key on clears the voice's ENDX bit";
    EXPECT_EQ(g_spu.voices[0].repeat_addr, 0x5000u);

    auto run_block = [] { for (int i = 0; i < 28; i++) spu_voice_step(0); };
    run_block();  // block 0
    EXPECT_EQ(g_spu.voices[0].cur_addr, 0x3010u);
    run_block();  // block 1: the loop start takes over the repeat address and the register
    EXPECT_EQ(g_spu.voices[0].repeat_addr, 0x3010u);
    EXPECT_EQ(reg_read(0 * SPU_VOICE_REGS + SPU_V_LOOP), 0x3010 / 8);
    EXPECT_EQ(reg_read(SPU_R_ENDX_LO), 0);
    spu_voice_step(0);  // fetches block 2 with the end flag: ENDX now, jump at the next fetch
    EXPECT_EQ(reg_read(SPU_R_ENDX_LO), 1);
    EXPECT_EQ(g_spu.voices[0].cur_addr, 0x3030u);
    for (int i = 1; i < 28; i++) spu_voice_step(0);
    spu_voice_step(0);  // the jump: block 1 again
    EXPECT_EQ(g_spu.voices[0].cur_addr, 0x3020u);
    EXPECT_EQ(g_spu.voices[0].active, 1u);

    // The end flag without repeat: silent from that fetch, inactive at the end of the step.
    put(0x3020, block(0x00, 0x01, n));
    for (int i = 1; i < 28; i++) spu_voice_step(0);  // rest of block 1
    spu_voice_step(0);  // fetch block 2 (end, no repeat)
    EXPECT_EQ(g_spu.voices[0].active, 1u);
    for (int i = 1; i < 28; i++) spu_voice_step(0);
    g_spu.voices[0].env = 0x4000;  // even a voice that still sounds goes silent at the stop
    EXPECT_EQ(spu_voice_step(0), 0);
    EXPECT_EQ(g_spu.voices[0].active, 0u);
    EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ENV_RELEASE);
}

TEST_F(SpuVoiceTest, ABlockCrossingTheEndOfSoundRamIsReadFromZero) {
    put(0, block(0x00, 0x00, std::vector<int>(28, 3)));
    g_spu.voices[0].active = 1;
    g_spu.voices[0].sample_idx = 28;
    g_spu.voices[0].cur_addr = 0x7FFF8;
    spu_voice_step(0);
    EXPECT_EQ(g_spu.voices[0].samples[0], 3 << 12);
    EXPECT_EQ(g_spu.voices[0].cur_addr, 0x10u);
}

/* Pitch. */

TEST_F(SpuVoiceTest, PitchUsesFourteenBitsAndCarriesItsRemainder) {
    struct Case {
        uint16_t pitch;
        int frames;
        int32_t sample_idx;
        uint32_t phase;
    } cases[] = {
        {0x4000, 10, 0, 0},             // plays as 0: never advances
        {0x1000, 10, 10, 0},            // one sample per frame
        {0x0800, 5, 2, 0x800},          // half speed
        {0x3FFF, 1, 3, 0xFFF},          // the fastest
        {0x3FFF, 8, 28, 0x3FFF * 8 - 0x1000 * 28},  // stops past the block's end with a remainder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch 0x" << std::hex << c.pitch);
        spu_init();
        voice_write(0, SPU_V_PITCH, c.pitch);
        reg_write(SPU_R_KON_LO, 1);
        for (int i = 0; i < c.frames; i++) spu_voice_step(0);
        EXPECT_EQ(g_spu.voices[0].sample_idx, c.sample_idx);
        EXPECT_EQ(g_spu.voices[0].phase, c.phase);
    }
}

TEST_F(SpuVoiceTest, PitchModulationIsStoredButNotPerformed) {
    const std::vector<int> n = {1, 7, -3, 5, 2, -8, 4, 0, 6, -1, 3, -5, 7, 2, 1, 0, -2, 4, 5, -6, 3, 1, 0, 2, -4, 6, 7, -7};
    for (uint32_t a = 0x4000; a < 0x4100; a += 16) put(a, block(0x02, 0, n));
    auto play = [&](uint16_t pmon) {
        spu_init();
        for (uint32_t v = 0; v < 2; v++) {
            voice_write(v, SPU_V_START, 0x4000 / 8);
            voice_write(v, SPU_V_PITCH, uint16_t(0x0800 + 0x0700 * v));
            voice_write(v, SPU_V_ADSR_LO, 0x000F);
        }
        reg_write(SPU_R_PMON_LO, pmon);
        reg_write(SPU_R_KON_LO, 3);
        std::vector<int32_t> out;
        for (int i = 0; i < 200; i++) out.push_back(spu_voice_step(0)), out.push_back(spu_voice_step(1));
        return out;
    };
    const auto plain = play(0);
    EXPECT_EQ(play(0x0002), plain);
    EXPECT_EQ(reg_read(SPU_R_PMON_LO), 0x0002);
}

/* Noise. */

uint16_t noise_next(uint16_t l) { return uint16_t((l << 1) | (~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1)); }

TEST_F(SpuVoiceTest, NoiseGeneratorClockAndVoiceSource) {
    // Shift 15, step 3: the timer loses 7 per frame and gains 0x20000 >> 15 = 4 when it runs out.
    reg_write(SPU_R_CTRL, uint16_t((15 << 10) | (3 << 8)));
    uint16_t lfsr = 0;
    int32_t timer = 0;
    for (int i = 0; i < 50; i++) {
        spu_noise_advance();
        timer -= 7;
        if (timer < 0) {
            lfsr = noise_next(lfsr);
            timer += 4;
            if (timer < 0) timer += 4;
        }
        ASSERT_EQ(g_spu.noise_lfsr, lfsr) << i;
        ASSERT_EQ(g_spu.noise_timer, timer) << i;
    }
    // Shift 0: one new value every 0x20000 / 4 frames.
    spu_init();
    for (int i = 0; i < 0x8000; i++) spu_noise_advance();
    EXPECT_EQ(g_spu.noise_lfsr, 1);  // only the first underflow has happened
    spu_noise_advance();
    EXPECT_EQ(g_spu.noise_lfsr, noise_next(1));

    // A voice with its NON bit plays the generator's value through its envelope.
    spu_init();
    voice_write(5, SPU_V_ADSR_LO, 0x000F);
    reg_write(SPU_R_NON_LO, 1 << 5);
    reg_write(SPU_R_KON_LO, 1 << 5);
    g_spu.noise_lfsr = 0x9234;
    g_spu.voices[5].env = 0x4000;
    EXPECT_EQ(spu_voice_step(5), (int16_t(0x9234) * 0x4000) >> 15);
}

TEST_F(SpuVoiceTest, KeyOnRestartsAPlayingVoiceFromItsRegisters) {
    voice_write(3, SPU_V_START, 0x1235);  // 0x91A8 rounds down to a block
    voice_write(3, SPU_V_LOOP, 0x0101);
    voice_write(3, SPU_V_PITCH, 0x1000);
    reg_write(SPU_R_KON_LO, 1 << 3);
    for (int i = 0; i < 40; i++) spu_voice_step(3);
    reg_write(SPU_R_KON_LO, 1 << 3);
    const SpuVoice& v = g_spu.voices[3];
    EXPECT_EQ(v.active, 1u);
    EXPECT_EQ(v.sample_idx, 28);
    EXPECT_EQ(v.phase, 0u);
    EXPECT_EQ(v.env, 0);
    EXPECT_EQ(v.cur_addr, 0x91A0u);
    EXPECT_EQ(v.repeat_addr, 0x0800u);
    EXPECT_EQ(v.hist1, 0);
    EXPECT_EQ(g_spu.key_on_count, 2u);
    EXPECT_EQ(g_spu.kon_latch, 1u << 3);
    // The high register keys voices 16..23.
    reg_write(SPU_R_KON_HI, 0x0081);
    EXPECT_EQ(g_spu.voices[16].active, 1u);
    EXPECT_EQ(g_spu.voices[23].active, 1u);
    EXPECT_EQ(g_spu.kon_latch, 0x00810008u);
}

}  // namespace

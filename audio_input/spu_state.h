// The SPU's device state, shared by its modules (registers and transfers, voices, mixer) and read
// by the tests. One record that lives for the process; spu_init resets it.
#pragma once

#include <cstdint>

#include "audio_input/spu.h"
#include "audio_input/spu_shadow.h"

// Register file indices (halfwords from 0x1F801C00). Voice v's registers sit at 8v + SPU_V_*.
enum : uint32_t {
    SPU_V_VOL_L = 0,
    SPU_V_VOL_R = 1,
    SPU_V_PITCH = 2,
    SPU_V_START = 3,
    SPU_V_ADSR_LO = 4,
    SPU_V_ADSR_HI = 5,
    SPU_V_ENV = 6,
    SPU_V_LOOP = 7,
    SPU_VOICE_REGS = 8,

    SPU_R_MAIN_L = 0xC0,
    SPU_R_MAIN_R = 0xC1,
    SPU_R_REVERB_VOL_L = 0xC2,
    SPU_R_REVERB_VOL_R = 0xC3,
    SPU_R_KON_LO = 0xC4,
    SPU_R_KON_HI = 0xC5,
    SPU_R_KOFF_LO = 0xC6,
    SPU_R_KOFF_HI = 0xC7,
    SPU_R_PMON_LO = 0xC8,
    SPU_R_PMON_HI = 0xC9,
    SPU_R_NON_LO = 0xCA,
    SPU_R_NON_HI = 0xCB,
    SPU_R_EON_LO = 0xCC,
    SPU_R_EON_HI = 0xCD,
    SPU_R_ENDX_LO = 0xCE,
    SPU_R_ENDX_HI = 0xCF,
    SPU_R_REVERB_MBASE = 0xD1,
    SPU_R_IRQ_ADDR = 0xD2,
    SPU_R_TRANSFER_ADDR = 0xD3,
    SPU_R_TRANSFER_FIFO = 0xD4,
    SPU_R_CTRL = 0xD5,
    SPU_R_STATUS = 0xD7,
    SPU_R_CD_L = 0xD8,
    SPU_R_CD_R = 0xD9,
    SPU_R_CUR_MAIN_L = 0xDC,
    SPU_R_CUR_MAIN_R = 0xDD,

    // Reverb registers.
    SPU_R_APF1_OFF = 0xE0,
    SPU_R_APF2_OFF = 0xE1,
    SPU_R_IIR_VOL = 0xE2,
    SPU_R_COMB1_VOL = 0xE3,
    SPU_R_COMB2_VOL = 0xE4,
    SPU_R_COMB3_VOL = 0xE5,
    SPU_R_COMB4_VOL = 0xE6,
    SPU_R_WALL_VOL = 0xE7,
    SPU_R_APF1_VOL = 0xE8,
    SPU_R_APF2_VOL = 0xE9,
    SPU_R_SAME_L_DST = 0xEA,
    SPU_R_SAME_R_DST = 0xEB,
    SPU_R_COMB1_L = 0xEC,
    SPU_R_COMB1_R = 0xED,
    SPU_R_COMB2_L = 0xEE,
    SPU_R_COMB2_R = 0xEF,
    SPU_R_SAME_L_SRC = 0xF0,
    SPU_R_SAME_R_SRC = 0xF1,
    SPU_R_DIFF_L_DST = 0xF2,
    SPU_R_DIFF_R_DST = 0xF3,
    SPU_R_COMB3_L = 0xF4,
    SPU_R_COMB3_R = 0xF5,
    SPU_R_COMB4_L = 0xF6,
    SPU_R_COMB4_R = 0xF7,
    SPU_R_DIFF_L_SRC = 0xF8,
    SPU_R_DIFF_R_SRC = 0xF9,
    SPU_R_APF1_L = 0xFA,
    SPU_R_APF1_R = 0xFB,
    SPU_R_APF2_L = 0xFC,
    SPU_R_APF2_R = 0xFD,
    SPU_R_IN_VOL_L = 0xFE,
    SPU_R_IN_VOL_R = 0xFF,
};

// ctrl bits.
enum : uint16_t {
    SPU_CTRL_CD_ENABLE = 0x0001,
    SPU_CTRL_CD_REVERB = 0x0004,
    SPU_CTRL_IRQ_ENABLE = 0x0040,
    SPU_CTRL_REVERB_WRITE = 0x0080,
    SPU_CTRL_ENABLE = 0x8000,
};

enum : uint8_t { SPU_ENV_ATTACK = 0, SPU_ENV_DECAY = 1, SPU_ENV_SUSTAIN = 2, SPU_ENV_RELEASE = 3 };

enum : uint32_t {
    SPU_BLOCK_BYTES = 16,
    SPU_BLOCK_SAMPLES = 28,
    SPU_CAPTURE_BYTES = 0x400,  // each of the four capture buffers
    SPU_CAPTURE_AREA_BYTES = 0x1000,  // the four capture buffers from address 0
    SPU_MIX_BLOCK_FRAMES = 64,  // frames the voices run through one voice at a time
    SPU_ADDR_MASK = 0x7FFFF,
};

struct SpuVoice {
    uint32_t active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    int16_t samples[SPU_BLOCK_SAMPLES];
    int16_t prev[3];  // the last three samples of the previous block, oldest first
    int32_t sample_idx;
    uint32_t phase;
    int16_t hist1, hist2;
    uint8_t flags;
    uint16_t env;
    uint32_t env_counter;
    uint8_t env_phase;
};

struct SpuSweep {
    int16_t level;
    uint32_t counter;
};

struct SpuState {
    uint16_t spu_regs[SPU_REG_COUNT];
    uint8_t spu_ram[SPU_RAM_BYTES];
    SpuVoice voices[SPU_VOICE_COUNT];
    SpuSweep sweep_voice_env[SPU_VOICE_COUNT][2];  // left, right
    SpuSweep sweep_main_env[2];
    uint32_t kon_latch, koff_latch;
    uint32_t endx_latch;
    uint8_t irq_flag;
    uint32_t transfer_addr;
    uint32_t key_on_count;
    uint16_t noise_lfsr;
    int32_t noise_timer;

    // Mixer.
    uint32_t capture_pos;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    uint32_t last_peak;
    uint32_t peak;

    // CD audio input ring.
    int16_t cd_ring[SPU_CD_RING_FRAMES][2];
    uint32_t cd_write_pos, cd_read_pos;
    uint32_t cd_frame_count;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};

extern SpuState g_spu;
// The console's Gaussian interpolation table.
extern const int16_t g_spu_gauss[512];

// Interrupt 9 check over n bytes of sound RAM at address a: only while ctrl bit 6 is set, and
// only until the interrupt has fired. Inline because block fetches, captures and every reverb
// access call it; the comparison itself is spu_irq_match.
void spu_irq_match(uint32_t a, uint32_t n);
inline void spu_irq_check(uint32_t a, uint32_t n) {
    if ((g_spu.spu_regs[SPU_R_CTRL] & SPU_CTRL_IRQ_ENABLE) && !g_spu.irq_flag) spu_irq_match(a, n);
}
// The volume a register stands for: doubled while fixed, the sweep level while sweeping.
inline int32_t spu_effective_volume(uint16_t reg, const SpuSweep& sweep) {
    return (reg & 0x8000) ? sweep.level : int16_t(uint16_t(reg << 1));
}
// One tick of the envelope rule shared by the ADSR phases and the volume sweeps, on level and
// counter, with everything that depends only on the rate and the two modes worked out once: for a
// voice's envelope phase or a sweep register that stays put over a block of frames. A tick is true
// when the counter overflowed and the step was applied. hold says that the rate is 127 (or a
// release shift of 31): its increment is 0 and is not raised to 1, so nothing moves.
// step and increment hold below level 0x6000; step_high and increment_high from there on (they
// differ only for an exponential increase). For an exponential decrease the step is scaled by the
// level at each tick.
struct SpuEnvRule {
    int32_t step, step_high;
    uint32_t increment, increment_high;
    bool hold, scale_by_level;
};
inline SpuEnvRule spu_env_rule(uint32_t rate, bool decreasing, bool exponential, bool hold) {
    SpuEnvRule rule{};
    rule.hold = hold;
    rule.scale_by_level = exponential && decreasing;
    const int32_t r = int32_t(rate & 0x7F);
    int32_t step = decreasing ? (r & 3) - 8 : 7 - (r & 3);
    uint32_t increment = 0x8000;
    if (r < 44)
        step *= 1 << ((47 - r) >> 2);
    else if (r >= 48)
        increment = 0x8000u >> ((r - 44) >> 2);
    rule.step = rule.step_high = step;
    rule.increment = rule.increment_high = increment;
    if (exponential && !decreasing) {
        if (r < 40) {
            rule.step_high = step >> 2;
        } else if (r < 44) {
            rule.step_high = step >> 1;
            rule.increment_high = 0x4000;
        } else {
            rule.increment_high = increment >> 2;
        }
    }
    if (rule.increment == 0) rule.increment = 1;
    if (rule.increment_high == 0) rule.increment_high = 1;
    return rule;
}
// One tick under a rule from spu_env_rule.
[[gnu::always_inline]] inline bool spu_env_rule_tick(const SpuEnvRule& rule, int32_t* level, uint32_t* counter) {
    if (rule.hold) return false;
    const bool high = *level >= 0x6000;
    int32_t step = high ? rule.step_high : rule.step;
    if (rule.scale_by_level) step = (step * *level) >> 15;
    *counter += high ? rule.increment_high : rule.increment;
    if ((*counter & 0x8000) == 0) return false;
    *counter = 0;
    const int32_t next = *level + step;
    *level = next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
    return true;
}

// One tick of a volume sweep whose register has bit 15 set.
void sweep_env_step(SpuSweep* sweep, uint16_t reg);
void spu_noise_advance(void);

// The voice stage of one frame: what the voices add to the dry and reverb sums, and the outputs
// of voices 1 and 3 for the capture buffers.
struct SpuVoiceMix {
    int32_t dry_l, dry_r, rin_l, rin_r;
    int32_t voice1, voice3;
};
// Ticks every voice sweep, steps voices 0..23 and sums their outputs into mix (which the caller
// zeroes); tap, when not null, receives the voices' shadow-mix records.
void spu_voices_mix(SpuShadowTapFrame* tap, SpuVoiceMix* mix);
// Block mixing (spu_voice.cpp): whether the voices may run voice by voice through the next
// frames with the same results as frame by frame; the voice stage of those frames (mix[f],
// zeroed here) given each frame's noise value, with taps for the first tap_frames frames when tap
// is not null; and the block's END events of one frame, handed to the event ring when the mixer
// reaches that frame.
bool spu_voices_block_safe(uint32_t frames, uint16_t ctrl);
void spu_voices_mix_block(uint32_t frames, const int16_t* noise, SpuShadowTapFrame* tap, uint32_t tap_frames,
                          SpuVoiceMix* mix);
void spu_voices_block_events(uint32_t frame);
// Test switch: false makes the mixer step frame by frame always (the reference for block mixing).
void spu_mix_set_blocks(bool on);
// Clears the mixer's state, statistics and CD ring (spu_init).
void spu_mix_reset(void);

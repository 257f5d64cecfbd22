// SPU voices: the per-frame sample step of one voice (ADPCM block fetch, Gaussian interpolation,
// envelope, pitch), the ADSR phases and volume sweeps on top of the shared envelope tick rule
// (spu_env_rule, worked out once per block), and the noise generator.
//
// A voice plays 16-byte ADPCM blocks of 28 samples. It fetches the next block when its sample
// index passes 27; a block's end flag takes effect at the following fetch (jump to the repeat
// address, or stop with a silent release), so ENDX is set one block before the jump.
#include <emmintrin.h>

#include <cstring>

#include "audio_input/spu_debug.h"
#include "audio_input/spu_state.h"

constexpr int16_t g_spu_gauss[512] = {
#include "audio_input/spu_gauss_table.inc"
};

// The four weights of each interpolation phase side by side (oldest sample first), so that one
// index fetches them together.
struct GaussWeights {
    int32_t w[256][4];
    constexpr GaussWeights() : w() {
        for (int i = 0; i < 256; i++) {
            w[i][0] = g_spu_gauss[0xFF - i];
            w[i][1] = g_spu_gauss[0x1FF - i];
            w[i][2] = g_spu_gauss[0x100 + i];
            w[i][3] = g_spu_gauss[i];
        }
    }
};
static constexpr GaussWeights kGaussWeights;

enum : uint32_t {
    ADPCM_MAX_SHIFT = 12,
    ADPCM_MAX_HEADER = 0x4F,  // above this, both predictor coefficients are 0
    FLAG_END = 0x01,
    FLAG_REPEAT = 0x02,
    FLAG_LOOP_START = 0x04,
    ENV_MAX = 0x7FFF,
    RELEASE_HOLD_SHIFT = 31,
    RATE_NEVER = 127,
};

static const int32_t kAdpcmCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

static int32_t clamp16(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }

/* ---------------------------------------------------------------------------------------------
 * Envelope phases and volume sweeps (the tick rule itself is inline in spu_state.h).
 * ------------------------------------------------------------------------------------------- */

// The rule of each phase under the voice's ADSR registers. Sound registers do not change while
// the mixer runs, so the block mixer works these out once per voice and block.
struct AdsrRules {
    SpuEnvRule attack, decay, sustain, release;
};

static AdsrRules adsr_rules(const uint16_t* regs) {
    const uint16_t lo = regs[SPU_V_ADSR_LO], hi = regs[SPU_V_ADSR_HI];
    const uint32_t attack = (lo >> 8) & 0x7F, sustain = (hi >> 6) & 0x7F, release = hi & 31;
    return {spu_env_rule(attack, false, (lo & 0x8000) != 0, attack == RATE_NEVER),
            spu_env_rule(((lo >> 4) & 0xF) * 4, true, true, false),
            spu_env_rule(sustain, (hi & 0x4000) != 0, (hi & 0x8000) != 0, sustain == RATE_NEVER),
            spu_env_rule(release * 4, true, (hi & 0x20) != 0, release == RELEASE_HOLD_SHIFT)};
}

// Runs a rule on the voice's envelope; returns whether the counter overflowed (step applied).
[[gnu::always_inline]] static inline bool envelope_tick(SpuVoice& voice, const SpuEnvRule& rule) {
    int32_t level = voice.env;
    const bool applied = spu_env_rule_tick(rule, &level, &voice.env_counter);
    voice.env = uint16_t(level);
    return applied;
}

// A decay tick that lands below the sustain level moves on to sustain.
[[gnu::always_inline]] static inline void decay_tick(SpuVoice& voice, uint16_t adsr_lo, const SpuEnvRule& rule) {
    if (envelope_tick(voice, rule) && voice.env < ((uint32_t(adsr_lo) & 15) + 1) * 0x800)
        voice.env_phase = SPU_ENV_SUSTAIN;
}

// One envelope tick in the voice's current phase.
[[gnu::always_inline]] static inline void adsr_tick(SpuVoice& voice, const uint16_t* regs, const AdsrRules& rules) {
    switch (voice.env_phase) {
    case SPU_ENV_ATTACK:
        if (voice.env == ENV_MAX) {  // an attack that starts at the maximum decays at once
            voice.env_phase = SPU_ENV_DECAY;
            decay_tick(voice, regs[SPU_V_ADSR_LO], rules.decay);
            break;
        }
        envelope_tick(voice, rules.attack);
        break;
    case SPU_ENV_DECAY: decay_tick(voice, regs[SPU_V_ADSR_LO], rules.decay); break;
    case SPU_ENV_SUSTAIN: envelope_tick(voice, rules.sustain); break;
    default:
        envelope_tick(voice, rules.release);
        if (voice.env == 0) voice.active = 0;  // a release that reaches 0 ends the voice
        break;
    }
}

static SpuEnvRule sweep_rule(uint16_t reg) {
    const uint32_t rate = reg & 0x7F;
    return spu_env_rule(rate, (reg & 0x2000) != 0, (reg & 0x4000) != 0, rate == RATE_NEVER);
}

// A sweep tick under the register's rule, which the block mixer works out once per block.
[[gnu::always_inline]] static inline void sweep_tick(SpuSweep* sweep, uint16_t reg, const SpuEnvRule& rule) {
    const bool negative = (reg & 0x1000) != 0;
    int32_t m;
    if (!negative)
        m = sweep->level > 0 ? sweep->level : 0;
    else if (sweep->level > 0)
        m = 0;
    else if (sweep->level == -32768)
        m = ENV_MAX;
    else
        m = -sweep->level;
    spu_env_rule_tick(rule, &m, &sweep->counter);
    sweep->level = int16_t(negative ? -m : m);
}

void sweep_env_step(SpuSweep* sweep, uint16_t reg) { sweep_tick(sweep, reg, sweep_rule(reg)); }

/* ---------------------------------------------------------------------------------------------
 * Noise generator.
 * ------------------------------------------------------------------------------------------- */

void spu_noise_advance(void) {
    const uint16_t ctrl = g_spu.spu_regs[SPU_R_CTRL];
    g_spu.noise_timer -= int32_t((ctrl >> 8) & 3) + 4;
    if (g_spu.noise_timer >= 0) return;
    const uint16_t l = g_spu.noise_lfsr;
    const uint16_t feedback = ~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
    g_spu.noise_lfsr = uint16_t((l << 1) | feedback);
    const int32_t period = int32_t(0x20000u >> ((ctrl >> 10) & 15));
    g_spu.noise_timer += period;
    if (g_spu.noise_timer < 0) g_spu.noise_timer += period;
}

/* ---------------------------------------------------------------------------------------------
 * Events of a block. While voices run voice by voice over a block of frames, their END events
 * wait here with their frame and go to the event ring frame by frame, voices in order, as the
 * mixer reaches each frame: the ring sees the order that frame-by-frame mixing gives.
 * ------------------------------------------------------------------------------------------- */

struct DeferredEvent {
    uint16_t frame;
    uint8_t kind, voice;
    uint32_t value;
};
constexpr uint32_t kDeferredCap = uint32_t(SPU_VOICE_COUNT) * uint32_t(SPU_MIX_BLOCK_FRAMES);  // a fetch a frame at most
static DeferredEvent s_deferred[kDeferredCap];
static DeferredEvent s_deferred_sorted[kDeferredCap];
static uint32_t s_deferred_count, s_deferred_next;
static int32_t s_defer_frame = -1;  // the frame of the block being stepped; -1 records at once

static void end_event(uint8_t kind, uint32_t v, uint32_t value) {
    if (s_defer_frame < 0) {
        spu_event_record(kind, uint8_t(v), value);
        return;
    }
    s_deferred[s_deferred_count++] = {uint16_t(s_defer_frame), kind, uint8_t(v), value};
}

// Orders the block's events by frame, keeping voice order within a frame (a counting sort: the
// voices appended theirs one voice after another).
static void deferred_sort(uint32_t frames) {
    uint32_t start[SPU_MIX_BLOCK_FRAMES + 1] = {};
    for (uint32_t i = 0; i < s_deferred_count; i++) start[s_deferred[i].frame + 1]++;
    for (uint32_t f = 0; f < frames; f++) start[f + 1] += start[f];
    for (uint32_t i = 0; i < s_deferred_count; i++) s_deferred_sorted[start[s_deferred[i].frame]++] = s_deferred[i];
    s_deferred_next = 0;
}

void spu_voices_block_events(uint32_t frame) {
    while (s_deferred_next < s_deferred_count && s_deferred_sorted[s_deferred_next].frame == frame) {
        const DeferredEvent& e = s_deferred_sorted[s_deferred_next++];
        spu_event_record(e.kind, e.voice, e.value);
    }
}

/* ---------------------------------------------------------------------------------------------
 * ADPCM block fetch.
 * ------------------------------------------------------------------------------------------- */

// The nibbles of a whole block (header bytes included), low nibble first, each sign-extended,
// times 4096 and shifted right by shift (at most 12). A nibble times 4096 fits in 16 bits, where
// the arithmetic shift gives what it gives in 32.
static inline void adpcm_scale_nibbles(const uint8_t* block, uint32_t shift, int16_t out[SPU_BLOCK_BYTES * 2]) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    const __m128i high_nibble = _mm_set1_epi16(int16_t(0xF000));
    for (int half = 0; half < 2; half++) {
        const __m128i w = half ? _mm_unpackhi_epi8(bytes, _mm_setzero_si128()) : _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
        const __m128i lo = _mm_sra_epi16(_mm_slli_epi16(w, 12), count);
        const __m128i hi = _mm_sra_epi16(_mm_and_si128(_mm_slli_epi16(w, 8), high_nibble), count);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * half), _mm_unpacklo_epi16(lo, hi));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * half + 8), _mm_unpackhi_epi16(lo, hi));
    }
}

static void fetch_block(uint32_t v, SpuVoice& voice) {
    if (voice.flags & FLAG_END) {
        voice.cur_addr = voice.repeat_addr;
        if (voice.flags & FLAG_REPEAT) {
            end_event(SPU_EVENT_END_LOOP, v, voice.repeat_addr);
        } else {
            end_event(SPU_EVENT_END_STOP, v, voice.cur_addr & SPU_ADDR_MASK);
            voice.env_phase = SPU_ENV_RELEASE;
            voice.env = 0;
            voice.env_counter = 0;
        }
    }
    uint32_t pos = voice.cur_addr & SPU_ADDR_MASK;
    if (pos + SPU_BLOCK_BYTES > SPU_RAM_BYTES) pos = 0;
    spu_irq_check(pos, SPU_BLOCK_BYTES);

    const uint8_t* block = &g_spu.spu_ram[pos];
    const uint8_t h = block[0], f = block[1];
    const uint32_t shift = (h & 15u) > ADPCM_MAX_SHIFT ? uint32_t(ADPCM_MAX_SHIFT) : (h & 15u);
    const uint32_t filter = h >> 4;
    const int32_t k0 = h > ADPCM_MAX_HEADER ? 0 : kAdpcmCoef[filter][0];
    const int32_t k1 = h > ADPCM_MAX_HEADER ? 0 : kAdpcmCoef[filter][1];

    memcpy(voice.prev, &voice.samples[SPU_BLOCK_SAMPLES - 3], sizeof voice.prev);
    // The scaled nibbles first (independent of each other), then the predictor's serial chain.
    alignas(16) int16_t scaled[SPU_BLOCK_BYTES * 2];  // from the header on; samples from index 4
    adpcm_scale_nibbles(block, shift, scaled);
    // scaled + ((h1 k0 + h2 k1 + 32) >> 6) is (h1 k0 + (h2 k1 + 32 + 64 scaled)) >> 6, as scaled is
    // whole: only h1 k0 waits for the previous sample.
    int32_t h1 = voice.hist1, h2 = voice.hist2;
    for (uint32_t i = 0; i < SPU_BLOCK_SAMPLES; i++) {
        const int32_t s = clamp16((h1 * k0 + (h2 * k1 + 32 + scaled[4 + i] * 64)) >> 6);
        voice.samples[i] = int16_t(s);
        h2 = h1;
        h1 = s;
    }
    voice.hist1 = int16_t(h1);
    voice.hist2 = int16_t(h2);
    if (f & FLAG_LOOP_START) {
        voice.repeat_addr = pos;
        g_spu.spu_regs[v * SPU_VOICE_REGS + SPU_V_LOOP] = uint16_t(pos / 8);
    }
    voice.flags = f;
    voice.sample_idx = 0;
    voice.cur_addr = (pos + SPU_BLOCK_BYTES) & SPU_ADDR_MASK;
    if (f & FLAG_END) g_spu.endx_latch |= 1u << v;
}

/* ---------------------------------------------------------------------------------------------
 * The voice step.
 * ------------------------------------------------------------------------------------------- */

static int32_t block_sample(const SpuVoice& voice, int32_t k) { return k >= 0 ? voice.samples[k] : voice.prev[3 + k]; }

[[gnu::always_inline]] static inline int32_t gaussian_sample(const SpuVoice& voice) {
    const uint32_t i = (voice.phase >> 4) & 0xFF;
    const int32_t n = voice.sample_idx;
    int32_t x0, x1, x2, x3;  // samples n - 3 .. n
    if (n >= 3) {
        const int16_t* s = &voice.samples[n - 3];
        x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3];
    } else {
        x0 = block_sample(voice, n - 3), x1 = block_sample(voice, n - 2);
        x2 = block_sample(voice, n - 1), x3 = voice.samples[n];
    }
    // The 32-bit sum wraps like the hardware's accumulator would.
    const int32_t* w = kGaussWeights.w[i];
    const uint32_t sum = uint32_t(w[0] * x0) + uint32_t(w[1] * x1) + uint32_t(w[2] * x2) + uint32_t(w[3] * x3);
    return int32_t(sum) >> 15;
}

static int16_t tap_sample(const SpuVoice& voice, int32_t k) {
    return voice.samples[k < 0 ? 0 : (k > int32_t(SPU_BLOCK_SAMPLES - 1) ? int32_t(SPU_BLOCK_SAMPLES - 1) : k)];
}

static void fill_tap(SpuShadowVoice& tap, const SpuVoice& voice) {
    const int32_t n = voice.sample_idx;
    tap.p0 = tap_sample(voice, n - 1);
    tap.p1 = tap_sample(voice, n);
    tap.p2 = tap_sample(voice, n + 1);
    tap.p3 = tap_sample(voice, n + 2);
    tap.frac = float(voice.phase) / 4096.0f;
    tap.env = voice.env;
    tap.active = 1;
}

// The step of an active voice; tap, when not null, receives the voice's shadow-mix record.
[[gnu::always_inline]] static inline int32_t voice_step(uint32_t v, SpuVoice& voice, const AdsrRules& rules, bool noise,
                                                      int16_t noise_value, SpuShadowVoice* tap) {
    const uint16_t* regs = &g_spu.spu_regs[v * SPU_VOICE_REGS];
    if (voice.sample_idx > int32_t(SPU_BLOCK_SAMPLES - 1)) fetch_block(v, voice);

    const int32_t s = noise ? int32_t(noise_value) : gaussian_sample(voice);
    const int32_t out = clamp16((s * int32_t(voice.env)) >> 15);
    if (tap != nullptr) fill_tap(*tap, voice);

    adsr_tick(voice, regs, rules);

    // Whole samples move the index, but not past the block's end: the rest of the counter carries
    // into the next frame.
    voice.phase += regs[SPU_V_PITCH] & 0x3FFF;
    uint32_t advance = voice.phase >> 12;
    const uint32_t room = uint32_t(int32_t(SPU_BLOCK_SAMPLES) - voice.sample_idx);
    if (advance > room) advance = room;
    voice.phase -= advance << 12;
    voice.sample_idx += int32_t(advance);
    return out;
}

static uint32_t register_pair(uint32_t lo) { return uint32_t(g_spu.spu_regs[lo]) | (uint32_t(g_spu.spu_regs[lo + 1]) << 16); }

int32_t spu_voice_step(int v) {
    if (v < 0 || v >= int(SPU_VOICE_COUNT)) return 0;
    SpuVoice& voice = g_spu.voices[v];
    if (!voice.active) return 0;
    return voice_step(uint32_t(v), voice, adsr_rules(&g_spu.spu_regs[v * SPU_VOICE_REGS]),
                      (register_pair(SPU_R_NON_LO) >> v) & 1, int16_t(g_spu.noise_lfsr), nullptr);
}

void spu_voices_mix(SpuShadowTapFrame* tap, SpuVoiceMix* mix) {
    const uint32_t non = register_pair(SPU_R_NON_LO), eon = register_pair(SPU_R_EON_LO);
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        // Every sweep ticks before any voice steps; the two touch disjoint state, so one pass
        // over the voices gives the same result.
        const uint16_t reg_l = g_spu.spu_regs[v * SPU_VOICE_REGS], reg_r = g_spu.spu_regs[v * SPU_VOICE_REGS + 1];
        if (reg_l & 0x8000) sweep_env_step(&g_spu.sweep_voice_env[v][0], reg_l);
        if (reg_r & 0x8000) sweep_env_step(&g_spu.sweep_voice_env[v][1], reg_r);
        const int32_t vol_l = spu_effective_volume(reg_l, g_spu.sweep_voice_env[v][0]);
        const int32_t vol_r = spu_effective_volume(reg_r, g_spu.sweep_voice_env[v][1]);
        SpuShadowVoice* voice_tap = nullptr;
        if (tap != nullptr) {
            voice_tap = &tap->voice[v];
            voice_tap->vol_half_l = int16_t(vol_l >> 1);
            voice_tap->vol_half_r = int16_t(vol_r >> 1);
        }
        SpuVoice& voice = g_spu.voices[v];
        if (!voice.active) continue;
        const int32_t o = voice_step(v, voice, adsr_rules(&g_spu.spu_regs[v * SPU_VOICE_REGS]), (non >> v) & 1,
                                     int16_t(g_spu.noise_lfsr), voice_tap);
        if (v == 1) mix->voice1 = o;
        if (v == 3) mix->voice3 = o;
        if (o == 0) continue;
        const int32_t l = (vol_l * o) >> 15, r = (vol_r * o) >> 15;
        mix->dry_l += l;
        mix->dry_r += r;
        if ((eon >> v) & 1) {
            mix->rin_l += l;
            mix->rin_r += r;
        }
    }
}

/* ---------------------------------------------------------------------------------------------
 * Block mixing. Voices touch only their own state, so stepping each voice through a block of
 * frames before the next voice gives every voice the same samples as stepping all voices frame
 * by frame, provided nothing that the other stages of a frame do reaches a voice: no capture or
 * reverb write may land in sound RAM that a voice fetches during the block, no fetch may be the
 * one that raises the SPU interrupt (whichever access comes first in time raises it), and the
 * noise generator's value for each frame is worked out beforehand. The END events wait for their
 * frame (above). When any of this cannot be shown for the block, the mixer steps frame by frame.
 * ------------------------------------------------------------------------------------------- */

// Whether [start, start + length) (wrapping at the end of sound RAM) meets [lo, hi).
static bool ram_range_meets(uint32_t start, uint32_t length, uint32_t lo, uint32_t hi) {
    const uint32_t end = start + length;
    if (end <= SPU_RAM_BYTES) return start < hi && lo < end;
    return start < hi || lo < end - SPU_RAM_BYTES;
}

bool spu_voices_block_safe(uint32_t frames, uint16_t ctrl) {
    // A voice fetches at most one block per frame, each following the last or at the repeat
    // address, which a loop-start flag can only move to a block already fetched: frames + 1 blocks
    // from either address cover every fetch.
    const uint32_t span = (frames + 1) * SPU_BLOCK_BYTES;
    const bool irq_live = (ctrl & SPU_CTRL_IRQ_ENABLE) && !g_spu.irq_flag;
    const uint32_t irq_lo = uint32_t(g_spu.spu_regs[SPU_R_IRQ_ADDR]) * 8;
    const bool reverb_writes = (ctrl & SPU_CTRL_REVERB_WRITE) != 0;
    const uint32_t reverb_base = uint32_t(g_spu.spu_regs[SPU_R_REVERB_MBASE]) * 8;
    for (const SpuVoice& voice : g_spu.voices) {
        if (!voice.active) continue;
        const uint32_t starts[2] = {voice.cur_addr & SPU_ADDR_MASK, voice.repeat_addr & SPU_ADDR_MASK};
        for (const uint32_t start : starts) {
            if (ram_range_meets(start, span, 0, SPU_CAPTURE_AREA_BYTES)) return false;
            if (reverb_writes && ram_range_meets(start, span, reverb_base, SPU_RAM_BYTES)) return false;
            if (irq_live && ram_range_meets(start, span, irq_lo, irq_lo + 8)) return false;
        }
    }
    return true;
}

void spu_voices_mix_block(uint32_t frames, const int16_t* noise, SpuShadowTapFrame* tap, uint32_t tap_frames,
                          SpuVoiceMix* mix) {
    memset(mix, 0, frames * sizeof mix[0]);
    s_deferred_count = 0;
    const uint32_t non = register_pair(SPU_R_NON_LO), eon = register_pair(SPU_R_EON_LO);
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        const uint16_t reg_l = g_spu.spu_regs[v * SPU_VOICE_REGS], reg_r = g_spu.spu_regs[v * SPU_VOICE_REGS + 1];
        // Worked on as copies, so that the stores into mix cannot make the compiler reload them.
        SpuSweep sweep_l = g_spu.sweep_voice_env[v][0];
        SpuSweep sweep_r = g_spu.sweep_voice_env[v][1];
        SpuVoice voice = g_spu.voices[v];
        const bool noise_voice = (non >> v) & 1, to_reverb = (eon >> v) & 1;
        const bool idle = !voice.active && !(reg_l & 0x8000) && !(reg_r & 0x8000) && tap == nullptr;
        const SpuEnvRule rule_l = sweep_rule(reg_l), rule_r = sweep_rule(reg_r);
        const AdsrRules rules = adsr_rules(&g_spu.spu_regs[v * SPU_VOICE_REGS]);
        for (uint32_t f = 0; f < frames && !idle; f++) {
            if (reg_l & 0x8000) sweep_tick(&sweep_l, reg_l, rule_l);
            if (reg_r & 0x8000) sweep_tick(&sweep_r, reg_r, rule_r);
            const int32_t vol_l = spu_effective_volume(reg_l, sweep_l);
            const int32_t vol_r = spu_effective_volume(reg_r, sweep_r);
            SpuShadowVoice* voice_tap = nullptr;
            if (tap != nullptr && f < tap_frames) {
                voice_tap = &tap[f].voice[v];
                voice_tap->vol_half_l = int16_t(vol_l >> 1);
                voice_tap->vol_half_r = int16_t(vol_r >> 1);
            }
            if (!voice.active) continue;
            s_defer_frame = int32_t(f);
            const int32_t o = voice_step(v, voice, rules, noise_voice, noise[f], voice_tap);
            if (v == 1) mix[f].voice1 = o;
            if (v == 3) mix[f].voice3 = o;
            if (o == 0) continue;
            const int32_t l = (vol_l * o) >> 15, r = (vol_r * o) >> 15;
            mix[f].dry_l += l;
            mix[f].dry_r += r;
            if (to_reverb) {
                mix[f].rin_l += l;
                mix[f].rin_r += r;
            }
        }
        g_spu.sweep_voice_env[v][0] = sweep_l;
        g_spu.sweep_voice_env[v][1] = sweep_r;
        g_spu.voices[v] = voice;
    }
    s_defer_frame = -1;
    deferred_sort(frames);
}

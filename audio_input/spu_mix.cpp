// SPU mixer: spu_render turns the device state into 44,100 Hz stereo frames, one console output
// sample per frame (768 guest cycles). Per frame it ticks the main and voice volume sweeps, steps
// the 24 voices, adds one frame of the CD audio input ring, writes the four capture buffers,
// advances the noise generator, runs the reverb at half rate (22,050 Hz) and applies the main
// volume. Nothing advances between calls, and with the SPU disabled nothing advances at all.
//
// The CD input ring holds 8 s of audio that the CD-ROM controller pushes; the mixer drains it
// one frame per rendered frame (even while CD audio is muted), so a full ring drops its oldest
// frames and an empty one plays silence.
#include <cstring>

#include "audio_input/audio_trace.h"
#include "audio_input/spu_state.h"
#include "base/cycle_clock.h"

enum : uint32_t {
    TRACE_CHUNK_FRAMES = 2048,  // the tap and the voice-sum trace cover this much of a call
    CAPTURE_CD_L = 0x000,
    CAPTURE_CD_R = 0x400,
    CAPTURE_VOICE1 = 0x800,
    CAPTURE_VOICE3 = 0xC00,
};

static int16_t s_dry_trace[TRACE_CHUNK_FRAMES][2];
static const int16_t s_silence[TRACE_CHUNK_FRAMES][2] = {};
static SpuShadowTapFrame s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
static uint32_t s_shadow_tap_frame;

static int32_t clamp16(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }

// v * x in the reverb's notation: the 64-bit product shifted down arithmetically.
static int32_t vmul(int32_t v, int64_t x) { return int32_t((int64_t(v) * x) >> 15); }

static int32_t reg_s16(uint32_t i) { return int16_t(g_spu.spu_regs[i]); }

void spu_mix_reset(void) {
    memset(s_shadow_tap, 0, sizeof s_shadow_tap);
    s_shadow_tap_frame = 0;
}

const SpuShadowTapFrame* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
uint32_t spu_shadow_tap_count(void) { return s_shadow_tap_frame; }

/* ---------------------------------------------------------------------------------------------
 * CD audio input.
 * ------------------------------------------------------------------------------------------- */

void spu_cd_audio_push(const int16_t* frames, int32_t n) {
    if (frames == nullptr || n <= 0) return;
    uint32_t count = uint32_t(n);
    uint32_t fill = g_spu.cd_frame_count;
    if (count > SPU_CD_RING_FRAMES) {
        g_spu.cd_overflow_frames += count - SPU_CD_RING_FRAMES;
        frames += 2 * size_t(count - SPU_CD_RING_FRAMES);
        count = SPU_CD_RING_FRAMES;
    }
    if (fill + count > SPU_CD_RING_FRAMES) {
        const uint32_t drop = fill + count - SPU_CD_RING_FRAMES;
        g_spu.cd_read_pos = (g_spu.cd_read_pos + drop) % SPU_CD_RING_FRAMES;
        g_spu.cd_overflow_frames += drop;
        fill = SPU_CD_RING_FRAMES - count;
    }
    for (uint32_t i = 0; i < count; i++) {
        g_spu.cd_ring[g_spu.cd_write_pos][0] = frames[2 * i];
        g_spu.cd_ring[g_spu.cd_write_pos][1] = frames[2 * i + 1];
        g_spu.cd_write_pos = (g_spu.cd_write_pos + 1) % SPU_CD_RING_FRAMES;
    }
    g_spu.cd_push_frames += count;
    g_spu.cd_frame_count = fill + count;
    audio_trace_pcm(AUDIO_TAP_CD_INPUT, frames, int32_t(count));
    audio_trace_event(AUDIO_EVENT_CD_PUSH, int32_t(uint32_t(psx_get_cycle_count())), g_spu.cd_frame_count);
}

void spu_cd_audio_reset(void) {
    g_spu.cd_write_pos = g_spu.cd_read_pos = 0;
    g_spu.cd_frame_count = 0;
    g_spu.cd_push_frames = g_spu.cd_overflow_frames = g_spu.cd_underflow_frames = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Reverb. The work area runs from reverb_mbase x 8 to the end of sound RAM; every address a
 * register names is relative to the moving position rev_cur and wraps inside the area.
 * ------------------------------------------------------------------------------------------- */

// One step's view of the work area, taken once per step: the reverb registers, the area's base
// and size, the position and whether the interrupt check is live. Every store into sound RAM is a
// byte store, which may alias anything, so reading these from g_spu at each access would load
// them all again after every write.
struct ReverbStep {
    uint16_t regs[SPU_R_IN_VOL_R - SPU_R_APF1_OFF + 1];  // SPU_R_APF1_OFF .. SPU_R_IN_VOL_R
    int64_t base, size, cur;                             // cur: rev_cur less base
    uint8_t* ram;
    bool irq_live;
};

[[gnu::always_inline]] static inline uint16_t step_reg(const ReverbStep& r, uint32_t reg) {
    return r.regs[reg - SPU_R_APF1_OFF];
}
[[gnu::always_inline]] static inline int32_t step_s16(const ReverbStep& r, uint32_t reg) {
    return int16_t(step_reg(r, reg));
}

[[gnu::always_inline]] static inline uint32_t reverb_addr(const ReverbStep& r, uint32_t reg, int32_t d) {
    int64_t off = int64_t(step_reg(r, reg)) * 8 + r.cur + d;
    if (off < 0 || off >= r.size) {  // rare with a sensible layout; the division is slow
        off %= r.size;
        if (off < 0) off += r.size;
    }
    return uint32_t(r.base + off) & 0x7FFFE;
}

// The interrupt check of spu_irq_check, with the control bit read once per step.
[[gnu::always_inline]] static inline void reverb_irq_check(const ReverbStep& r, uint32_t a) {
    if (r.irq_live && !g_spu.irq_flag) spu_irq_match(a, 2);
}

[[gnu::always_inline]] static inline int32_t reverb_read(const ReverbStep& r, uint32_t reg, int32_t d = 0) {
    const uint32_t a = reverb_addr(r, reg, d);
    reverb_irq_check(r, a);
    return int16_t(uint16_t(r.ram[a] | (r.ram[a + 1] << 8)));
}

[[gnu::always_inline]] static inline void reverb_write(const ReverbStep& r, uint32_t reg, int32_t value) {
    const uint32_t a = reverb_addr(r, reg, 0);
    reverb_irq_check(r, a);
    const uint16_t h = uint16_t(clamp16(value));
    r.ram[a] = uint8_t(h);
    r.ram[a + 1] = uint8_t(h >> 8);
    spu_ram_written_note(a);
    spu_ram_written_note(a + 1);
}

// One reflection: the target moves toward input + wall x source by the IIR volume. With writes off
// only the reads happen (for their interrupt checks).
[[gnu::always_inline]] static inline void reverb_reflect(const ReverbStep& r, uint32_t dst, uint32_t src,
                                                         int32_t input, bool write) {
    const int32_t old = reverb_read(r, dst, -2);
    const int32_t wall = vmul(step_s16(r, SPU_R_WALL_VOL), reverb_read(r, src));
    if (write) reverb_write(r, dst, old + vmul(step_s16(r, SPU_R_IIR_VOL), int64_t(input) + wall - old));
}

// An all-pass stage on one channel; the delayed sample is read again after the write.
[[gnu::always_inline]] static inline int32_t reverb_all_pass(const ReverbStep& r, uint32_t addr_reg, int32_t vol,
                                                             int32_t delay, int32_t x, bool write) {
    x = x - vmul(vol, reverb_read(r, addr_reg, -delay));
    if (write) reverb_write(r, addr_reg, x);
    return vmul(vol, clamp16(x)) + reverb_read(r, addr_reg, -delay);
}

static void reverb_step(int32_t lin, int32_t rin, bool write) {
    ReverbStep r;
    memcpy(r.regs, &g_spu.spu_regs[SPU_R_APF1_OFF], sizeof r.regs);
    r.base = int64_t(g_spu.spu_regs[SPU_R_REVERB_MBASE]) * 8;
    r.size = int64_t(SPU_RAM_BYTES) - r.base;
    r.cur = int64_t(g_spu.rev_cur) - r.base;
    r.ram = g_spu.spu_ram;
    r.irq_live = (g_spu.spu_regs[SPU_R_CTRL] & SPU_CTRL_IRQ_ENABLE) != 0;
    const int32_t out_vol_l = reg_s16(SPU_R_REVERB_VOL_L), out_vol_r = reg_s16(SPU_R_REVERB_VOL_R);

    const int32_t lw = vmul(step_s16(r, SPU_R_IN_VOL_L), lin), rw = vmul(step_s16(r, SPU_R_IN_VOL_R), rin);
    reverb_reflect(r, SPU_R_SAME_L_DST, SPU_R_SAME_L_SRC, lw, write);
    reverb_reflect(r, SPU_R_SAME_R_DST, SPU_R_SAME_R_SRC, rw, write);
    reverb_reflect(r, SPU_R_DIFF_L_DST, SPU_R_DIFF_R_SRC, lw, write);
    reverb_reflect(r, SPU_R_DIFF_R_DST, SPU_R_DIFF_L_SRC, rw, write);

    int32_t l = vmul(step_s16(r, SPU_R_COMB1_VOL), reverb_read(r, SPU_R_COMB1_L)) +
                vmul(step_s16(r, SPU_R_COMB2_VOL), reverb_read(r, SPU_R_COMB2_L)) +
                vmul(step_s16(r, SPU_R_COMB3_VOL), reverb_read(r, SPU_R_COMB3_L)) +
                vmul(step_s16(r, SPU_R_COMB4_VOL), reverb_read(r, SPU_R_COMB4_L));
    int32_t rr = vmul(step_s16(r, SPU_R_COMB1_VOL), reverb_read(r, SPU_R_COMB1_R)) +
                 vmul(step_s16(r, SPU_R_COMB2_VOL), reverb_read(r, SPU_R_COMB2_R)) +
                 vmul(step_s16(r, SPU_R_COMB3_VOL), reverb_read(r, SPU_R_COMB3_R)) +
                 vmul(step_s16(r, SPU_R_COMB4_VOL), reverb_read(r, SPU_R_COMB4_R));

    const int32_t da = int32_t(step_reg(r, SPU_R_APF1_OFF)) * 8, db = int32_t(step_reg(r, SPU_R_APF2_OFF)) * 8;
    const int32_t apf1 = step_s16(r, SPU_R_APF1_VOL), apf2 = step_s16(r, SPU_R_APF2_VOL);
    l = reverb_all_pass(r, SPU_R_APF1_L, apf1, da, l, write);
    rr = reverb_all_pass(r, SPU_R_APF1_R, apf1, da, rr, write);
    l = reverb_all_pass(r, SPU_R_APF2_L, apf2, db, l, write);
    rr = reverb_all_pass(r, SPU_R_APF2_R, apf2, db, rr, write);

    g_spu.rev_out_l = vmul(out_vol_l, clamp16(l));
    g_spu.rev_out_r = vmul(out_vol_r, clamp16(rr));

    const uint32_t base = uint32_t(r.base);
    const uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
    g_spu.rev_cur = next > base ? next : base;
}

// The reverb output heard this frame; the step itself runs on every second frame with the
// average of the pair's inputs.
static void reverb_frame(int32_t rin_l, int32_t rin_r, bool write, int32_t* out_l, int32_t* out_r) {
    if (g_spu.rev_phase == 0) {
        g_spu.rev_in_hold_l = rin_l;
        g_spu.rev_in_hold_r = rin_r;
        *out_l = g_spu.rev_out_l;
        *out_r = g_spu.rev_out_r;
        g_spu.rev_phase = 1;
        return;
    }
    const int32_t before_l = g_spu.rev_out_l, before_r = g_spu.rev_out_r;
    reverb_step(clamp16((g_spu.rev_in_hold_l + rin_l) >> 1), clamp16((g_spu.rev_in_hold_r + rin_r) >> 1), write);
    *out_l = (before_l + g_spu.rev_out_l) >> 1;
    *out_r = (before_r + g_spu.rev_out_r) >> 1;
    g_spu.rev_phase = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Rendering.
 * ------------------------------------------------------------------------------------------- */

[[gnu::always_inline]] static inline void capture_write(uint32_t buffer, int32_t value) {
    const uint32_t a = buffer + g_spu.capture_pos;
    spu_irq_check(a, 2);
    g_spu.spu_ram[a] = uint8_t(value);
    g_spu.spu_ram[a + 1] = uint8_t(uint32_t(value) >> 8);
    spu_ram_written_note(a);
    spu_ram_written_note(a + 1);
}

static int32_t apply_main(int32_t mix, int32_t main_volume) {
    const int32_t v = (clamp16(mix) * main_volume) >> 15;
    return v > 32767 ? 32767 : v;
}

static bool any_voice_active(void) {
    for (const SpuVoice& voice : g_spu.voices)
        if (voice.active) return true;
    return false;
}

static void tap_main(SpuShadowTapFrame* tap, int32_t main_l, int32_t main_r, uint32_t enabled) {
    if (tap == nullptr) return;
    tap->main_half_l = int16_t(main_l >> 1);
    tap->main_half_r = int16_t(main_r >> 1);
    tap->enabled = enabled;
}

static void render_disabled(int16_t* out, int32_t count, bool tap_on, uint32_t n_tap) {
    memset(out, 0, size_t(count) * 2 * sizeof(int16_t));
    if (!tap_on) return;
    const int32_t main_l = spu_effective_volume(g_spu.spu_regs[SPU_R_MAIN_L], g_spu.sweep_main_env[0]);
    const int32_t main_r = spu_effective_volume(g_spu.spu_regs[SPU_R_MAIN_R], g_spu.sweep_main_env[1]);
    for (uint32_t i = 0; i < n_tap; i++) tap_main(&s_shadow_tap[i], main_l, main_r, 0);
    s_shadow_tap_frame = n_tap;
}

// The main volumes heard this frame; then the main sweeps take their tick.
static void main_volumes(int32_t* main_l, int32_t* main_r) {
    *main_l = spu_effective_volume(g_spu.spu_regs[SPU_R_MAIN_L], g_spu.sweep_main_env[0]);
    *main_r = spu_effective_volume(g_spu.spu_regs[SPU_R_MAIN_R], g_spu.sweep_main_env[1]);
    for (uint32_t side = 0; side < 2; side++)
        if (g_spu.spu_regs[SPU_R_MAIN_L + side] & 0x8000)
            sweep_env_step(&g_spu.sweep_main_env[side], g_spu.spu_regs[SPU_R_MAIN_L + side]);
}

// The stages of one enabled frame after the voices: CD input, capture, noise (unless the block
// advanced it already), reverb and the main volume; returns the frame's peak level.
static uint32_t finish_frame(int16_t* out, uint16_t ctrl, int32_t main_l, int32_t main_r, const SpuVoiceMix& mix,
                             bool noise_done, SpuShadowTapFrame* tap, int16_t* dry_trace) {
    int32_t dry_l = mix.dry_l, dry_r = mix.dry_r, rin_l = mix.rin_l, rin_r = mix.rin_r;
    if (dry_trace != nullptr) {
        dry_trace[0] = int16_t(clamp16(dry_l));
        dry_trace[1] = int16_t(clamp16(dry_r));
    }

    int32_t cd_l = 0, cd_r = 0;
    if (g_spu.cd_frame_count > 0) {
        cd_l = g_spu.cd_ring[g_spu.cd_read_pos][0];
        cd_r = g_spu.cd_ring[g_spu.cd_read_pos][1];
        g_spu.cd_read_pos = (g_spu.cd_read_pos + 1) % SPU_CD_RING_FRAMES;
        g_spu.cd_frame_count--;
    } else if ((ctrl & SPU_CTRL_CD_ENABLE) && g_spu.cd_push_frames > 0) {
        g_spu.cd_underflow_frames++;
    }
    if (ctrl & SPU_CTRL_CD_ENABLE) {
        const int32_t l = (reg_s16(SPU_R_CD_L) * cd_l) >> 15, r = (reg_s16(SPU_R_CD_R) * cd_r) >> 15;
        dry_l += l;
        dry_r += r;
        if (ctrl & SPU_CTRL_CD_REVERB) {
            rin_l += l;
            rin_r += r;
        }
    }

    capture_write(CAPTURE_CD_L, cd_l);
    capture_write(CAPTURE_CD_R, cd_r);
    capture_write(CAPTURE_VOICE1, mix.voice1);
    capture_write(CAPTURE_VOICE3, mix.voice3);
    g_spu.capture_pos = (g_spu.capture_pos + 2) & (SPU_CAPTURE_BYTES - 1);

    if (!noise_done) spu_noise_advance();

    int32_t rev_l, rev_r;
    reverb_frame(rin_l, rin_r, (ctrl & SPU_CTRL_REVERB_WRITE) != 0, &rev_l, &rev_r);

    const int32_t left = apply_main(dry_l + rev_l, main_l), right = apply_main(dry_r + rev_r, main_r);
    out[0] = int16_t(left);
    out[1] = int16_t(right);
    tap_main(tap, main_l, main_r, 1);

    const uint32_t al = uint32_t(left < 0 ? -left : left), ar = uint32_t(right < 0 ? -right : right);
    const uint32_t level = al > ar ? al : ar;
    if (level > 0) g_spu.nonzero_frames++;
    return level;
}

// One frame of the enabled pipeline, every stage in turn; returns its peak level.
static uint32_t render_frame(int16_t* out, uint16_t ctrl, bool voices_on, SpuShadowTapFrame* tap, int16_t* dry_trace) {
    int32_t main_l, main_r;
    main_volumes(&main_l, &main_r);
    SpuVoiceMix mix{};
    if (voices_on) spu_voices_mix(tap, &mix);
    return finish_frame(out, ctrl, main_l, main_r, mix, false, tap, dry_trace);
}

static bool s_blocks_on = true;

void spu_mix_set_blocks(bool on) { s_blocks_on = on; }

// Frames first to first + n of a call (n at most SPU_MIX_BLOCK_FRAMES) with the voices run one
// voice at a time; false, with nothing done, when that would not give the frame-by-frame result.
static bool render_block(int16_t* out, uint32_t first, uint32_t n, uint16_t ctrl, bool tap_on, uint32_t n_tap,
                         uint32_t* peak) {
    if (!s_blocks_on || !spu_voices_block_safe(n, ctrl)) return false;
    int16_t noise[SPU_MIX_BLOCK_FRAMES];
    for (uint32_t f = 0; f < n; f++) {
        noise[f] = int16_t(g_spu.noise_lfsr);
        spu_noise_advance();
    }
    SpuShadowTapFrame* tap = tap_on && first < n_tap ? &s_shadow_tap[first] : nullptr;
    const uint32_t tap_frames = tap != nullptr ? (n_tap - first < n ? n_tap - first : n) : 0;
    static SpuVoiceMix mix[SPU_MIX_BLOCK_FRAMES];
    // The main sweeps and the voices touch disjoint state: running the voices first is the same.
    spu_voices_mix_block(n, noise, tap, tap_frames, mix);
    for (uint32_t f = 0; f < n; f++) {
        const uint32_t i = first + f;
        int32_t main_l, main_r;
        main_volumes(&main_l, &main_r);
        spu_voices_block_events(f);
        const bool traced = i < n_tap;
        const uint32_t level = finish_frame(&out[2 * i], ctrl, main_l, main_r, mix[f], true,
                                            tap_on && traced ? &s_shadow_tap[i] : nullptr, traced ? s_dry_trace[i] : nullptr);
        if (level > *peak) *peak = level;
    }
    return true;
}

// Hands count frames of a buffer to a trace tap, silence past the first TRACE_CHUNK_FRAMES.
static void trace_with_silence(uint32_t tap, const int16_t* first, uint32_t n_first, int32_t count) {
    audio_trace_pcm(tap, first, int32_t(n_first));
    for (int32_t left = count - int32_t(n_first); left > 0; left -= int32_t(TRACE_CHUNK_FRAMES)) {
        const int32_t n = left < int32_t(TRACE_CHUNK_FRAMES) ? left : int32_t(TRACE_CHUNK_FRAMES);
        audio_trace_pcm(tap, &s_silence[0][0], n);
    }
}

void spu_render(int16_t* out, int32_t count) {
    if (out == nullptr || count <= 0) return;
    const uint16_t ctrl = g_spu.spu_regs[SPU_R_CTRL];
    const uint32_t n_tap = uint32_t(count) < TRACE_CHUNK_FRAMES ? uint32_t(count) : TRACE_CHUNK_FRAMES;
    const bool tap_on = spu_shadow_enabled() != 0;
    if (tap_on) memset(s_shadow_tap, 0, n_tap * sizeof s_shadow_tap[0]);
    s_shadow_tap_frame = 0;

    const bool enabled = (ctrl & SPU_CTRL_ENABLE) != 0;
    const bool voices_on = enabled && any_voice_active();
    uint32_t call_peak = 0;
    if (!enabled) {
        render_disabled(out, count, tap_on, n_tap);
    } else {
        for (uint32_t first = 0; first < uint32_t(count);) {
            const uint32_t left = uint32_t(count) - first;
            const uint32_t n = left < SPU_MIX_BLOCK_FRAMES ? left : SPU_MIX_BLOCK_FRAMES;
            if (!voices_on || !render_block(out, first, n, ctrl, tap_on, n_tap, &call_peak)) {
                for (uint32_t i = first; i < first + n; i++) {
                    const bool traced = i < n_tap;
                    SpuShadowTapFrame* tap = tap_on && traced ? &s_shadow_tap[i] : nullptr;
                    const uint32_t level = render_frame(&out[2 * i], ctrl, voices_on, tap, traced ? s_dry_trace[i] : nullptr);
                    if (level > call_peak) call_peak = level;
                }
            }
            first += n;
        }
        if (tap_on) s_shadow_tap_frame = n_tap;
    }

    g_spu.render_frames += uint64_t(count);
    g_spu.last_peak = call_peak;
    if (call_peak > g_spu.peak) g_spu.peak = call_peak;
    spu_shadow_process(out, count);
    audio_trace_pcm(AUDIO_TAP_SPU_MIX, out, count);
    if (enabled) trace_with_silence(AUDIO_TAP_VOICES, voices_on ? &s_dry_trace[0][0] : &s_silence[0][0], n_tap, count);
}

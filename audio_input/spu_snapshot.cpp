// SPU snapshot: registers, voices and the mixer's running state as one fixed 3,120-byte
// little-endian section (sound RAM travels as a section of its own), and the three CRC-32 part
// digests of that section for netplay desync reports.
//
// spu_snap_fields lists the section once, over a plain record (SpuSnap) copied out of and back
// into g_spu: 512 bytes of registers, 24 voice records of 106 bytes, a 64-byte global record.
// Only the length decides whether a section is taken. Fields that the voices and the mixer use as
// an index or in arithmetic that could overflow are brought into the range the SPU itself keeps
// them in; a section written by spu_snapshot_write is never changed by that.
#include <cstring>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "core/crc32.h"
#include "gpu/pst_fields.h"

namespace {

struct SpuSnap {
    uint16_t regs[SPU_REG_COUNT];
    SpuVoice voices[SPU_VOICE_COUNT];
    SpuSweep voice_sweep[SPU_VOICE_COUNT][2];
    uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t capture_pos;
    SpuSweep main_sweep[2];
};

template <typename S, typename Visit>
constexpr void spu_snap_fields(S& s, Visit&& v) {
    v(s.regs);
    for (uint32_t i = 0; i < SPU_VOICE_COUNT; i++) {
        auto& voice = s.voices[i];
        v(voice.active), v(voice.cur_addr), v(voice.repeat_addr), v(voice.samples), v(voice.prev);
        v(voice.sample_idx), v(voice.phase), v(voice.hist1), v(voice.hist2), v(voice.flags);
        v(voice.env), v(voice.env_counter), v(voice.env_phase);
        for (auto& sweep : s.voice_sweep[i]) v(sweep.level), v(sweep.counter);
    }
    v(s.transfer_addr), v(s.key_on_count), v(s.endx_latch), v(s.kon_latch), v(s.koff_latch);
    v(s.irq_flag), v(s.noise_lfsr), v(s.noise_timer), v(s.rev_cur), v(s.rev_phase);
    v(s.rev_in_hold_l), v(s.rev_in_hold_r), v(s.rev_out_l), v(s.rev_out_r), v(s.capture_pos);
    for (auto& sweep : s.main_sweep) v(sweep.level), v(sweep.counter);
}

constexpr auto kSpuFields = [](auto& s, auto&& v) { spu_snap_fields(s, v); };
static_assert(pst_fields_bytes<SpuSnap>(kSpuFields) == SPU_SNAPSHOT_BYTES, "the SPU section is 3,120 bytes");

enum : uint32_t {
    REGS_END = 512,
    VOICES_END = 3056,
    NOISE_TIMER_MAX = 0x20000,   // the longest noise period
    MIX_SUM_LIMIT = 1u << 24,    // far beyond what 24 voices can sum to
};

void capture(SpuSnap& s) {
    const SpuState& g = g_spu;
    std::memcpy(s.regs, g.spu_regs, sizeof s.regs);
    std::memcpy(s.voices, g.voices, sizeof s.voices);
    std::memcpy(s.voice_sweep, g.sweep_voice_env, sizeof s.voice_sweep);
    s.transfer_addr = g.transfer_addr;
    s.key_on_count = g.key_on_count;
    s.endx_latch = g.endx_latch;
    s.kon_latch = g.kon_latch;
    s.koff_latch = g.koff_latch;
    s.irq_flag = g.irq_flag;
    s.noise_lfsr = g.noise_lfsr;
    s.noise_timer = g.noise_timer;
    s.rev_cur = g.rev_cur;
    s.rev_phase = g.rev_phase;
    s.rev_in_hold_l = g.rev_in_hold_l;
    s.rev_in_hold_r = g.rev_in_hold_r;
    s.rev_out_l = g.rev_out_l;
    s.rev_out_r = g.rev_out_r;
    s.capture_pos = g.capture_pos;
    std::memcpy(s.main_sweep, g.sweep_main_env, sizeof s.main_sweep);
}

int32_t clamp_sum(int32_t v) {
    const int32_t limit = int32_t(MIX_SUM_LIMIT);
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// A damaged section must not send a voice or the mixer outside its buffers: the play position
// stays inside the decoded block (past its end, the next block is fetched), the transfer and
// capture positions inside their areas, and the running sums small enough not to overflow.
void bring_into_range(SpuSnap& s) {
    for (SpuVoice& voice : s.voices)
        if (voice.sample_idx < 0 || voice.sample_idx > int32_t(SPU_BLOCK_SAMPLES))
            voice.sample_idx = int32_t(SPU_BLOCK_SAMPLES);
    s.transfer_addr &= SPU_ADDR_MASK;
    s.capture_pos &= SPU_CAPTURE_BYTES - 1;
    if (s.noise_timer < 0 || s.noise_timer > int32_t(NOISE_TIMER_MAX)) s.noise_timer = 0;
    s.rev_in_hold_l = clamp_sum(s.rev_in_hold_l);
    s.rev_in_hold_r = clamp_sum(s.rev_in_hold_r);
    s.rev_out_l = clamp_sum(s.rev_out_l);
    s.rev_out_r = clamp_sum(s.rev_out_r);
}

void apply(const SpuSnap& s) {
    SpuState& g = g_spu;
    std::memcpy(g.spu_regs, s.regs, sizeof g.spu_regs);
    std::memcpy(g.voices, s.voices, sizeof g.voices);
    std::memcpy(g.sweep_voice_env, s.voice_sweep, sizeof g.sweep_voice_env);
    g.transfer_addr = s.transfer_addr;
    g.key_on_count = s.key_on_count;
    g.endx_latch = s.endx_latch;
    g.kon_latch = s.kon_latch;
    g.koff_latch = s.koff_latch;
    g.irq_flag = s.irq_flag;
    g.noise_lfsr = s.noise_lfsr;
    g.noise_timer = s.noise_timer;
    g.rev_cur = s.rev_cur;
    g.rev_phase = s.rev_phase;
    g.rev_in_hold_l = s.rev_in_hold_l;
    g.rev_in_hold_r = s.rev_in_hold_r;
    g.rev_out_l = s.rev_out_l;
    g.rev_out_r = s.rev_out_r;
    g.capture_pos = s.capture_pos;
    std::memcpy(g.sweep_main_env, s.main_sweep, sizeof g.sweep_main_env);
}

// The part digests reuse one scratch section; it lives for the process.
uint8_t s_digest_scratch[SPU_SNAPSHOT_BYTES];

uint32_t crc32_of(const uint8_t* data, uint32_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

}  // namespace

uint32_t spu_snapshot_bytes(void) { return SPU_SNAPSHOT_BYTES; }

void spu_snapshot_write(void* buffer) {
    if (buffer == nullptr) return;
    SpuSnap s{};
    capture(s);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    PstCursor c{bytes, bytes + SPU_SNAPSHOT_BYTES, 0};
    PstWriter w{&c};
    spu_snap_fields(static_cast<const SpuSnap&>(s), w);
}

int spu_snapshot_read(const void* blob, uint32_t length) {
    if (blob == nullptr || length != SPU_SNAPSHOT_BYTES) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    PstCursor c{const_cast<uint8_t*>(bytes), bytes + length, 0};
    SpuSnap s{};
    PstReader r{&c};
    spu_snap_fields(s, r);
    if (!r.ok) return 0;
    bring_into_range(s);
    apply(s);
    return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
    if (out == nullptr) return;
    spu_snapshot_write(s_digest_scratch);
    out->regs = crc32_of(s_digest_scratch, REGS_END);
    out->voices = crc32_of(s_digest_scratch + REGS_END, VOICES_END - REGS_END);
    out->globals = crc32_of(s_digest_scratch + VOICES_END, uint32_t(SPU_SNAPSHOT_BYTES) - VOICES_END);
}

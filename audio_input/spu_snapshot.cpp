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
#include "base/crc32.h"
#include "base/pst_cursor.h"
#include "base/pst_fields.h"

namespace {

// The section's part of SpuState, with SpuState's field names so that one copy serves both ways.
struct SpuSnap {
    uint16_t spu_regs[SPU_REG_COUNT];
    SpuVoice voices[SPU_VOICE_COUNT];
    SpuSweep sweep_voice_env[SPU_VOICE_COUNT][2];
    uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t capture_pos;
    SpuSweep sweep_main_env[2];
};

template <typename S, typename Visit>
constexpr void spu_snap_fields(S& s, Visit&& v) {
    v(s.spu_regs);
    for (uint32_t i = 0; i < SPU_VOICE_COUNT; i++) {
        auto& voice = s.voices[i];
        v(voice.active), v(voice.cur_addr), v(voice.repeat_addr), v(voice.samples), v(voice.prev);
        v(voice.sample_idx), v(voice.phase), v(voice.hist1), v(voice.hist2), v(voice.flags);
        v(voice.env), v(voice.env_counter), v(voice.env_phase);
        for (auto& sweep : s.sweep_voice_env[i]) v(sweep.level), v(sweep.counter);
    }
    v(s.transfer_addr), v(s.key_on_count), v(s.endx_latch), v(s.kon_latch), v(s.koff_latch);
    v(s.irq_flag), v(s.noise_lfsr), v(s.noise_timer), v(s.rev_cur), v(s.rev_phase);
    v(s.rev_in_hold_l), v(s.rev_in_hold_r), v(s.rev_out_l), v(s.rev_out_r), v(s.capture_pos);
    for (auto& sweep : s.sweep_main_env) v(sweep.level), v(sweep.counter);
}

constexpr auto kSpuFields = [](auto& s, auto&& v) { spu_snap_fields(s, v); };
static_assert(pst_fields_bytes<SpuSnap>(kSpuFields) == SPU_SNAPSHOT_BYTES, "the SPU section is 3,120 bytes");

enum : uint32_t {
    REGS_END = 512,
    VOICES_END = 3056,
    NOISE_TIMER_MAX = 0x20000,   // the longest noise period
    MIX_SUM_LIMIT = 1u << 24,    // far beyond what 24 voices can sum to
};

// Copies the section's fields between g_spu and a SpuSnap, either way.
template <typename From, typename To>
void copy_section(const From& f, To& t) {
    std::memcpy(t.spu_regs, f.spu_regs, sizeof t.spu_regs);
    std::memcpy(t.voices, f.voices, sizeof t.voices);
    std::memcpy(t.sweep_voice_env, f.sweep_voice_env, sizeof t.sweep_voice_env);
    std::memcpy(t.sweep_main_env, f.sweep_main_env, sizeof t.sweep_main_env);
    t.transfer_addr = f.transfer_addr;
    t.key_on_count = f.key_on_count;
    t.endx_latch = f.endx_latch;
    t.kon_latch = f.kon_latch;
    t.koff_latch = f.koff_latch;
    t.irq_flag = f.irq_flag;
    t.noise_lfsr = f.noise_lfsr;
    t.noise_timer = f.noise_timer;
    t.rev_cur = f.rev_cur;
    t.rev_phase = f.rev_phase;
    t.rev_in_hold_l = f.rev_in_hold_l;
    t.rev_in_hold_r = f.rev_in_hold_r;
    t.rev_out_l = f.rev_out_l;
    t.rev_out_r = f.rev_out_r;
    t.capture_pos = f.capture_pos;
}

// What the SPU itself keeps its positions and sums in: a damaged section would send a voice or
// the mixer outside its buffers, so one outside is refused, naming the field.
int in_range(const SpuSnap& s) {
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++)
        if (s.voices[v].sample_idx < 0 || s.voices[v].sample_idx > int32_t(SPU_BLOCK_SAMPLES))
            return pst_refuse("voice %u sample_idx %d is outside 0..%u", v, s.voices[v].sample_idx,
                              uint32_t(SPU_BLOCK_SAMPLES));
    if (s.transfer_addr > SPU_ADDR_MASK) return pst_refuse_over("transfer_addr", s.transfer_addr, SPU_ADDR_MASK);
    if (s.capture_pos >= SPU_CAPTURE_BYTES) return pst_refuse_over("capture_pos", s.capture_pos, SPU_CAPTURE_BYTES - 1);
    if (s.noise_timer < 0 || s.noise_timer > int32_t(NOISE_TIMER_MAX))
        return pst_refuse("noise_timer %d is outside 0..%u", s.noise_timer, uint32_t(NOISE_TIMER_MAX));
    const struct {
        const char* name;
        int32_t value;
    } sums[] = {{"rev_in_hold_l", s.rev_in_hold_l}, {"rev_in_hold_r", s.rev_in_hold_r},
                {"rev_out_l", s.rev_out_l},         {"rev_out_r", s.rev_out_r}};
    for (const auto& sum : sums)
        if (sum.value < -int32_t(MIX_SUM_LIMIT) || sum.value > int32_t(MIX_SUM_LIMIT))
            return pst_refuse("%s %d is outside -%u..%u", sum.name, sum.value, uint32_t(MIX_SUM_LIMIT),
                              uint32_t(MIX_SUM_LIMIT));
    return 1;
}

// The part digests reuse one scratch section; it lives for the process.
uint8_t s_digest_scratch[SPU_SNAPSHOT_BYTES];

uint32_t crc32_of(const uint8_t* data, uint32_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

}  // namespace

uint32_t spu_snapshot_bytes(void) { return SPU_SNAPSHOT_BYTES; }

void spu_snapshot_write(void* buffer) {
    if (buffer == nullptr) return;
    SpuSnap s{};
    copy_section(g_spu, s);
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
    if (!r.ok || !in_range(s)) return 0;
    copy_section(s, g_spu);
    return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
    if (out == nullptr) return;
    spu_snapshot_write(s_digest_scratch);
    out->regs = crc32_of(s_digest_scratch, REGS_END);
    out->voices = crc32_of(s_digest_scratch + REGS_END, VOICES_END - REGS_END);
    out->globals = crc32_of(s_digest_scratch + VOICES_END, uint32_t(SPU_SNAPSHOT_BYTES) - VOICES_END);
}

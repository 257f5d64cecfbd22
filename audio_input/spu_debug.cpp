// SPU event ring and debug readers. The ring's storage is taken on the first event, so a run that
// never records holds none of its 32 MiB; an event that finds no storage is dropped uncounted.
// The sequence and the next index advance together; the event of sequence q sits at q modulo
// the capacity.
#include "audio_input/spu_debug.h"

#include <cstdlib>
#include <cstring>

#include "audio_input/spu_state.h"
#include "base/frame_count.h"

// Null until the first event; after that the block is kept, and a reset clears it without freeing
// it.
static SpuEvent* s_events;
static uint64_t s_event_seq;
// Equal to the low 32 bits of s_event_seq, since both start at 0 and advance together;
// spu_event_get relies on this when it finds slots from the sequence alone.
static uint32_t s_event_idx;

// Masking stands in for the modulo, which holds only while the capacity is a power of two.
enum : uint32_t { EVENT_MASK = SPU_EVENT_CAPACITY - 1 };

void spu_event_record(uint8_t kind, uint8_t voice, uint32_t value) {
    if (s_events == nullptr) {
        s_events = static_cast<SpuEvent*>(std::calloc(SPU_EVENT_CAPACITY, sizeof(SpuEvent)));
        if (s_events == nullptr) return;
    }
    SpuEvent& e = s_events[s_event_idx & EVENT_MASK];
    // Clearing the reused slot keeps an event without a voice from showing the pitch and volumes
    // of the event it overwrites.
    e = SpuEvent{};
    e.seq = s_event_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = voice;
    e.value = value;
    // The registers are copied as they stand at the event, so later writes do not alter the
    // record. A voice number outside 0 to 23, as interrupt events use, leaves these fields zero.
    if (voice < SPU_VOICE_COUNT) {
        const uint16_t* regs = &g_spu.spu_regs[uint32_t(voice) * SPU_VOICE_REGS];
        e.pitch = regs[SPU_V_PITCH];
        e.adsr_lo = regs[SPU_V_ADSR_LO];
        e.adsr_hi = regs[SPU_V_ADSR_HI];
        e.vol_l = regs[SPU_V_VOL_L];
        e.vol_r = regs[SPU_V_VOL_R];
    }
    s_event_seq++;
    s_event_idx++;
}

// Both counters have to be reset together, or sequences would no longer match their slots.
void spu_event_reset(void) {
    if (s_events != nullptr) std::memset(s_events, 0, size_t(SPU_EVENT_CAPACITY) * sizeof(SpuEvent));
    s_event_seq = 0;
    s_event_idx = 0;
}

// Counts events already overwritten in the ring too, so it can exceed what spu_event_get is able
// to return.
uint64_t spu_event_total(void) { return s_event_seq; }

uint32_t spu_event_get(SpuEvent* out, uint32_t max) {
    if (out == nullptr || max == 0 || s_events == nullptr || s_event_seq == 0) return 0;
    // The newest n events are returned, oldest first. With 10 recorded and max 4, first is 6 and
    // sequences 6 to 9 are copied.
    uint64_t n = s_event_seq < uint64_t(SPU_EVENT_CAPACITY) ? s_event_seq : uint64_t(SPU_EVENT_CAPACITY);
    if (max < n) n = max;
    const uint64_t first = s_event_seq - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(first + i) & EVENT_MASK];
    return uint32_t(n);
}

/* Debug readers */

static uint32_t active_mask(void) {
    uint32_t mask = 0;
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++)
        if (g_spu.voices[v].active) mask |= 1u << v;
    return mask;
}

static int16_t main_volume_shown(uint16_t reg, const SpuSweep& sweep) {
    // Sweep levels are kept at twice the register scale, so halving brings them back to it.
    if (reg & 0x8000) return int16_t(sweep.level >> 1);
    // Shifting up and back down extends the sign from bit 14: 0x3FFF stays 16383, while 0x4000
    // becomes -16384.
    return int16_t(int16_t(uint16_t(reg << 1)) >> 1);
}

// Relies on the high half sitting in the register right after the low one.
static uint32_t reg_pair(uint32_t lo) { return uint32_t(g_spu.spu_regs[lo]) | uint32_t(g_spu.spu_regs[lo + 1]) << 16; }

void spu_debug_info(SpuDebugInfo* out) {
    if (out == nullptr) return;
    const SpuState& g = g_spu;
    *out = SpuDebugInfo{};
    out->ctrl = g.spu_regs[SPU_R_CTRL];
    out->active_mask = active_mask();
    out->main_l = main_volume_shown(g.spu_regs[SPU_R_MAIN_L], g.sweep_main_env[0]);
    out->main_r = main_volume_shown(g.spu_regs[SPU_R_MAIN_R], g.sweep_main_env[1]);
    out->cd_l = int16_t(g.spu_regs[SPU_R_CD_L]);
    out->cd_r = int16_t(g.spu_regs[SPU_R_CD_R]);
    out->key_on_count = g.key_on_count;
    out->render_frames = g.render_frames;
    out->nonzero_frames = g.nonzero_frames;
    out->last_peak = g.last_peak;
    out->peak = g.peak;
    out->cd_frames = g.cd_frame_count;
    out->cd_push_frames = g.cd_push_frames;
    out->cd_overflow_frames = g.cd_overflow_frames;
    out->cd_underflow_frames = g.cd_underflow_frames;
}

void spu_get_global_state(SpuGlobalState* out) {
    if (out == nullptr) return;
    const SpuState& g = g_spu;
    *out = SpuGlobalState{};
    out->ctrl = g.spu_regs[SPU_R_CTRL];
    out->main_l = g.spu_regs[SPU_R_MAIN_L];
    out->main_r = g.spu_regs[SPU_R_MAIN_R];
    // The latches keep the last written halves, including bits beyond voice 23, which the mask
    // removes. key_on and key_off do not clear them, so a set bit means last requested, not
    // pending.
    out->kon = g.kon_latch & 0xFFFFFF;
    out->koff = g.koff_latch & 0xFFFFFF;
    out->pmon = reg_pair(SPU_R_PMON_LO);
    out->non = reg_pair(SPU_R_NON_LO);
    out->eon = reg_pair(SPU_R_EON_LO);
    out->endx = g.endx_latch & 0xFFFFFF;
    out->active_mask = active_mask();
    out->irq_flag = g.irq_flag;
    out->reverb_on = (g.spu_regs[SPU_R_CTRL] >> 7) & 1;
    out->irq_addr = uint32_t(g.spu_regs[SPU_R_IRQ_ADDR]) * 8;
    out->reverb_mbase = uint32_t(g.spu_regs[SPU_R_REVERB_MBASE]) * 8;
    // A write to the base register sets this position to the base, so the two agree right after
    // such a write.
    out->reverb_cur = g.rev_cur;
    out->capture_pos = g.capture_pos;
    out->noise_lfsr = g.noise_lfsr;
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        if (g.spu_regs[v * SPU_VOICE_REGS + SPU_V_VOL_L] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (g.spu_regs[v * SPU_VOICE_REGS + SPU_V_VOL_R] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    // Bit 0 is the left main volume in sweep mode, bit 1 the right.
    out->sweep_main = (g.spu_regs[SPU_R_MAIN_L] >> 15) | ((g.spu_regs[SPU_R_MAIN_R] >> 15) << 1);
}

void spu_get_voice_state(uint32_t v, SpuVoiceState* out) {
    if (out == nullptr) return;
    *out = SpuVoiceState{};
    // The output is cleared before this test, so a voice number out of range yields an all-zero
    // state, not leftovers from the caller.
    if (v >= SPU_VOICE_COUNT) return;
    const SpuVoice& voice = g_spu.voices[v];
    const uint16_t* regs = &g_spu.spu_regs[v * SPU_VOICE_REGS];
    out->active = voice.active;
    out->vol_l = regs[SPU_V_VOL_L];
    out->vol_r = regs[SPU_V_VOL_R];
    out->pitch = regs[SPU_V_PITCH];
    out->start = regs[SPU_V_START];
    out->adsr_lo = regs[SPU_V_ADSR_LO];
    out->adsr_hi = regs[SPU_V_ADSR_HI];
    out->loop = regs[SPU_V_LOOP];
    out->cur_addr = voice.cur_addr;
    out->repeat_addr = voice.repeat_addr;
    out->flags = voice.flags;
    out->sample_idx = uint8_t(voice.sample_idx);
    out->phase = uint16_t(voice.phase);
    out->env = voice.env;
    out->env_phase = voice.env_phase;
    // The raw registers above may hold sweep settings; these two give the volume in effect, from
    // the same spu_effective_volume that the mirror reads use.
    out->vol_cur_l = int16_t(spu_effective_volume(regs[SPU_V_VOL_L], g_spu.sweep_voice_env[v][0]));
    out->vol_cur_r = int16_t(spu_effective_volume(regs[SPU_V_VOL_R], g_spu.sweep_voice_env[v][1]));
}

uint32_t spu_ram_peek(uint32_t address, uint8_t* out, uint32_t length) {
    // Past this test the room is at least one byte, so the subtraction below cannot wrap.
    if (out == nullptr || address > SPU_ADDR_MASK) return 0;
    const uint32_t room = SPU_RAM_BYTES - address;
    const uint32_t n = length < room ? length : room;
    // A plain copy: unlike spu_dma_read it neither checks the IRQ address nor moves the transfer
    // address, so looking does not disturb the guest. A request for 64 bytes at 0x7FFF0 is cut to
    // 16.
    std::memcpy(out, g_spu.spu_ram + address, n);
    return n;
}

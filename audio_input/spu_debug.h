// SPU event ring and debug readers: a ring of the last 1,048,576 key-on, key-off, block-end and
// interrupt events with the voice's registers at the time, and read-only copies of the SPU's
// state for the debug server. None of them changes what the guest hears or sees.
#pragma once

#include <cstdint>

extern "C" {

enum : uint8_t {
    SPU_EVENT_KEYON = 1,
    SPU_EVENT_KEYOFF = 2,
    SPU_EVENT_END_STOP = 3,
    SPU_EVENT_END_LOOP = 4,
    SPU_EVENT_IRQ = 5,
    SPU_EVENT_VOICE_NONE = 255,  // the voice of an IRQ event
};

enum : uint32_t { SPU_EVENT_CAPACITY = 1u << 20 };

// One event; for voices 0..23 the register fields are the voice's registers at the time, for an
// IRQ event they are 0.
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;  // host frame
    uint8_t kind;
    uint8_t voice;
    uint16_t pitch;
    uint32_t value;  // the address the event refers to
    uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};

// Records one SPU event with the address it refers to.
void spu_event_record(uint8_t kind, uint8_t voice, uint32_t value);
// Clears the ring and its counters (spu_init calls it).
void spu_event_reset(void);
// Events ever recorded.
uint64_t spu_event_total(void);
// Copies the newest min(max, total, capacity) events, oldest first; returns how many (0 for a
// null out or a max of 0).
uint32_t spu_event_get(SpuEvent* out, uint32_t max);

struct SpuDebugInfo {
    uint32_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;  // register sign-extended from 15 bits, or the sweep level / 2
    int16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    uint32_t last_peak, peak, cd_frames;  // cd_frames: the CD ring's fill
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};

struct SpuGlobalState {
    uint16_t ctrl, main_l, main_r;
    uint32_t kon, koff;  // latches, 24 bits
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_on;
    uint32_t irq_addr, reverb_mbase, reverb_cur, capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;  // bit v: the voice's volume register sweeps
    uint32_t sweep_main;                  // bit 0 main left, bit 1 main right sweeping
};

struct SpuVoiceState {
    uint32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;  // start and loop in 8-byte units
    uint32_t cur_addr, repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase;  // low half of the pitch counter
    uint16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l, vol_cur_r;  // effective volumes
};

// Each ignores a null out; a voice above 23 reads as all 0.
void spu_debug_info(SpuDebugInfo* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_get_voice_state(uint32_t v, SpuVoiceState* out);
// Copies min(length, 0x80000 - address) bytes of sound RAM; 0 for a null out or an address past
// the end.
uint32_t spu_ram_peek(uint32_t address, uint8_t* out, uint32_t length);

}  // extern "C"

// SPU registers, sound RAM and the transfer paths.
//
// State flow. Every register write lands in spu_regs and takes its side effect at once: key on and
// key off change voices, the transfer FIFO and DMA channel 4 move data at transfer_addr, and the
// IRQ address, transfer address and ctrl writes check sound RAM against the IRQ address. Voices
// only advance when spu_render (spu_mix.cpp) steps them (spu_voice.cpp). Interrupt 9 fires once
// when enabled sound RAM at the IRQ address is touched and stays quiet until ctrl bit 6 is
// cleared, which acknowledges it.
#include "audio_input/spu.h"

#include <cstring>

#include "audio_input/audio_trace.h"
#include "audio_input/spu_debug.h"
#include "audio_input/spu_state.h"
#include "base/irq_lines.h"

// The register file ends at 0x1F801E00, the very address where the volume mirror begins, so
// spu_read tests two adjoining ranges while spu_write accepts just the first.
enum : uint32_t {
    SPU_VOICE_REG_END = uint32_t(SPU_VOICE_COUNT) * SPU_VOICE_REGS,  // first global register index
    SPU_REG_END = SPU_REG_BASE + 2 * SPU_REG_COUNT,
    SPU_VOLUME_MIRROR_END = SPU_VOLUME_MIRROR_BASE + 4 * SPU_VOICE_COUNT,
    SPU_STATUS_CAPTURE_HALF = 0x0800,
};

SpuState g_spu;

// One bit per 4 KiB page: 128 pages in two 64-bit words.
uint64_t g_spu_ram_written[SPU_RAM_WRITTEN_WORDS];

// Needed wherever sound RAM changes wholesale without spu_ram_written_note, as the memset in
// spu_init does; otherwise the next snapshot would keep stale pages.
void spu_ram_written_mark_all(void) { memset(g_spu_ram_written, 0xFF, sizeof g_spu_ram_written); }

// Taking the set empties it, so the caller then holds the sole record of those pages and has to
// copy them or carry the bits forward.
void spu_ram_written_take(uint64_t out[SPU_RAM_WRITTEN_WORDS]) {
    memcpy(out, g_spu_ram_written, sizeof g_spu_ram_written);
    memset(g_spu_ram_written, 0, sizeof g_spu_ram_written);
}

int spu_init(void) {
    memset(&g_spu, 0, sizeof g_spu);
    spu_ram_written_mark_all();
    spu_mix_reset();
    spu_event_reset();
    return spu_shadow_reset();
}

uint8_t* spu_get_ram(void) { return g_spu.spu_ram; }
uint8_t* spu_get_ram_ptr(void) { return g_spu.spu_ram; }
uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

/* ---------------------------------------------------------------------------------------------
 * Interrupt 9.
 * ------------------------------------------------------------------------------------------- */

void spu_irq_match(uint32_t a, uint32_t n) {
    // With a and n both 0, n - 1 would wrap below zero and the loop would run over about half a
    // billion units.
    if (n == 0) return;
    // The IRQ address register counts 8-byte units, so the byte range is widened to whole units.
    // For a = 0x1006 and n = 4 the units are 0x200 and 0x201, and an IRQ address in either one
    // matches.
    const uint32_t first = (a & SPU_ADDR_MASK) / 8, last = ((a & SPU_ADDR_MASK) + n - 1) / 8;
    const uint16_t irq_unit = g_spu.spu_regs[SPU_R_IRQ_ADDR];
    for (uint32_t u = first; u <= last; u++) {
        // The cast wraps a range that runs past the end of sound RAM: unit 0x10000 compares as
        // unit 0. While irq_flag is still set a match raises nothing, which gives one interrupt
        // per acknowledgement.
        if (uint16_t(u) != irq_unit || g_spu.irq_flag) continue;
        g_spu.irq_flag = 1;
        psx_irq_raise(IRQ_SPU, int32_t(u * 8));
        spu_event_record(SPU_EVENT_IRQ, SPU_EVENT_VOICE_NONE, u * 8);
        return;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Transfers: the FIFO moves halfwords, DMA channel 4 words; both advance and wrap the address
 * even when the data would cross the end of sound RAM and is dropped.
 * ------------------------------------------------------------------------------------------- */

static void fifo_write(uint16_t value) {
    const uint32_t a = g_spu.transfer_addr;
    // The check comes before the bounds test, so an access whose data is dropped can still raise
    // the interrupt.
    spu_irq_check(a, 2);
    if (a + 1 <= SPU_ADDR_MASK) {
        g_spu.spu_ram[a] = uint8_t(value);
        g_spu.spu_ram[a + 1] = uint8_t(value >> 8);
        spu_ram_written_note(a);
        spu_ram_written_note(a + 1);
    }
    g_spu.transfer_addr = (a + 2) & SPU_ADDR_MASK;
}

void spu_dma_write(uint32_t word) {
    const uint32_t a = g_spu.transfer_addr;
    spu_irq_check(a, 4);
    // A halfword through the FIFO can leave the address 2 short of a word boundary: at 0x7FFFE a
    // word would need bytes up to 0x80001, so it is dropped and the address becomes 2.
    if (a + 3 <= SPU_ADDR_MASK) {
        for (uint32_t i = 0; i < 4; i++) g_spu.spu_ram[a + i] = uint8_t(word >> (8 * i));
        // Four bytes touch at most two pages, so noting the first and last is enough: a word at
        // 0xFFE marks pages 0 and 1.
        spu_ram_written_note(a);
        spu_ram_written_note(a + 3);
    }
    g_spu.transfer_addr = (a + 4) & SPU_ADDR_MASK;
}

uint32_t spu_dma_read(void) {
    const uint32_t a = g_spu.transfer_addr;
    spu_irq_check(a, 4);
    uint32_t word = 0;
    // A word that would cross the end reads as 0, yet the address below still advances.
    if (a + 3 <= SPU_ADDR_MASK)
        for (uint32_t i = 0; i < 4; i++) word |= uint32_t(g_spu.spu_ram[a + i]) << (8 * i);
    g_spu.transfer_addr = (a + 4) & SPU_ADDR_MASK;
    return word;
}

// Each transfer finishes inside its own call, so there is no busy state to report.
int spu_dma_ready(void) { return 1; }

/* ---------------------------------------------------------------------------------------------
 * Key on and key off.
 * ------------------------------------------------------------------------------------------- */

static void key_on(uint32_t mask) {
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        // Bits 24 to 31 of the mask, which a write to the high key register can set, name no voice
        // and are never reached.
        if ((mask & (1u << v)) == 0) continue;
        SpuVoice& voice = g_spu.voices[v];
        const uint16_t* regs = &g_spu.spu_regs[v * SPU_VOICE_REGS];
        // Key on restarts a voice that is already playing: its envelope level and decoder state go
        // to zero. Registers and volume sweeps live outside SpuVoice and survive.
        memset(&voice, 0, sizeof voice);
        voice.active = 1;
        // The index starts past the last sample of a block, not at 0, because the memset has left
        // no decoded samples to play.
        voice.sample_idx = SPU_BLOCK_SAMPLES;
        voice.env_phase = SPU_ENV_ATTACK;
        // The memset wiped the repeat address, so it is reloaded from the register. The mask
        // rounds down to a 16-byte ADPCM block: a register value of 0x203 gives 0x1018, then
        // 0x1010.
        voice.repeat_addr = (uint32_t(regs[SPU_V_LOOP]) * 8) & 0x7FFF0;
        voice.cur_addr = (uint32_t(regs[SPU_V_START]) * 8) & 0x7FFF0;
        g_spu.endx_latch &= ~(1u << v);
        g_spu.key_on_count++;
        spu_event_record(SPU_EVENT_KEYON, uint8_t(v), voice.cur_addr);
    }
}

static void key_off(uint32_t mask) {
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        SpuVoice& voice = g_spu.voices[v];
        if ((mask & (1u << v)) == 0 || !voice.active) continue;
        spu_event_record(SPU_EVENT_KEYOFF, uint8_t(v), voice.cur_addr);
        // The voice stays active and keeps its envelope level, so the release starts from wherever
        // the envelope stood. The counter is cleared so that no timing carries over from the
        // previous phase.
        voice.env_phase = SPU_ENV_RELEASE;
        voice.env_counter = 0;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Register reads.
 * ------------------------------------------------------------------------------------------- */

// A volume as the current-volume registers show it.
static uint16_t current_volume(uint16_t reg, const SpuSweep& sweep) { return uint16_t(spu_effective_volume(reg, sweep)); }

static uint16_t status_word(void) {
    const uint16_t ctrl = g_spu.spu_regs[SPU_R_CTRL];
    // The low six bits echo ctrl, and ctrl bit 5 shows up again as bit 7: a ctrl of 0x0020 reads
    // as 0x00A0 when no other condition holds.
    uint16_t s = ctrl & 0x3F;
    if (g_spu.irq_flag) s |= 0x40;
    if (ctrl & 0x20) s |= 0x80;
    if (g_spu.capture_pos >= SPU_CAPTURE_BYTES / 2) s |= SPU_STATUS_CAPTURE_HALF;
    return s;
}

uint32_t spu_read(uint32_t address) {
    if (address >= SPU_VOLUME_MIRROR_BASE && address < SPU_VOLUME_MIRROR_END) {
        // Each voice has four mirror bytes, left halfword first: 0x1F801E06 is offset 6, so voice
        // 1, right side.
        const uint32_t v = (address - SPU_VOLUME_MIRROR_BASE) / 4, side = (address >> 1) & 1;
        return current_volume(g_spu.spu_regs[v * SPU_VOICE_REGS + side], g_spu.sweep_voice_env[v][side]);
    }
    if (address < SPU_REG_BASE || address >= SPU_REG_END) return 0;
    const uint32_t i = (address - SPU_REG_BASE) / 2;
    const uint16_t reg = g_spu.spu_regs[i];
    if (i < SPU_VOICE_REG_END) {
        const uint32_t v = i / SPU_VOICE_REGS, field = i % SPU_VOICE_REGS;
        // With bit 15 set the register holds sweep settings, so the read returns the moving level
        // instead. The field number doubles as the sweep's side index, which relies on left being
        // 0 and right 1.
        if (field == SPU_V_VOL_L || field == SPU_V_VOL_R)
            return (reg & 0x8000) ? uint16_t(g_spu.sweep_voice_env[v][field].level) : reg;
        if (field == SPU_V_ENV) return g_spu.voices[v].env;
        return reg;
    }
    switch (i) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R:
        return (reg & 0x8000) ? uint16_t(g_spu.sweep_main_env[i - SPU_R_MAIN_L].level) : reg;
    case SPU_R_ENDX_LO: return g_spu.endx_latch & 0xFFFF;
    case SPU_R_ENDX_HI: return (g_spu.endx_latch >> 16) & 0xFF;
    case SPU_R_STATUS: return status_word();
    case SPU_R_CUR_MAIN_L:
    case SPU_R_CUR_MAIN_R: {
        const uint32_t side = i - SPU_R_CUR_MAIN_L;
        return current_volume(g_spu.spu_regs[SPU_R_MAIN_L + side], g_spu.sweep_main_env[side]);
    }
    default: return reg;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Register writes.
 * ------------------------------------------------------------------------------------------- */

// A volume write restarts the sweep's timing; a fixed volume also becomes the level a later
// sweep starts from.
static void volume_written(SpuSweep& sweep, uint16_t value) {
    // A write with bit 15 set leaves the level alone, so the new sweep carries on from the current
    // one. For a fixed volume the shift turns bit 14 into the sign: 0x3FFF becomes 0x7FFE and
    // 0x4000 becomes -32768.
    sweep.counter = 0;
    if ((value & 0x8000) == 0) sweep.level = int16_t(uint16_t(value << 1));
}

static void write_voice_register(uint32_t v, uint32_t field, uint16_t value) {
    switch (field) {
    case SPU_V_VOL_L:
    case SPU_V_VOL_R: volume_written(g_spu.sweep_voice_env[v][field], value); break;
    // A loop write reaches a playing voice at once, whereas the start address has no case here
    // because key_on reads it from spu_regs.
    case SPU_V_LOOP: g_spu.voices[v].repeat_addr = (uint32_t(value) * 8) & 0x7FFF0; break;
    default: break;
    }
}

void spu_write(uint32_t address, uint32_t value) {
    if (address < SPU_REG_BASE || address >= SPU_REG_END) return;
    const uint16_t h = uint16_t(value);
    const uint32_t i = (address - SPU_REG_BASE) / 2;
    audio_trace_event(AUDIO_EVENT_SPU_WRITE, int32_t(address), h);
    // The value has to be stored before the side effects run, because spu_irq_match reads the IRQ
    // address back from spu_regs.
    g_spu.spu_regs[i] = h;
    if (i < SPU_VOICE_REG_END) {
        write_voice_register(i / SPU_VOICE_REGS, i % SPU_VOICE_REGS, h);
        return;
    }
    switch (i) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R: volume_written(g_spu.sweep_main_env[i - SPU_R_MAIN_L], h); break;
    case SPU_R_KON_LO:
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF0000u) | h;
        // Just the half written now is passed on, not the joined latch; otherwise keying voice 16
        // through the high register would also restart the voices last keyed through the low one.
        key_on(h);
        break;
    case SPU_R_KON_HI:
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFFu) | (uint32_t(h) << 16);
        key_on(uint32_t(h) << 16);
        break;
    case SPU_R_KOFF_LO:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF0000u) | h;
        key_off(h);
        break;
    case SPU_R_KOFF_HI:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFFu) | (uint32_t(h) << 16);
        key_off(uint32_t(h) << 16);
        break;
    case SPU_R_REVERB_MBASE: g_spu.rev_cur = uint32_t(h) * 8; break;
    case SPU_R_IRQ_ADDR: spu_irq_check(g_spu.transfer_addr, 2); break;
    case SPU_R_TRANSFER_ADDR:
        // The largest value, 0xFFFF, gives 0x7FFF8, so the address needs no mask.
        g_spu.transfer_addr = uint32_t(h) * 8;
        spu_irq_check(g_spu.transfer_addr, 2);
        break;
    case SPU_R_TRANSFER_FIFO: fifo_write(h); break;
    case SPU_R_CTRL:
        // Rewriting ctrl with the enable bit still set does not clear irq_flag; the bit has to be
        // written as 0 first and then as 1 before another interrupt can fire.
        if (h & SPU_CTRL_IRQ_ENABLE)
            spu_irq_check(g_spu.transfer_addr, 2);
        else
            g_spu.irq_flag = 0;
        break;
    default: break;
    }
}

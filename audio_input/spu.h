// SPU: 512 KiB of sound RAM, 24 ADPCM voices, the register file at 0x1F801C00..0x1F801DFF with the
// current-volume mirror at 0x1F801E00..0x1F801E5F, the FIFO and DMA channel 4 transfer paths,
// interrupt 9, and the mixer that renders 44,100 Hz stereo frames with reverb and CD audio.
#pragma once

#include <cstdint>

#include "audio_input/spu_shadow.h"

extern "C" {

enum : uint32_t {
    SPU_RAM_BYTES = 0x80000,
    SPU_VOICE_COUNT = 24,
    SPU_REG_COUNT = 256,
    SPU_REG_BASE = 0x1F801C00,
    SPU_VOLUME_MIRROR_BASE = 0x1F801E00,
    SPU_CD_RING_FRAMES = 352800,  // 8 s at 44,100 Hz
    SPU_CYCLES_PER_FRAME = 768,   // guest cycles per 44,100 Hz output frame
};

// Resets the whole device (sound RAM, registers, voices, mixer, CD ring, statistics, events) and
// the shadow mix; returns whether the shadow mix is enabled.
int spu_init(void);

// The halfword at a guest address in the low 16 bits; 0 outside the SPU.
uint32_t spu_read(uint32_t address);
// Writes the low 16 bits of the value; ignored outside the register file.
void spu_write(uint32_t address, uint32_t value);

// DMA channel 4: one 32-bit word into or out of sound RAM at the transfer address.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);

uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);

// Pages of sound RAM (4 KiB) written since the state code last took the set, so that per-tick
// snapshots copy only those (as main RAM does, base/ram_written.h): every write into sound RAM
// notes its page; a direct write through spu_get_ram_ptr must note its pages too.
enum : uint32_t {
    SPU_RAM_PAGE_SHIFT = 12,
    SPU_RAM_PAGES = SPU_RAM_BYTES >> SPU_RAM_PAGE_SHIFT,
    SPU_RAM_WRITTEN_WORDS = SPU_RAM_PAGES / 64,
};
extern uint64_t g_spu_ram_written[SPU_RAM_WRITTEN_WORDS];
static inline void spu_ram_written_note(uint32_t a) {
    const uint32_t page = (a >> SPU_RAM_PAGE_SHIFT) & (SPU_RAM_PAGES - 1);
    g_spu_ram_written[page / 64] |= uint64_t(1) << (page % 64);
}
void spu_ram_written_mark_all(void);
// Copies the set into out and clears it.
void spu_ram_written_take(uint64_t out[SPU_RAM_WRITTEN_WORDS]);

// One output frame of voice v (voices 0..23): decode, interpolate, envelope, pitch. 0 when inactive.
int32_t spu_voice_step(int v);

// Renders count interleaved stereo frames.
void spu_render(int16_t* out, int32_t count);

// CD audio input: n interleaved stereo frames at 44,100 Hz from the CD-ROM controller.
void spu_cd_audio_push(const int16_t* frames, int32_t n);
void spu_cd_audio_reset(void);

/* Snapshot: registers, voices and mixer state as one 3,120-byte little-endian section of the
 * machine state (sound RAM is a section of its own, through spu_get_ram_ptr). */
enum : uint32_t { SPU_SNAPSHOT_BYTES = 3120 };
uint32_t spu_snapshot_bytes(void);
// Writes SPU_SNAPSHOT_BYTES bytes; nothing with a null buffer.
void spu_snapshot_write(void* buffer);
// 1 restored; 0, with nothing changed, for a null blob or a length other than 3,120. Sound RAM,
// the CD audio ring and the statistics are left as they are.
int spu_snapshot_read(const void* blob, uint32_t length);
// Standard CRC-32s of the section's register bytes (0..511), voice bytes (512..3055) and global
// bytes (3056..3119).
struct SpuPartDigests {
    uint32_t regs, voices, globals;
};
// Nothing with a null out.
void spu_snapshot_part_digests(SpuPartDigests* out);

// The shadow tap and the frames the last spu_render recorded into it.
const SpuShadowTapFrame* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);

}  // extern "C"

// CD-ROM controller at 0x1F801800..0x1F801803.
//
// The guest selects a register bank, pushes parameters, writes a command byte, reads the response
// and acknowledges the interrupt. Every command gets a first response (INT3, or INT5 on an error);
// some get a second one after a delay in guest cycles (INT2 or INT5). ReadN/ReadS stream sectors
// into a ring of eight slots, each announced with INT1; the guest takes the bytes through the data
// FIFO or DMA channel 3. The disc is reached only through the disc image facade.
#pragma once

#include <cstdint>

extern "C" {

// Resets the controller; with a non-null path closes the open image and opens path (which may
// leave the drive empty). A null path keeps the image that is open.
void cdrom_init(const char* path);
// 1 when an image is open.
int cdrom_has_disc(void);

// The addressed register's current byte, zero-extended.
uint32_t cdrom_read(uint32_t address);
// Only the low byte of value is used.
void cdrom_write(uint32_t address, uint32_t value);
// Cycles until the controller next has something to do; all ones when nothing is due or when
// bit 2 of irq_mask is clear.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// cycles have just elapsed (the clock already counts them).
void cdrom_advance(uint32_t cycles);
// Advances by 33,868 cycles.
void cdrom_tick(void);

/* DMA channel 3: the read slot as a word stream. */
// Words in the read slot's sector: 512, 515 or 585.
uint32_t cdrom_dma_sector_word_count(void);
// 1 when at least one whole word can be read.
int cdrom_dma_ready(void);
// The next little-endian word of the read slot; 0 when none.
uint32_t cdrom_dma_read(void);
// The LBA of the last Setloc; -1 when none since start-up.
int32_t cdrom_get_setloc_lba(void);
// The LBA of the last sector read; -1 when none.
int32_t cdrom_get_delivered_lba(void);
// Data sectors announced with INT1 since start-up.
uint64_t cdrom_get_dataready_fires(void);

// The game proper has started: the drive switches to the game's speed.
void cdrom_notify_game_started(void);

/* Snapshot: the controller's state as one little-endian section of the machine state. */
enum : uint32_t { CDROM_SNAPSHOT_BYTES = 4931 };
// CDROM_SNAPSHOT_BYTES in every state.
uint32_t cdrom_snapshot_bytes(void);
// Writes the section into buffer (at least cdrom_snapshot_bytes() bytes); nothing when null.
void cdrom_snapshot_write(void* buffer);
// 1 when restored; 0, with nothing changed, for a null buffer, a length other than
// cdrom_snapshot_bytes() or a field the controller could not hold.
int cdrom_snapshot_read(const void* buffer, uint32_t length);
// The read schedule from the restored countdown (also after a rollback restore).
void cdrom_resync_deadlines_after_restore(void);

/* Diagnostics: a copy of the controller's state for the debug, rollback and DMA code. */
struct CdromDebugState {
    uint64_t trace_seq;
    uint8_t index, status, request, irq_enable, irq_flag, mode;
    uint8_t setloc_min, setloc_sec, setloc_sect;
    uint8_t pending_cmd, queued_cmd, queued_active, queued_param_count;
    uint32_t has_disc, param_count, response_read, response_count;
    uint32_t read_slot_pos, read_slot_unread, read_slot_size;
    uint32_t reading, read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay;
    uint32_t cycles_to_irq_present, pending_active, cycles_to_pending, pending_stage;
    int32_t speed_divisor;
    uint32_t i_stat;
    int32_t last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_holds, accel_hold_cycles;
    uint8_t int1_pending;
};
// Zeroes *out and fills it; nothing when out is null.
void cdrom_debug_snapshot(CdromDebugState* out);

/* Drive activity as the host frame sees it (disc-load turbo). */
// A data read (not XA streaming) runs.
int cdrom_data_read_active(void);
// A data read runs, or the last sector arrived at most 30 host frames ago.
int cdrom_load_in_progress(void);
// The post-load boost: pending delays clamped for a while after a state load, and whether a
// response or read is still pending during it. No state load starts a boost yet.
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
// Drive speed once the game proper starts: divisor 1 normal, 2 or 4 faster, 0 instant; and the
// instant mode's sectors per video frame (values of 0 or less keep the current one).
void cdrom_set_game_speed(int32_t divisor);
void cdrom_set_instant_rate(int32_t sectors_per_frame);
int32_t cdrom_get_instant_rate(void);

}  // extern "C"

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
// Whether the drive is at rest (no command, response, interrupt, read or audio under way), so that
// advancing it does nothing but move its clock.
int cdrom_advance_is_idle(void);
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
// Whether DMA channel 3 is moving a sector now: the DMA controller, which sits above the drive,
// tells the drive how to ask. Until then (a drive tested alone) no transfer is ever running.
void cdrom_set_dma_transfer_query(int (*transfer_active)(void));
int cdrom_dma_transfer_active(void);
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

/* Diagnostic rings: the entry of sequence q lies at q modulo the ring's size. Each getter returns
 * the sequence (entries ever written) and the ring through out when out is not null; each clear
 * zeroes the ring and the sequence. */
enum : uint32_t {
    CDROM_TRACE_ENTRIES = 65536,
    CDROM_COMMAND_RECORDS = 8192,
    CDROM_SECTOR_RECORDS = 8192,
    CDROM_TIMING_RECORDS = 4096,
    CDROM_SECTOR_PREVIEW_BYTES = 128,
};

// One register-level event: a read or write, a command run or queued, an interrupt code set or
// raised, a sector read or kept out, a DMA word (see the kinds in cdrom_trace.h).
struct CdromTraceEntry {
    uint64_t seq;
    uint32_t address;  // or an auxiliary value
    uint32_t value;
    uint32_t func, store_pc;  // guest function, PC of the last guest store
    uint32_t frame;           // host frame
    uint32_t i_stat;
    uint8_t kind, width, index, status, irq_enable, irq_flag, param_count, response_read, response_count;
    uint8_t read_slot_unread, request, mode, pending_cmd, pending_active, reading, read_cmd;
    uint32_t read_slot_pos, read_slot_size;
    uint32_t cycles_to_pending;
    int32_t read_delay;
};

struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, store_pc, i_stat;
    uint8_t kind;  // 'C' executed, 'Q' queued
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t status, request, irq_enable, irq_flag, mode;
    uint8_t setloc_min, setloc_sec, setloc_sect, read_min, read_sec, read_sect;
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_active;
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    uint32_t bytes;  // the ring slot's size, or 2,048 for a sector kept out of the ring
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, file, channel, submode, coding;
    uint8_t entered_ring, xa_decoded, kept_out;
    uint16_t preview_length;
    uint8_t preview[CDROM_SECTOR_PREVIEW_BYTES];
};

struct CdromTimingRecord {
    uint64_t seq;
    uint64_t scheduled, actual, armed, exposed;  // cycles
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // CDROM_TIMING_* in cdrom_trace.h
};

struct CdromLastSectorInfo {
    uint32_t read_slot_unread, read_slot_pos, read_slot_size;
    int32_t last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
};

uint64_t cdrom_debug_get_trace(CdromTraceEntry** out);
void cdrom_debug_clear_trace(void);
uint64_t cdrom_debug_get_command_history(CdromCommandRecord** out);
void cdrom_debug_clear_command_history(void);
uint64_t cdrom_debug_get_sector_history(CdromSectorRecord** out);
void cdrom_debug_clear_sector_history(void);
// Fills info when not null; copies min(size, last size - offset) bytes of the last sector from
// offset into dst and returns the count; 0 for a null dst, no last sector or an offset past it.
int cdrom_debug_copy_last_sector(uint32_t offset, uint32_t size, uint8_t* dst, CdromLastSectorInfo* info);

// Sector timing records: how many were written, one of the last 4,096 by sequence (1 and a copy
// when valid), the start of a statistics window, and the window's statistics as a JSON fragment
// (returns snprintf's count; writes nothing for a null buffer or a size of 0 or less).
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t q, CdromTimingRecord* out);
void cdrom_timing_reset(void);
int cdrom_timing_stats_json(char* buffer, int size);

// The debug key's reinsert: data read and CD audio stopped, XA state and the SPU's CD input
// emptied, the status a just-closed drive shows, and INT3 without response bytes.
void debug_force_cd_reinsert(void);

/* Drive activity as the host frame sees it (disc-load turbo). */
// A data read (not XA streaming) runs.
int cdrom_data_read_active(void);
// Not while an XA stream plays; otherwise a data read runs, or the last read burst ended at
// most 30 host frames ago.
int cdrom_load_in_progress(void);
// The post-load boost (cdrom_accel.h): pending delays clamped for a while after a state load
// (once per host frame), and whether a response or read is still pending during it.
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
// After a savestate or rewind load: for 180 host frames anything the drive has pending is
// brought within 4,096 cycles, so the game picks up quickly.
void cdrom_accelerate_after_savestate(void);
// An XA stream is active, or a read runs with a real-time mode (XA filter, 2,340-byte sectors or
// XA-ADPCM): a movie may be playing.
int cdrom_fmv_stream_pending(void);
// Drive speed once the game proper starts: divisor 1 normal, 2 or 4 faster, 0 instant; and the
// instant mode's sectors per video frame (clamped to 1..4,096).
void cdrom_set_game_speed(int32_t divisor);
void cdrom_set_instant_rate(int32_t sectors_per_frame);
int32_t cdrom_get_instant_rate(void);

}  // extern "C"

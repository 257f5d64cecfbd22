// The CD-ROM controller's state, shared by its files: registers and interrupts (cdrom.cpp),
// commands (cdrom_commands.cpp), sector reading with the ring, data FIFO and DMA
// (cdrom_sector.cpp), XA and CD audio (cdrom_xa.cpp), speed rules (cdrom_accel.cpp) and
// diagnostics (cdrom_trace.cpp). One record that lives for the process; cdrom_init resets what
// the drive forgets on a reset and keeps the rest (volume latches, counters).
//
// Field names follow the controller's variables; the s_ prefix of file-level storage is dropped
// inside the record. Times are absolute guest cycles, 0 meaning "none".
#pragma once

#include <cstdint>

#include "disc/cd_bcd.h"
#include "disc/cdrom.h"
#include "disc/iso_reader_c.h"

enum : uint32_t {
    CDROM_FIFO_BYTES = 16,        // parameter and response FIFOs
    CDROM_RING_SLOTS = 8,
    CDROM_SLOT_BYTES = 2340,      // the largest sector the guest is handed
    CDROM_RAW_BYTES = 2352,
    CDROM_USER_BYTES = 2048,
    CDROM_HEADER_SECTOR_BYTES = 2060,  // 2,048 user bytes behind a made-up header
    CDROM_RAW_USER_OFFSET = 24,
    CDROM_RAW_HEADER_OFFSET = 12,
    CDROM_LBA_OFFSET = 150,       // LBA 0 is disc time 00:02:00
    CDROM_SECTORS_PER_SECOND = 75,
    CDROM_SECTORS_PER_MINUTE = 4500,
};

/* Timing, in guest cycles. */
enum : uint32_t {
    CDROM_IRQ_PRESENT_DELAY = 5000,
    CDROM_INT1_REPRESENT_DELAY = 500,
    CDROM_SEEK_NEAR_CYCLES = 2048,
    CDROM_SEEK_FAR_CYCLES = 1806336,
    CDROM_SEEK_NEAR_SECTORS = 16,
    CDROM_MOTOR_CYCLES = 30000,    // Stop and MotorOn
    CDROM_INIT_CYCLES = 131072,
    CDROM_GETID_CYCLES = 33868,
    CDROM_READTOC_CYCLES = 30000000,
    CDROM_PAUSE_BASE_CYCLES = 1124584,
    CDROM_PAUSE_PER_MINUTE_CYCLES = 42596,
    CDROM_PAUSE_IDLE_CYCLES = 5000,
    CDROM_READ_START_DOUBLE = 451584,  // two sector periods: the drive spins up
    CDROM_READ_START_SINGLE = 903168,
    CDROM_SECTOR_DOUBLE = 225792,
    CDROM_SECTOR_SINGLE = 451584,
    CDROM_TICK_CYCLES = 33868,
};

enum : uint8_t {
    CDROM_STAT_ERROR = 0x01,     // response copies only
    CDROM_STAT_MOTOR = 0x02,
    CDROM_STAT_SEEK_ERROR = 0x04,
    CDROM_STAT_ID_ERROR = 0x08,
    CDROM_STAT_SHELL_OPEN = 0x10,
    CDROM_STAT_READING = 0x20,
    CDROM_STAT_SEEKING = 0x40,
    CDROM_STAT_PLAYING = 0x80,
};

enum : uint8_t {
    CDROM_MODE_AUTOPAUSE = 0x02,
    CDROM_MODE_REPORT = 0x04,
    CDROM_MODE_XA_FILTER = 0x08,
    CDROM_MODE_SECTOR_2340 = 0x20,
    CDROM_MODE_XA_ADPCM = 0x40,
    CDROM_MODE_DOUBLE_SPEED = 0x80,
    CDROM_MODE_REAL_TIME = CDROM_MODE_XA_FILTER | CDROM_MODE_SECTOR_2340 | CDROM_MODE_XA_ADPCM,
};

enum : uint8_t {
    CDROM_INT1_DATA_READY = 1,
    CDROM_INT2_COMPLETE = 2,
    CDROM_INT3_ACKNOWLEDGE = 3,
    CDROM_INT4_DATA_END = 4,
    CDROM_INT5_ERROR = 5,
};

enum : uint8_t {
    CDROM_REQUEST_DATA = 0x80,
    CDROM_SUBMODE_AUDIO = 0x04,
    CDROM_SUBMODE_REAL_TIME = 0x40,
};

enum : uint8_t {
    CDROM_CMD_GETSTAT = 0x01,
    CDROM_CMD_SETLOC = 0x02,
    CDROM_CMD_PLAY = 0x03,
    CDROM_CMD_READN = 0x06,
    CDROM_CMD_MOTORON = 0x07,
    CDROM_CMD_STOP = 0x08,
    CDROM_CMD_PAUSE = 0x09,
    CDROM_CMD_INIT = 0x0A,
    CDROM_CMD_MUTE = 0x0B,
    CDROM_CMD_DEMUTE = 0x0C,
    CDROM_CMD_SETFILTER = 0x0D,
    CDROM_CMD_SETMODE = 0x0E,
    CDROM_CMD_GETPARAM = 0x0F,
    CDROM_CMD_GETLOCL = 0x10,
    CDROM_CMD_GETLOCP = 0x11,
    CDROM_CMD_GETTN = 0x13,
    CDROM_CMD_GETTD = 0x14,
    CDROM_CMD_SEEKL = 0x15,
    CDROM_CMD_SEEKP = 0x16,
    CDROM_CMD_TEST = 0x19,
    CDROM_CMD_GETID = 0x1A,
    CDROM_CMD_READS = 0x1B,
    CDROM_CMD_READTOC = 0x1E,
};

struct CdromSlot {
    uint8_t data[CDROM_SLOT_BYTES];
    int32_t size;  // 0, 2,048, 2,060 or 2,340
    int32_t pos;   // next byte the FIFO or DMA hands out
};

// A command written while an interrupt was unacknowledged.
struct CdromQueuedCommand {
    uint8_t cmd;
    uint8_t params[CDROM_FIFO_BYTES];
    int32_t count;
    int32_t active;
};

// The one scheduled second response.
struct CdromPendingResponse {
    uint8_t cmd;
    int32_t active;
    int32_t stage;  // 1 once scheduled; stays 1 after delivery
    uint64_t due;
};

struct CdromState {
    /* Registers, FIFOs and interrupt presentation. */
    uint8_t index_reg;
    uint8_t stat_reg = CDROM_STAT_SHELL_OPEN;
    uint8_t request_reg;
    uint8_t irq_enable = 0x1F;
    uint8_t irq_flag;
    uint8_t param_fifo[CDROM_FIFO_BYTES];
    int32_t param_count;
    uint8_t response_fifo[CDROM_FIFO_BYTES];
    int32_t response_count;
    int32_t response_read;
    uint8_t mode_reg;
    uint64_t cdrom_irq_present_due;
    int32_t cdrom_intc_request_latched;
    int32_t cdrom_irq_generation;
    int32_t cdrom_intc_latched_generation;
    CdromQueuedCommand queued_cmd;
    CdromPendingResponse pending;

    /* Setloc target (plain numbers of the absolute disc time). */
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba = -1;
    int32_t setloc_pending;
    int32_t setloc_seek_far;

    /* XA filter, mute and the CD volume matrix: LL, LR, RL, RR. */
    uint8_t filter_file, filter_channel;
    uint8_t cd_muted;
    uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
    uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

    IsoHandle* iso_handle;

    /* Data read and the sector ring. */
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_min, read_sec, read_sect;
    int32_t read_delay;
    CdromSlot sector_ring[CDROM_RING_SLOTS];
    int32_t ring_write;  // 0..7
    int32_t ring_read;   // 0..7
    uint8_t pending_dataready;
    uint8_t pending_dataready_stat;
    int32_t pending_dataready_slot;  // 0..7
    uint64_t pending_present_due;

    /* The last sector read. */
    uint8_t last_sector_buffer[CDROM_SLOT_BYTES];
    int32_t last_sector_lba = -1;
    int32_t last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
    uint8_t last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

    /* XA-ADPCM stream and CD audio. */
    int32_t xa_stream_active;
    uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
    int32_t xa_hist_l[2], xa_hist_r[2];  // previous sample, the one before
    int32_t cdda_playing;
    int32_t cdda_track;
    int32_t cdda_lba;
    int32_t cdda_delay;
    int32_t cdda_data_end_pending;
    uint64_t cdda_sectors_played;

    /* Counters; nothing resets them. */
    uint64_t dataready_fires;
    uint64_t int1_pended;
    uint64_t int1_lost;
    uint64_t ring_dropped;
    uint64_t ring_starved;
};

extern CdromState g_cd;

/* Number conventions. */
int32_t cdrom_msf_to_lba(int32_t minute, int32_t second, int32_t sector);
// Absolute sector count (LBA + 150, clamped at 0) as minute, second, sector.
void cdrom_lba_to_msf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* sector);
uint64_t cdrom_now(void);
// Cycles from now to an absolute time: 0 when unset or reached, at most 0x7FFFFFFF.
uint32_t cdrom_cycles_until(uint64_t due);

/* Interrupts (cdrom.cpp). */
// Starts a new response: empties the response FIFO, appends bytes and sets the interrupt code.
void cdrom_set_interrupt(uint8_t code, const uint8_t* bytes, int count);
void fire_cdrom_irq(void);
void present_cdrom_irq(void);
void cdrom_schedule_second(uint8_t cmd, uint32_t delay);

/* Commands (cdrom_commands.cpp). */
void exec_command(uint8_t cmd);
void process_pending(void);

/* Sector reading (cdrom_sector.cpp). */
void start_read_stream(uint8_t cmd);
void stop_read_stream(void);
int read_sector_at(int32_t minute, int32_t second, int32_t sector);
void cdrom_advance_read_position(void);
int32_t cdrom_read_position_lba(void);
void cdrom_read_step(uint32_t cycles);
void cdrom_present_pended_int1(void);
void cdrom_clear_pended_int1(void);
int cdrom_slot_unread(const CdromSlot& slot);
uint8_t cdrom_data_fifo_read(void);
int cdrom_data_byte_ready(void);
void cdrom_request_write(uint8_t value);
void cdrom_sector_reset(void);

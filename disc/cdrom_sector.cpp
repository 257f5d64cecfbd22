// CD-ROM sector reading: the read stream, the ring of eight sector slots, the data FIFO and the
// DMA channel 3 word stream.
//
// State flow. ReadN/ReadS start the stream at the Setloc target. Each sector period the read step
// reads the sector at the read position through the disc facade, hands it to the XA decoder and,
// unless it is audio kept from the guest, copies it into the next ring slot and announces it with
// INT1. While an interrupt is unacknowledged the INT1 is pended (only the newest survives) and
// set once the flag clears; during a CD-ROM DMA transfer the read slot is simply refilled. The
// guest reads the read slot byte by byte at 0x1F801802 or word by word through DMA while bit 7
// of the request register is set; clearing that bit rewinds the slot to its first byte.
#include <cstring>

#include "audio_input/spu.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "base/frame_count.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"
#include "disc/cdrom_xa.h"

enum : uint8_t {
    EVENT_SOURCE_READ_START = 18,
    RAW_MODE_BYTE = 15,
    RAW_SUBHEADER = 16,
    MODE_2 = 2,
};

enum : uint32_t { RING_MASK = CDROM_RING_SLOTS - 1 };

// Fixed storage for the sector being read: nothing is allocated per sector.
static uint8_t s_raw_sector[CDROM_RAW_BYTES];
static uint8_t s_user_data[CDROM_USER_BYTES];


static CdromSlot& read_slot(void) { return g_cd.sector_ring[uint32_t(g_cd.ring_read) & RING_MASK]; }

int cdrom_slot_unread(const CdromSlot& slot) { return slot.size > 0 && slot.pos < slot.size; }

/* ---------------------------------------------------------------------------------------------
 * Lifecycle
 * ------------------------------------------------------------------------------------------- */

void cdrom_clear_pended_int1(void) {
    g_cd.pending_dataready = 0;
    g_cd.pending_dataready_stat = 0;
    g_cd.pending_present_due = 0;
    cdrom_timing_forget_pended();
}

static void ring_reset(void) {
    for (CdromSlot& slot : g_cd.sector_ring) {
        slot.size = 0;
        slot.pos = 0;
    }
    g_cd.ring_read = g_cd.ring_write = 0;
    g_cd.pending_dataready_slot = 0;
    cdrom_clear_pended_int1();
}

// cdrom_init: an empty ring and no last sector.
void cdrom_sector_reset(void) {
    CdromState& c = g_cd;
    for (CdromSlot& slot : c.sector_ring) std::memset(slot.data, 0, sizeof slot.data);
    ring_reset();
    std::memset(c.last_sector_buffer, 0, sizeof c.last_sector_buffer);
    c.last_sector_lba = -1;
    c.last_sector_size = 0;
    c.last_sector_frame = 0;
    c.last_sector_mode = c.last_sector_have_raw = c.last_sector_raw_mode = 0;
    c.last_sector_xa_file = c.last_sector_xa_channel = c.last_sector_xa_submode = c.last_sector_xa_coding = 0;
}

void stop_read_stream(void) {
    CdromState& c = g_cd;
    c.stat_reg &= 0x7F;
    c.reading = 0;
    c.read_cmd = 0;
    c.read_delay = 0;
    cdrom_clear_pended_int1();
    cdrom_timing_schedule(0);
}

static bool double_speed(void) { return (g_cd.mode_reg & CDROM_MODE_DOUBLE_SPEED) != 0; }

void start_read_stream(uint8_t cmd) {
    CdromState& c = g_cd;
    c.request_reg &= 0x7F;
    stop_cd_audio();
    c.stat_reg &= 0x7F;
    ring_reset();
    if (c.mode_reg & CDROM_MODE_XA_ADPCM) {
        reset_xa_state();
        spu_cd_audio_reset();
    }
    c.setloc_pending = 0;
    c.read_cmd = cmd;
    c.read_min = c.seek_min;
    c.read_sec = c.seek_sec;
    c.read_sect = c.seek_sect;
    const uint32_t period =
        cdrom_accel_first_period(double_speed() ? CDROM_READ_START_DOUBLE : CDROM_READ_START_SINGLE);
    c.read_delay = int32_t(period);
    cdrom_timing_schedule(cdrom_now() + period);
    cdrom_probe_count(CDROM_PROBE_READ_START, period);
    c.reading = 1;
    c.stat_reg |= CDROM_STAT_READING;
    event_ring_record_aux(EVENT_ENQ, EVENT_SOURCE_READ_START, period);
    cdrom_bisect_read_start(period);
}

/* ---------------------------------------------------------------------------------------------
 * One sector
 * ------------------------------------------------------------------------------------------- */

int32_t cdrom_read_position_lba(void) { return cdrom_msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect); }

void cdrom_advance_read_position(void) {
    CdromState& c = g_cd;
    if (++c.read_sect >= int32_t(CDROM_SECTORS_PER_SECOND)) {
        c.read_sect = 0;
        if (++c.read_sec > 59) {
            c.read_sec = 0;
            c.read_min++;
        }
    }
}

// Fills a ring slot from the sector just fetched; returns its size.
static int32_t fill_slot(CdromSlot& slot, bool have_raw, const uint8_t* user, int32_t minute, int32_t second,
                         int32_t sector) {
    std::memset(slot.data, 0, sizeof slot.data);
    if (!(g_cd.mode_reg & CDROM_MODE_SECTOR_2340)) {
        std::memcpy(slot.data, user, CDROM_USER_BYTES);
        return CDROM_USER_BYTES;
    }
    if (have_raw) {
        std::memcpy(slot.data, s_raw_sector + CDROM_RAW_HEADER_OFFSET, CDROM_SLOT_BYTES);
        return CDROM_SLOT_BYTES;
    }
    // A 2,048-byte image has no header: make one from the position, then leave the subheader
    // bytes zero.
    slot.data[0] = cdrom_to_bcd(uint32_t(minute));
    slot.data[1] = cdrom_to_bcd(uint32_t(second));
    slot.data[2] = cdrom_to_bcd(uint32_t(sector));
    slot.data[3] = MODE_2;
    std::memcpy(slot.data + 12, user, CDROM_USER_BYTES);
    return CDROM_HEADER_SECTOR_BYTES;
}

int read_sector_at(int32_t minute, int32_t second, int32_t sector) {
    CdromState& c = g_cd;
    const int32_t lba = cdrom_msf_to_lba(minute, second, sector);
    uint8_t info[5] = {};  // header mode byte, then file, channel, submode, coding
    bool have_raw = false;
    const uint8_t* user = s_user_data;
    if (c.iso_handle != nullptr && iso_read_raw_sector(c.iso_handle, lba, s_raw_sector, int(sizeof s_raw_sector))) {
        have_raw = true;
        user = s_raw_sector + CDROM_RAW_USER_OFFSET;
        info[0] = s_raw_sector[RAW_MODE_BYTE];
        if (info[0] == MODE_2) std::memcpy(info + 1, s_raw_sector + RAW_SUBHEADER, 4);
    } else {
        std::memset(s_raw_sector, 0, sizeof s_raw_sector);
        if (c.iso_handle == nullptr || !iso_read_sector(c.iso_handle, lba, s_user_data))
            std::memset(s_user_data, 0, sizeof s_user_data);
    }

    const int xa_decoded = maybe_deliver_xa_audio(s_raw_sector, lba, info);
    const uint8_t real_time_audio = CDROM_SUBMODE_AUDIO | CDROM_SUBMODE_REAL_TIME;
    const bool filtered_audio =
        (c.mode_reg & CDROM_MODE_XA_FILTER) && info[0] == MODE_2 && (info[3] & real_time_audio) == real_time_audio;
    const bool kept_out = xa_decoded || filtered_audio;

    const uint8_t* delivered;
    uint32_t delivered_bytes;
    if (kept_out) {
        std::memcpy(c.last_sector_buffer, user, CDROM_USER_BYTES);
        std::memset(c.last_sector_buffer + CDROM_USER_BYTES, 0, CDROM_SLOT_BYTES - CDROM_USER_BYTES);
        c.last_sector_size = CDROM_USER_BYTES;
        delivered = user;
        delivered_bytes = CDROM_USER_BYTES;
    } else {
        const int32_t index = int32_t((uint32_t(c.ring_write) + 1) & RING_MASK);
        CdromSlot& slot = c.sector_ring[index];
        if (cdrom_slot_unread(slot)) c.ring_dropped++;
        slot.size = fill_slot(slot, have_raw, user, minute, second, sector);
        slot.pos = 0;
        c.ring_write = index;
        std::memcpy(c.last_sector_buffer, slot.data, CDROM_SLOT_BYTES);
        c.last_sector_size = slot.size;
        delivered = slot.data;
        delivered_bytes = uint32_t(slot.size);
    }
    cdrom_accel_note_sector(!kept_out);

    c.last_sector_lba = lba;
    c.last_sector_mode = c.mode_reg;
    c.last_sector_have_raw = have_raw ? 1 : 0;
    c.last_sector_raw_mode = info[0];
    c.last_sector_frame = uint32_t(s_frame_count);
    c.last_sector_xa_file = info[1];
    c.last_sector_xa_channel = info[2];
    c.last_sector_xa_submode = info[3];
    c.last_sector_xa_coding = info[4];
    cdrom_sector_history_record(lba, delivered_bytes, delivered, !kept_out, xa_decoded, kept_out);
    cdrom_trace_record(CDROM_TRACE_SECTOR, 0, uint32_t(lba), 0);
    if (kept_out)
        cdrom_trace_record(CDROM_TRACE_KEPT_OUT, 0,
                           uint32_t(info[1]) << 24 | uint32_t(info[2]) << 16 | uint32_t(info[3]) << 8 | info[4], 0);
    return kept_out ? 0 : 1;
}

/* ---------------------------------------------------------------------------------------------
 * The read step and the pended INT1
 * ------------------------------------------------------------------------------------------- */

static int read_next_sector(void) {
    CdromState& c = g_cd;
    const int entered = read_sector_at(c.read_min, c.read_sec, c.read_sect);
    cdrom_advance_read_position();
    return entered;
}

static void announce_data_ready(uint8_t stat, int32_t slot) {
    cdrom_set_interrupt(CDROM_INT1_DATA_READY, &stat, 1);
    g_cd.ring_read = int32_t(uint32_t(slot) & RING_MASK);
    g_cd.dataready_fires++;
}

void cdrom_read_step(uint32_t cycles) {
    CdromState& c = g_cd;
    if (!c.reading) return;
    if (cdrom_accel_hold(cycles)) return;
    if (cycles > 0) {
        const int64_t left = int64_t(c.read_delay) - int64_t(cycles);
        c.read_delay = left < -0x7FFFFFFF ? -0x7FFFFFFF : int32_t(left);
    }
    if (c.read_delay > 0) return;

    const int64_t record = cdrom_timing_open(cdrom_read_position_lba());
    if (c.irq_flag != 0) {
        const bool dma_running = cdrom_dma_transfer_active() != 0;
        if (read_next_sector()) {
            c.ring_read = c.ring_write;
            if (dma_running) {
                cdrom_timing_flag(record, CDROM_TIMING_DATA | CDROM_TIMING_DMA_REFILL);
            } else {
                cdrom_timing_flag(record, CDROM_TIMING_DATA | CDROM_TIMING_PENDED);
                if (c.pending_dataready) {
                    c.int1_lost++;
                    cdrom_trace_record(CDROM_TRACE_INT1_REPLACED, 0, uint32_t(c.last_sector_lba), 0);
                }
                c.int1_pended++;
                c.pending_dataready = 1;
                c.pending_dataready_stat = c.stat_reg;
                c.pending_dataready_slot = c.ring_write;
                cdrom_timing_pend(record);
            }
        }
    } else {
        const CdromSlot& current = read_slot();
        if (cdrom_slot_unread(current)) cdrom_trace_record(CDROM_TRACE_OVERRUN, 0, uint32_t(current.pos), 0);
        if (read_next_sector()) {
            announce_data_ready(c.stat_reg, c.ring_write);
            cdrom_timing_flag(record, CDROM_TIMING_DATA);
            cdrom_timing_arm(record);
        }
    }

    c.read_delay = cdrom_accel_next_countdown(c.read_delay, double_speed() ? CDROM_SECTOR_DOUBLE : CDROM_SECTOR_SINGLE);
    cdrom_timing_schedule(cdrom_now() + uint64_t(c.read_delay));
}

void cdrom_present_pended_int1(void) {
    CdromState& c = g_cd;
    if (c.pending_present_due != 0 && cdrom_now() >= c.pending_present_due) c.pending_present_due = 0;
    if (!c.pending_dataready || c.irq_flag != 0) return;
    c.pending_dataready = 0;
    announce_data_ready(c.pending_dataready_stat, c.pending_dataready_slot);
    cdrom_timing_arm(cdrom_timing_pended());
}

/* ---------------------------------------------------------------------------------------------
 * Data FIFO and DMA
 * ------------------------------------------------------------------------------------------- */

// Whether `bytes` more bytes can be taken from the read slot. A request that finds the slot
// exhausted while a newer sector exists is counted as starvation.
static bool read_slot_holds(int32_t bytes) {
    CdromState& c = g_cd;
    const CdromSlot& slot = read_slot();
    const bool wanted = (c.request_reg & CDROM_REQUEST_DATA) != 0;
    if (wanted && slot.size > 0 && slot.pos >= 0 && slot.pos + bytes <= slot.size) return true;
    if (wanted && !cdrom_slot_unread(slot) && c.ring_read != c.ring_write) c.ring_starved++;
    return false;
}

uint8_t cdrom_data_fifo_read(void) {
    if (!read_slot_holds(1)) return 0;
    CdromSlot& slot = read_slot();
    return slot.data[slot.pos++];
}

int cdrom_data_byte_ready(void) { return read_slot_holds(1) ? 1 : 0; }

void cdrom_request_write(uint8_t value) {
    g_cd.request_reg = value;
    if (!(value & CDROM_REQUEST_DATA)) read_slot().pos = 0;
}

int cdrom_dma_ready(void) { return read_slot_holds(4) ? 1 : 0; }

uint32_t cdrom_dma_read(void) {
    const bool trace = env_switch_on(EnvSwitchId::PSX_CD_DMA_TRACE);
    if (!read_slot_holds(4)) return 0;
    CdromSlot& slot = read_slot();
    const uint8_t* p = slot.data + slot.pos;
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    slot.pos += 4;
    if (trace) cdrom_trace_record(CDROM_TRACE_DMA_WORD, 0, word, 4);
    return word;
}

uint32_t cdrom_dma_sector_word_count(void) {
    const CdromSlot& slot = read_slot();
    if (slot.size > 0) return (uint32_t(slot.size) + 3) / 4;
    return (g_cd.mode_reg & CDROM_MODE_SECTOR_2340) ? CDROM_SLOT_BYTES / 4 : CDROM_USER_BYTES / 4;
}

// CD-ROM controller: lifecycle, the four banked registers, interrupt presentation, the one-deep
// command queue and the device-service entry points.
//
// State flow. A command byte runs at once when no interrupt is unacknowledged, else it waits in
// the queue until the acknowledge that clears the flag. Every response sets an interrupt code
// whose request reaches the interrupt controller 5,000 cycles later (or once the guest enables
// it); a second response waits for its due cycle and for the flag to be clear. cdrom_advance
// presents interrupts, delivers due second responses, runs a queued command and steps the
// sector stream; cdrom_cycles_to_irq tells the service loop where the next of these lies.
#include "disc/cdrom.h"

#include <cstring>

#include "audio_input/spu.h"
#include "base/cycle_clock.h"
#include "base/event_ring.h"
#include "base/irq_lines.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"
#include "disc/cdrom_xa.h"

// Answers the guest's accesses to the four controller registers and decides in which order
// commands, responses and interrupt requests take effect. The functions work on the one shared
// g_cd: register writes fill the parameter FIFO, start or queue a command and acknowledge
// interrupts, while cdrom_advance moves the time-driven part forward. The interrupt flag is the
// gate between them, because a queued command and a due second response both wait until it is
// zero. cdrom_init puts this state, and the sector, audio and acceleration state beside it, at its
// starting point.
CdromState g_cd;

enum : uint32_t {
    REG_INDEX = 0x1F801800,
    REG_1 = 0x1F801801,
    REG_2 = 0x1F801802,
    REG_3 = 0x1F801803,
};

enum : uint8_t {
    EVENT_SOURCE_CDROM_IRQ = 2,
    EVENT_SOURCE_INTERRUPT_CODE = 19,
    ACK_CLEAR_PARAMS = 0x40,
    APPLY_VOLUMES = 0x20,
};

/* ---------------------------------------------------------------------------------------------
 * Numbers
 * ------------------------------------------------------------------------------------------- */

int32_t cdrom_msf_to_lba(int32_t minute, int32_t second, int32_t sector) {
    // Arguments are plain numbers, not BCD. 00:02:16 gives (0 * 60 + 2) * 75 + 16 - 150 = 16; an
    // address inside the lead-in gap comes out negative.
    return (minute * 60 + second) * int32_t(CDROM_SECTORS_PER_SECOND) + sector - int32_t(CDROM_LBA_OFFSET);
}

void cdrom_lba_to_msf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* sector) {
    // The 64-bit sum cannot overflow for an LBA near the int32_t limit. Addresses before 00:00:00
    // are clamped to it: LBA -200 gives -50 and so 0, while LBA 16 gives 166, which is 00:02:16.
    const int64_t a64 = int64_t(lba) + CDROM_LBA_OFFSET;
    const uint32_t a = a64 < 0 ? 0 : uint32_t(a64);
    *minute = uint8_t(a / CDROM_SECTORS_PER_MINUTE);
    *second = uint8_t(a % CDROM_SECTORS_PER_MINUTE / CDROM_SECTORS_PER_SECOND);
    *sector = uint8_t(a % CDROM_SECTORS_PER_SECOND);
}

uint64_t cdrom_now(void) { return psx_get_cycle_count(); }

// A due time of 0 stands for none and answers 0, just like one already past, so a caller that must
// tell them apart tests for 0 first. The cap keeps the result positive as an int32_t.
uint32_t cdrom_cycles_until(uint64_t due) {
    const uint64_t now = cdrom_now();
    if (due == 0 || due <= now) return 0;
    const uint64_t d = due - now;
    return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
}

/* ---------------------------------------------------------------------------------------------
 * Lifecycle
 * ------------------------------------------------------------------------------------------- */

void cdrom_init(const char* path) {
    CdromState& c = g_cd;
    std::memset(c.param_fifo, 0, sizeof c.param_fifo);
    std::memset(c.response_fifo, 0, sizeof c.response_fifo);
    c.param_count = c.response_count = c.response_read = 0;
    c.index_reg = 0;
    c.request_reg = 0;
    c.irq_enable = 0x1F;
    c.irq_flag = 0;
    c.cdrom_irq_present_due = 0;
    c.cdrom_intc_request_latched = 0;
    c.cdrom_irq_generation = c.cdrom_intc_latched_generation = 0;
    cdrom_sector_reset();
    stop_read_stream();
    stop_cd_audio();
    c.cdda_lba = 0;
    c.cdda_sectors_played = 0;
    c.mode_reg = 0;
    c.filter_file = c.filter_channel = 0;
    c.cd_muted = 0;
    reset_xa_state();
    spu_cd_audio_reset();
    c.queued_cmd = CdromQueuedCommand{};
    c.pending = CdromPendingResponse{};
    c.read_min = c.read_sec = c.read_sect = 0;
    c.seek_min = c.seek_sec = c.seek_sect = 0;
    c.setloc_lba = -1;
    c.setloc_pending = 0;
    c.setloc_seek_far = 0;
    // This drops the registered warm routes and puts the speed divisor back to 1, so routes have
    // to be registered, and the game start announced, after this call.
    cdrom_accel_reset();
    if (path != nullptr) {
        iso_close(c.iso_handle);
        c.iso_handle = iso_open(path);
    }
    c.stat_reg = cdrom_has_disc() ? CDROM_STAT_MOTOR : CDROM_STAT_SHELL_OPEN;
    cdrom_trace_reset();
    cdrom_trace_record(CDROM_TRACE_INIT, 0, uint32_t(cdrom_has_disc()), 0);
}

int cdrom_has_disc(void) { return g_cd.iso_handle != nullptr ? 1 : 0; }

void cdrom_tick(void) { cdrom_advance(CDROM_TICK_CYCLES); }

/* ---------------------------------------------------------------------------------------------
 * Interrupts
 * ------------------------------------------------------------------------------------------- */

void cdrom_set_interrupt(uint8_t code, const uint8_t* bytes, int count) {
    CdromState& c = g_cd;
    // A response replaces whatever the guest left unread: appending would fill the FIFO after a
    // few sectors and hand the guest a stale status byte.
    c.response_read = 0;
    c.response_count = 0;
    for (int i = 0; i < count && c.response_count < int32_t(CDROM_FIFO_BYTES); i++)
        c.response_fifo[c.response_count++] = bytes[i];
    c.irq_flag = code;
    c.cdrom_irq_generation++;
    c.cdrom_irq_present_due = cdrom_now() + CDROM_IRQ_PRESENT_DELAY;
    // Clearing the latch lets the new code raise its own request even when the previous code
    // already raised one.
    c.cdrom_intc_request_latched = 0;
    cdrom_trace_record(CDROM_TRACE_INTERRUPT, 0, code, 0);
    event_ring_record_aux(EVENT_DEQ, EVENT_SOURCE_INTERRUPT_CODE, code);
    // The presentation time set above still lies ahead, so an enabled code gets no request here
    // and is raised later from cdrom_advance; a disabled one leaves a MASKED trace entry.
    fire_cdrom_irq();
}

// The raise attempt. A request is raised once per interrupt code set, when its presentation
// time has come and the guest enables it.
static void raise_attempt(bool trace_masked) {
    CdromState& c = g_cd;
    if (c.irq_flag == 0) return;
    // The code is tested bit by bit against the enable mask, not compared as a number: INT3
    // (binary 011) passes with an enable of 1, INT2 (010) does not. A masked code stays in
    // irq_flag and can be raised once enabled.
    if ((c.irq_flag & c.irq_enable & 7) == 0) {
        if (trace_masked) cdrom_trace_record(CDROM_TRACE_MASKED, 0, c.irq_flag, 0);
        return;
    }
    if ((c.cdrom_irq_present_due != 0 && cdrom_now() < c.cdrom_irq_present_due) || c.cdrom_intc_request_latched)
        return;
    psx_irq_raise(IRQ_CDROM, c.irq_flag);
    // The latch stops the repeated calls from cdrom_advance from raising the same code again while
    // it awaits its acknowledge.
    c.cdrom_intc_request_latched = 1;
    c.cdrom_intc_latched_generation = c.cdrom_irq_generation;
    event_ring_record(EVENT_ISTAT_RAISE, EVENT_SOURCE_CDROM_IRQ);
    cdrom_trace_record(CDROM_TRACE_RAISED, 0, c.irq_flag, 0);
    if (c.irq_flag == CDROM_INT1_DATA_READY) cdrom_timing_expose();
}

void fire_cdrom_irq(void) { raise_attempt(true); }
void present_cdrom_irq(void) { raise_attempt(false); }

void cdrom_schedule_second(uint8_t cmd, uint32_t delay) {
    // There is a single slot, so scheduling replaces a second response that is still waiting.
    g_cd.pending = CdromPendingResponse{cmd, 1, 1, cdrom_now() + delay};
}

static bool pending_due(void) { return g_cd.pending.active && cdrom_now() >= g_cd.pending.due; }

static void run_queued_command(void) {
    CdromState& c = g_cd;
    int32_t n = c.queued_cmd.count;
    if (n < 0) n = 0;
    if (n > int32_t(CDROM_FIFO_BYTES)) n = CDROM_FIFO_BYTES;
    std::memcpy(c.param_fifo, c.queued_cmd.params, size_t(n));
    c.param_count = n;
    const uint8_t cmd = c.queued_cmd.cmd;
    c.queued_cmd = CdromQueuedCommand{};
    exec_command(cmd);
}

static void acknowledge(uint8_t v) {
    CdromState& c = g_cd;
    const uint8_t old = c.irq_flag;
    // Writing a 1 clears that flag bit. With INT3 pending, 0x07 clears the flag, while 0x01 leaves
    // 2 behind and the steps below that need a zero flag go on waiting.
    c.irq_flag = uint8_t(c.irq_flag & ~(v & 0x1F));
    if ((old & 0x1F) != 0 && (c.irq_flag & 0x1F) == 0) c.cdrom_intc_request_latched = 0;
    if (v & ACK_CLEAR_PARAMS) c.param_count = 0;
    // A sector whose INT1 had to wait gets its presentation time from the first acknowledge; the
    // test for 0 keeps later ones from pushing it back.
    if (c.pending_dataready && c.pending_present_due == 0)
        c.pending_present_due = cdrom_now() + CDROM_INT1_REPRESENT_DELAY;
    // The second response of the earlier command goes before the queued command. A response sets
    // the flag again, which is why the next line tests it anew; the queued command then waits for
    // another acknowledge.
    if (pending_due() && c.irq_flag == 0) process_pending();
    if (c.queued_cmd.active && c.irq_flag == 0) run_queued_command();
}

static void write_command(uint8_t cmd) {
    CdromState& c = g_cd;
    if (c.irq_flag == 0) {
        exec_command(cmd);
        return;
    }
    int32_t n = c.param_count;
    if (n > int32_t(CDROM_FIFO_BYTES)) n = CDROM_FIFO_BYTES;
    c.queued_cmd.cmd = cmd;
    // Parameters are saved with the command and the FIFO is emptied below, so the guest can push
    // the next set without mixing them. Another command written before the acknowledge overwrites
    // this one.
    std::memcpy(c.queued_cmd.params, c.param_fifo, sizeof c.queued_cmd.params);
    c.queued_cmd.count = n;
    c.queued_cmd.active = 1;
    c.param_count = 0;
    cdrom_trace_record(CDROM_TRACE_QUEUED, 0, cmd, 0);
    cdrom_command_history_record(CDROM_TRACE_QUEUED, cmd, c.queued_cmd.params, n);
    cdrom_bisect_command("QUEUE", cmd, c.queued_cmd.params, n);
}

/* ---------------------------------------------------------------------------------------------
 * Registers
 * ------------------------------------------------------------------------------------------- */

static uint8_t status_register(void) {
    const CdromState& c = g_cd;
    uint8_t v = c.index_reg;
    // Bank 1 with an empty parameter FIFO, no unread response, no sector data and no queued
    // command reads 0x01 | 0x08 | 0x10 = 0x19. Bit 7 follows the queue alone, since an unqueued
    // command has run by the time its register write returns.
    if (c.param_count == 0) v |= 0x08;
    if (c.param_count < int32_t(CDROM_FIFO_BYTES)) v |= 0x10;
    if (c.response_read < c.response_count) v |= 0x20;
    if (cdrom_data_byte_ready()) v |= 0x40;
    if (c.queued_cmd.active) v |= 0x80;
    return v;
}

static uint8_t response_byte(void) {
    CdromState& c = g_cd;
    if (c.response_read < 0 || c.response_read >= c.response_count || c.response_read >= int32_t(CDROM_FIFO_BYTES))
        return 0;
    return c.response_fifo[c.response_read++];
}

uint32_t cdrom_read(uint32_t address) {
    const CdromState& c = g_cd;
    uint8_t v = 0;
    switch (address) {
    case REG_INDEX: v = status_register(); break;
    case REG_1: v = response_byte(); break;
    case REG_2: v = cdrom_data_fifo_read(); break;
    // Odd banks show the flag with the top three bits set, so INT3 reads 0xE3; even banks show the
    // enable mask.
    case REG_3: v = (c.index_reg & 1) ? uint8_t(c.irq_flag | 0xE0) : c.irq_enable; break;
    default: break;
    }
    cdrom_trace_record(CDROM_TRACE_READ, address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    CdromState& c = g_cd;
    const uint8_t v = uint8_t(value);
    cdrom_trace_record(CDROM_TRACE_WRITE, address, v, 1);
    const uint8_t bank = c.index_reg;
    switch (address) {
    case REG_INDEX: c.index_reg = v & 3; break;
    case REG_1:
        if (bank == 0) write_command(v);
        else if (bank == 3) c.cd_pending_vol[3] = v;
        break;
    case REG_2:
        if (bank == 0) {
            if (c.param_count < int32_t(CDROM_FIFO_BYTES)) c.param_fifo[c.param_count++] = v;
        } else if (bank == 1) {
            c.irq_enable = v & 0x1F;
        } else if (bank == 2) {
            c.cd_pending_vol[0] = v;
        } else {
            c.cd_pending_vol[2] = v;
        }
        break;
    // The four volume bytes are staged in cd_pending_vol through banks 2 and 3 and copied together
    // by a bank 3 write with APPLY_VOLUMES set, so the decoder's volumes do not change one byte at
    // a time.
    case REG_3:
        if (bank == 0) cdrom_request_write(v);
        else if (bank == 1) acknowledge(v);
        else if (bank == 2) c.cd_pending_vol[1] = v;
        else if (v & APPLY_VOLUMES) std::memcpy(c.cd_decode_vol, c.cd_pending_vol, sizeof c.cd_decode_vol);
        break;
    default: break;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Device service
 * ------------------------------------------------------------------------------------------- */

void cdrom_advance(uint32_t cycles) {
    CdromState& c = g_cd;
    present_cdrom_irq();
    bool queue_may_run = true;
    // A due second response goes ahead of the queue. If the flag blocks it, the queued command is
    // held as well, so the two keep their order.
    if (pending_due()) {
        if (c.irq_flag != 0) queue_may_run = false;
        else process_pending();
    }
    if (queue_may_run && c.queued_cmd.active && c.irq_flag == 0) run_queued_command();
    cdrom_present_pended_int1();
    cdrom_read_step(cycles);
    process_cdda_stream(cycles);
    present_cdrom_irq();
}

int cdrom_advance_is_idle(void) {
    const CdromState& c = g_cd;
    return !c.pending.active && !c.queued_cmd.active && c.irq_flag == 0 && !c.pending_dataready &&
           c.pending_present_due == 0 && !c.reading && !c.cdda_playing;
}

uint32_t cdrom_cycles_to_irq(uint32_t irq_mask) {
    const CdromState& c = g_cd;
    if (!((irq_mask >> IRQ_CDROM) & 1)) return 0xFFFFFFFFu;
    uint32_t r = 0xFFFFFFFFu;
    // Once raised, the request has nothing left to do until the acknowledge; answering 0 here
    // would make the service loop step one cycle at a time until then.
    if ((c.irq_flag & c.irq_enable & 7) && !c.cdrom_intc_request_latched) r = cdrom_cycles_until(c.cdrom_irq_present_due);
    // A response that is due but blocked by the flag adds no deadline, as the acknowledge itself
    // delivers it. The same holds for a queued command, which is why the queue is not looked at
    // here.
    if (c.pending.active) {
        if (cdrom_now() < c.pending.due) {
            const uint32_t d = cdrom_cycles_until(c.pending.due);
            if (d < r) r = d;
        } else if (c.irq_flag == 0) {
            r = 0;
        }
    }
    if (c.pending_present_due != 0) {
        const uint32_t d = cdrom_cycles_until(c.pending_present_due);
        if (d < r) r = d;
    }
    // On an active warm route cdrom_accel_hold pauses the read while the guest lags, so read_delay
    // is no deadline then.
    const bool consumer_hold = cdrom_warm_route_active() &&
                               (c.pending_dataready || (c.irq_flag != 0 && !cdrom_dma_transfer_active()));
    // The nearest event wins: an interrupt due in 5,000 cycles, a response in 20,000 and a sector
    // in 3,000 give 3,000.
    if (c.reading && !consumer_hold && c.read_delay > 0 && uint32_t(c.read_delay) < r) r = uint32_t(c.read_delay);
    return r;
}

/* ---------------------------------------------------------------------------------------------
 * Queries
 * ------------------------------------------------------------------------------------------- */

int32_t cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return g_cd.last_sector_lba; }
uint64_t cdrom_get_dataready_fires(void) { return g_cd.dataready_fires; }

static int no_dma_transfer(void) { return 0; }
// Holds the stub by default and again after a null query, so cdrom_dma_transfer_active can call it
// without a check.
static int (*s_dma_transfer_active)(void) = no_dma_transfer;

void cdrom_set_dma_transfer_query(int (*transfer_active)(void)) {
    s_dma_transfer_active = transfer_active ? transfer_active : no_dma_transfer;
}

int cdrom_dma_transfer_active(void) { return s_dma_transfer_active(); }

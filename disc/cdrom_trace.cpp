// CD-ROM diagnostics. The rings, timing records, probes and bisect lines are not kept yet: each
// hook takes its event and drops it, and the sequences stay 0. The debug state copy is complete.
#include "disc/cdrom_trace.h"

#include <cstring>

#include "core/memory.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"

void cdrom_trace_record(uint8_t, uint32_t, uint32_t, uint8_t) {}
void cdrom_trace_reset(void) {}
uint64_t cdrom_trace_sequence(void) { return 0; }

void cdrom_command_history_record(uint8_t, uint8_t, const uint8_t*, int) {}
void cdrom_sector_history_record(int32_t, uint32_t, const uint8_t*, int, int, int) {}

void cdrom_timing_schedule(uint64_t) {}
int64_t cdrom_timing_open(int32_t) { return -1; }
void cdrom_timing_flag(int64_t, uint8_t) {}
void cdrom_timing_arm(int64_t) {}
void cdrom_timing_pend(int64_t) {}
int64_t cdrom_timing_pended(void) { return -1; }
void cdrom_timing_forget_pended(void) {}
void cdrom_timing_expose(void) {}
void cdrom_probe_count(CdromProbe, uint32_t) {}

void cdrom_bisect_command(const char*, uint8_t, const uint8_t*, int) {}
void cdrom_bisect_read_start(uint32_t) {}

void cdrom_debug_snapshot(CdromDebugState* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    const CdromState& c = g_cd;
    const CdromSlot& slot = c.sector_ring[c.ring_read & (CDROM_RING_SLOTS - 1)];
    out->trace_seq = cdrom_trace_sequence();
    out->index = c.index_reg;
    out->status = c.stat_reg;
    out->request = c.request_reg;
    out->irq_enable = c.irq_enable;
    out->irq_flag = c.irq_flag;
    out->mode = c.mode_reg;
    out->setloc_min = c.seek_min;
    out->setloc_sec = c.seek_sec;
    out->setloc_sect = c.seek_sect;
    out->pending_cmd = c.pending.cmd;
    out->queued_cmd = c.queued_cmd.cmd;
    out->queued_active = uint8_t(c.queued_cmd.active);
    out->queued_param_count = uint8_t(c.queued_cmd.count);
    out->has_disc = uint32_t(cdrom_has_disc());
    out->param_count = uint32_t(c.param_count);
    out->response_read = uint32_t(c.response_read);
    out->response_count = uint32_t(c.response_count);
    out->read_slot_pos = uint32_t(slot.pos);
    out->read_slot_unread = uint32_t(cdrom_slot_unread(slot));
    out->read_slot_size = uint32_t(slot.size);
    out->reading = uint32_t(c.reading);
    out->read_min = uint32_t(c.read_min);
    out->read_sec = uint32_t(c.read_sec);
    out->read_sect = uint32_t(c.read_sect);
    out->read_cmd = c.read_cmd;
    out->filter_file = c.filter_file;
    out->filter_channel = c.filter_channel;
    out->muted = c.cd_muted;
    out->read_delay = c.read_delay;
    out->cycles_to_irq_present = cdrom_cycles_until(c.cdrom_irq_present_due);
    out->pending_active = uint32_t(c.pending.active);
    out->cycles_to_pending = c.pending.active ? cdrom_cycles_until(c.pending.due) : 0;
    out->pending_stage = uint32_t(c.pending.stage);
    out->speed_divisor = g_disc_speed_divisor;
    out->i_stat = g_i_stat;
    out->last_sector_lba = c.last_sector_lba;
    out->last_sector_size = c.last_sector_size;
    out->last_sector_frame = c.last_sector_frame;
    out->last_sector_mode = c.last_sector_mode;
    out->last_sector_have_raw = c.last_sector_have_raw;
    out->int1_pended = c.int1_pended;
    out->int1_lost = c.int1_lost;
    out->ring_starved = c.ring_starved;
    out->ring_dropped = c.ring_dropped;
    cdrom_accel_hold_counts(&out->accel_holds, &out->accel_hold_cycles);
    out->int1_pending = c.pending_dataready;
}

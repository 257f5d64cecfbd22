// CD-ROM diagnostics: the register trace, the command and sector histories, the sector timing
// records with their statistics, the probe counters, the last-sector copy, the debug reinsert and
// the debug state copy.
//
// The rings are written at every event and never read by the controller. Their storage (about
// 6 MiB) is taken on the first event; an event that finds no storage is dropped uncounted. The
// netplay bisect lines ask the netplay front end (above the drive) through a hook table whether to
// print.
#include "disc/cdrom_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/spu.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "disc/cd_bcd.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_xa.h"

/* ---------------------------------------------------------------------------------------------
 * Rings
 * ------------------------------------------------------------------------------------------- */

// A ring of Cap entries of T, allocated on first use.
template <typename T, uint32_t Cap>
struct CdromRing {
    // Stays null until the first next() or get() with a pointer. Nothing frees it, so an address
    // handed out by get() stays good for the life of the process.
    T* entries = nullptr;
    // Counts the entries written since the last clear, not a slot index. Once something has been
    // written, the newest entry sits at (seq - 1) % Cap.
    uint64_t seq = 0;

    // The slot for the next entry (sequence filled in), or null without storage.
    T* next(void) {
        // A failed allocation is tried again at the next event, and seq does not move meanwhile,
        // so the numbering has no gap.
        if (entries == nullptr) entries = static_cast<T*>(std::calloc(Cap, sizeof(T)));
        if (entries == nullptr) return nullptr;
        // With Cap 4, entry 5 lands in slot 1 and overwrites entry 1. The slot is zeroed first, so
        // a field the caller leaves alone reads 0 and not the older entry's value.
        T* e = &entries[seq % Cap];
        *e = T{};
        e->seq = seq++;
        return e;
    }
    // Returns the count of entries written and, when asked, the live array. Storage is taken here
    // too, so a reader that comes before the first event gets zeroed entries; the pointer is null
    // only if the allocation failed. A null out asks for the count alone.
    uint64_t get(T** out) {
        if (out != nullptr) {
            if (entries == nullptr) entries = static_cast<T*>(std::calloc(Cap, sizeof(T)));
            *out = entries;
        }
        return seq;
    }
    void clear(void) {
        // The memory is kept and only zeroed, because a reader may still hold the pointer from
        // get(). Numbering then starts again at 0.
        if (entries != nullptr) std::memset(entries, 0, size_t(Cap) * sizeof(T));
        seq = 0;
    }
};

static CdromRing<CdromTraceEntry, CDROM_TRACE_ENTRIES> s_trace;
static CdromRing<CdromCommandRecord, CDROM_COMMAND_RECORDS> s_commands;
static CdromRing<CdromSectorRecord, CDROM_SECTOR_RECORDS> s_sectors;

// The mask wraps ring_read into the slot array, which works as a modulo only while
// CDROM_RING_SLOTS is a power of two.
static const CdromSlot& read_slot(void) { return g_cd.sector_ring[uint32_t(g_cd.ring_read) & (CDROM_RING_SLOTS - 1)]; }

// Apart from the four arguments, the entry is a snapshot of g_cd and the globals at the moment of
// the call. A caller that records before changing a register logs the old state, and one that
// records after logs the new, so moving a call changes what the trace means.
void cdrom_trace_record(uint8_t kind, uint32_t address, uint32_t value, uint8_t width) {
    CdromTraceEntry* e = s_trace.next();
    if (e == nullptr) return;
    const CdromState& c = g_cd;
    const CdromSlot& slot = read_slot();
    e->address = address;
    e->value = value;
    e->func = g_debug_current_func_addr;
    e->store_pc = g_debug_last_store_pc;
    e->frame = uint32_t(s_frame_count);
    e->i_stat = g_i_stat;
    e->kind = kind;
    e->width = width;
    e->index = c.index_reg;
    e->status = c.stat_reg;
    e->irq_enable = c.irq_enable;
    e->irq_flag = c.irq_flag;
    e->param_count = uint8_t(c.param_count);
    e->response_read = uint8_t(c.response_read);
    e->response_count = uint8_t(c.response_count);
    e->read_slot_unread = uint8_t(cdrom_slot_unread(slot));
    e->request = c.request_reg;
    e->mode = c.mode_reg;
    e->pending_cmd = c.pending.cmd;
    e->pending_active = uint8_t(c.pending.active);
    e->reading = uint8_t(c.reading);
    e->read_cmd = c.read_cmd;
    e->read_slot_pos = uint32_t(slot.pos);
    e->read_slot_size = uint32_t(slot.size);
    // The due time counts only while a command is pending. Read a 0 here together with
    // pending_active, since it is also what an idle drive records.
    e->cycles_to_pending = c.pending.active ? cdrom_cycles_until(c.pending.due) : 0;
    e->read_delay = c.read_delay;
}

// The timing records and probe counters are left alone; cdrom_timing_reset starts their window
// afresh.
void cdrom_trace_reset(void) {
    s_trace.clear();
    s_commands.clear();
    s_sectors.clear();
}

// This is the number the next trace entry will get, so entries with a lower number were recorded
// before the call.
uint64_t cdrom_trace_sequence(void) { return s_trace.seq; }

void cdrom_command_history_record(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
    CdromCommandRecord* r = s_commands.next();
    if (r == nullptr) return;
    const CdromState& c = g_cd;
    // A count of 20 is stored as 16 and -1 as 0, which bounds the copy below. param_count holds
    // the clamped number, not the caller's.
    const int n = count < 0 ? 0 : (count > 16 ? 16 : count);
    r->cycle = cdrom_now();
    r->frame = uint32_t(s_frame_count);
    r->func = g_debug_current_func_addr;
    r->store_pc = g_debug_last_store_pc;
    r->i_stat = g_i_stat;
    r->kind = kind;
    r->cmd = cmd;
    r->param_count = uint8_t(n);
    // With null params the count is still recorded and the bytes stay 0.
    if (params != nullptr && n > 0) std::memcpy(r->params, params, size_t(n));
    r->status = c.stat_reg;
    r->request = c.request_reg;
    r->irq_enable = c.irq_enable;
    r->irq_flag = c.irq_flag;
    r->mode = c.mode_reg;
    // The setloc fields take the seek target, while the read fields below take the position of the
    // running read; the two can differ.
    r->setloc_min = c.seek_min;
    r->setloc_sec = c.seek_sec;
    r->setloc_sect = c.seek_sect;
    r->read_min = uint8_t(c.read_min);
    r->read_sec = uint8_t(c.read_sec);
    r->read_sect = uint8_t(c.read_sect);
    r->read_cmd = c.read_cmd;
    r->reading = uint8_t(c.reading);
    r->pending_cmd = c.pending.cmd;
    r->pending_active = uint8_t(c.pending.active);
    r->queued_cmd = c.queued_cmd.cmd;
    r->queued_active = uint8_t(c.queued_cmd.active);
}

// Only the position, size, preview and the three outcome flags come from the arguments. The raw
// mode and XA fields are taken from the last_sector fields of g_cd, so those must already describe
// this sector when the call is made.
void cdrom_sector_history_record(int32_t lba, uint32_t bytes, const uint8_t* preview, int entered_ring,
                                 int xa_decoded, int kept_out) {
    CdromSectorRecord* r = s_sectors.next();
    if (r == nullptr) return;
    const CdromState& c = g_cd;
    r->lba = lba;
    r->bytes = bytes;
    r->frame = uint32_t(s_frame_count);
    r->mode = c.mode_reg;
    r->have_raw = c.last_sector_have_raw;
    r->raw_mode = c.last_sector_raw_mode;
    r->file = c.last_sector_xa_file;
    r->channel = c.last_sector_xa_channel;
    r->submode = c.last_sector_xa_submode;
    r->coding = c.last_sector_xa_coding;
    r->entered_ring = uint8_t(entered_ring != 0);
    r->xa_decoded = uint8_t(xa_decoded != 0);
    r->kept_out = uint8_t(kept_out != 0);
    r->preview_length = CDROM_SECTOR_PREVIEW_BYTES;
    // The copy length is fixed and ignores bytes, so a non-null preview must have
    // CDROM_SECTOR_PREVIEW_BYTES readable. A null one leaves zeroes.
    if (preview != nullptr) std::memcpy(r->preview, preview, CDROM_SECTOR_PREVIEW_BYTES);
}

// The three getters hand out the ring itself and not a copy, so later events overwrite what the
// caller is looking at.
uint64_t cdrom_debug_get_trace(CdromTraceEntry** out) { return s_trace.get(out); }
void cdrom_debug_clear_trace(void) { s_trace.clear(); }
uint64_t cdrom_debug_get_command_history(CdromCommandRecord** out) { return s_commands.get(out); }
void cdrom_debug_clear_command_history(void) { s_commands.clear(); }
uint64_t cdrom_debug_get_sector_history(CdromSectorRecord** out) { return s_sectors.get(out); }
void cdrom_debug_clear_sector_history(void) { s_sectors.clear(); }

// Fills info whenever it is given, even if no bytes can be copied, then copies part of the last
// sector and returns the number of bytes copied.
int cdrom_debug_copy_last_sector(uint32_t offset, uint32_t size, uint8_t* dst, CdromLastSectorInfo* info) {
    const CdromState& c = g_cd;
    if (info != nullptr) {
        const CdromSlot& slot = read_slot();
        *info = CdromLastSectorInfo{};
        info->read_slot_unread = uint32_t(cdrom_slot_unread(slot));
        info->read_slot_pos = uint32_t(slot.pos);
        info->read_slot_size = uint32_t(slot.size);
        info->last_sector_lba = c.last_sector_lba;
        info->last_sector_size = c.last_sector_size;
        info->last_sector_frame = c.last_sector_frame;
        info->last_sector_mode = c.last_sector_mode;
        info->last_sector_have_raw = c.last_sector_have_raw;
    }
    // The recorded size is capped at one slot so that the copy cannot run past that length.
    const int32_t last = c.last_sector_size > int32_t(CDROM_SLOT_BYTES) ? int32_t(CDROM_SLOT_BYTES) : c.last_sector_size;
    // The test for last <= 0 has to come before the cast, where a negative size would turn into a
    // huge one. Past this line at least one byte is left after offset.
    if (dst == nullptr || last <= 0 || offset >= uint32_t(last)) return 0;
    // With 2048 bytes held, offset 2000 and size 100, room is 48 and 48 bytes are copied.
    const uint32_t room = uint32_t(last) - offset;
    const uint32_t n = size < room ? size : room;
    std::memcpy(dst, c.last_sector_buffer + offset, n);
    return int(n);
}

/* ---------------------------------------------------------------------------------------------
 * Sector timing
 * ------------------------------------------------------------------------------------------- */

static CdromTimingRecord s_timing[CDROM_TIMING_RECORDS];
// Also the number of the next record. It never goes back, not even in cdrom_timing_reset, so a
// number held across a reset still names the same sector.
static uint64_t s_cd_timing_total;
// First record number of the current statistics window.
static uint64_t s_cd_timing_reset_seq;
static uint64_t s_cd_timing_reset_cycle;
static uint64_t s_cd_timing_stream_starts;
// Zero means no schedule is known.
static uint64_t s_cd_timing_next_due;
// Both remembered record numbers use -1 for none, which timing_at turns into null, so callers need
// no check of their own.
static int64_t s_cd_timing_pending_seq = -1;
static int64_t s_cd_timing_irq_seq = -1;

struct CdromProbeCounter {
    uint64_t count, cycles;
};
// Sized by the last enumerator. A probe added after CDROM_PROBE_STOP would index past the end
// unless this bound moves with it.
static CdromProbeCounter s_probes[CDROM_PROBE_STOP + 1];

// Finds a record by its number, or returns null if the number is negative, not yet issued or
// already overwritten. When the total is CDROM_TIMING_RECORDS + 5, number 5 is the oldest still
// found and 4 is refused.
static CdromTimingRecord* timing_at(int64_t q) {
    if (q < 0 || uint64_t(q) >= s_cd_timing_total || s_cd_timing_total - uint64_t(q) > CDROM_TIMING_RECORDS)
        return nullptr;
    CdromTimingRecord* r = &s_timing[uint64_t(q) % CDROM_TIMING_RECORDS];
    return r->seq == uint64_t(q) ? r : nullptr;
}

// The value stays until the next call; opening a record reads it without clearing it.
void cdrom_timing_schedule(uint64_t due) { s_cd_timing_next_due = due; }

// Starts the record of a sector read now and returns its number, which the caller passes to the
// flag, arm and pend calls as the sector moves on.
int64_t cdrom_timing_open(int32_t lba) {
    const uint64_t now = cdrom_now();
    const uint64_t q = s_cd_timing_total++;
    CdromTimingRecord& r = s_timing[q % CDROM_TIMING_RECORDS];
    r = CdromTimingRecord{};
    r.seq = q;
    // Without a schedule the sector counts as due now, so the statistics put it under exact and
    // not under late.
    r.scheduled = s_cd_timing_next_due != 0 ? s_cd_timing_next_due : now;
    r.actual = now;
    r.frame = uint32_t(s_frame_count);
    r.lba = lba;
    return int64_t(q);
}

// Adds flags and never removes any. A number whose record is gone is ignored.
void cdrom_timing_flag(int64_t seq, uint8_t flags) {
    if (CdromTimingRecord* r = timing_at(seq)) r->flags |= flags;
}

void cdrom_timing_arm(int64_t seq) {
    CdromTimingRecord* r = timing_at(seq);
    if (r == nullptr) return;
    r->flags |= CDROM_TIMING_ARMED;
    r->armed = cdrom_now();
    // Remembered so that cdrom_timing_expose, which is given no number, knows which record the
    // raised interrupt belongs to. A stale number returns earlier and leaves the previous one in
    // place.
    s_cd_timing_irq_seq = seq;
}

// The older record must be flagged before its number is replaced, or it could no longer be found.
// Passing the number already pended would mark that record itself lost.
void cdrom_timing_pend(int64_t seq) {
    cdrom_timing_flag(s_cd_timing_pending_seq, CDROM_TIMING_LOST);
    s_cd_timing_pending_seq = seq;
}

int64_t cdrom_timing_pended(void) { return s_cd_timing_pending_seq; }
// Drops the number without flagging the record. Skipping this once a pended INT1 is dealt with
// would make the next cdrom_timing_pend count it as lost.
void cdrom_timing_forget_pended(void) { s_cd_timing_pending_seq = -1; }

void cdrom_timing_expose(void) {
    CdromTimingRecord* r = timing_at(s_cd_timing_irq_seq);
    // Only the first exposure is timed. If the line is raised again for the same record, the later
    // time is ignored and the delay stays that of the first.
    if (r == nullptr || (r->flags & CDROM_TIMING_EXPOSED)) return;
    r->flags |= CDROM_TIMING_EXPOSED;
    r->exposed = cdrom_now();
}

// The probe indexes the array unchecked, so it must be one of the enumerators.
void cdrom_probe_count(CdromProbe probe, uint32_t cycles) {
    s_probes[probe].count++;
    s_probes[probe].cycles += cycles;
    if (probe == CDROM_PROBE_READ_START) s_cd_timing_stream_starts++;
}

uint64_t cdrom_timing_total(void) { return s_cd_timing_total; }

int cdrom_timing_record(uint64_t q, CdromTimingRecord* out) {
    // A number above INT64_MAX would turn negative in the cast, so it is refused first.
    const CdromTimingRecord* r = q > uint64_t(INT64_MAX) ? nullptr : timing_at(int64_t(q));
    if (r == nullptr || out == nullptr) return 0;
    *out = *r;
    return 1;
}

// Moves the start of the window and zeroes the counters, but leaves the records, the pended number
// and the armed number, so a sector in flight can still be flagged. Its record lies before the
// window and stays out of the new statistics.
void cdrom_timing_reset(void) {
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_reset_cycle = cdrom_now();
    s_cd_timing_stream_starts = 0;
    for (CdromProbeCounter& p : s_probes) p = CdromProbeCounter{};
}

namespace {

// Count, sum and largest of one delay over the window's records.
struct DelayStat {
    uint64_t count = 0, sum = 0, max = 0;
    void add(uint64_t d) {
        count++;
        sum += d;
        if (d > max) max = d;
    }
    // Whole cycles, rounded down: a sum of 10 over 3 gives 3. An empty statistic answers 0 and
    // avoids the division by zero.
    uint64_t avg(void) const { return count ? sum / count : 0; }
};

struct TimingWindow {
    // Each data record falls in just one of early, exact or late, so data equals early + exact +
    // late.count.
    uint64_t records = 0, dropped = 0, data = 0, exact = 0, early = 0;
    DelayStat late, armed, exposed;
    uint64_t bins[5] = {};
    uint64_t over_sector = 0, pended = 0, lost = 0, refills = 0;
    // Starts at the largest value so that the first data record always lowers it; it is meaningful
    // only when data is not 0.
    uint64_t first_scheduled = UINT64_MAX, last_actual = 0;
};

// One sector at single speed in CPU cycles: 33,868,800 cycles a second over 75 sectors a second
// gives 451,584.
enum : uint64_t { ONE_X_SECTOR_CYCLES = 451584 };

// Walks the records opened since the last reset that are still in the array and gathers their
// delays. It changes nothing, so it can be called at any time.
TimingWindow timing_window(void) {
    TimingWindow w;
    w.records = s_cd_timing_total - s_cd_timing_reset_seq;
    // If CDROM_TIMING_RECORDS + 10 sectors were opened since the reset, the first 10 have been
    // overwritten and count as dropped.
    w.dropped = w.records > CDROM_TIMING_RECORDS ? w.records - CDROM_TIMING_RECORDS : 0;
    const uint64_t from = s_cd_timing_total > CDROM_TIMING_RECORDS ? s_cd_timing_total - CDROM_TIMING_RECORDS : 0;
    // Begins at the later of the oldest record kept and the reset point, so neither overwritten
    // records nor those from before the reset are read.
    for (uint64_t q = from > s_cd_timing_reset_seq ? from : s_cd_timing_reset_seq; q < s_cd_timing_total; q++) {
        const CdromTimingRecord* r = timing_at(int64_t(q));
        // A record without the data flag still counts in records, but in none of the statistics
        // below.
        if (r == nullptr || !(r->flags & CDROM_TIMING_DATA)) continue;
        w.data++;
        // Early sectors are split off first because the unsigned difference would wrap. They enter
        // no bin, so the bins add up to exact plus late.
        if (r->actual < r->scheduled) {
            w.early++;
        } else {
            const uint64_t diff = r->actual - r->scheduled;
            if (diff == 0) w.exact++;
            else w.late.add(diff);
            // The upper bounds are inclusive: 64 cycles late goes to bin 1, 65 to bin 2, 5000 to
            // bin 3 and 5001 to bin 4.
            const int bin = diff == 0 ? 0 : diff <= 64 ? 1 : diff <= 1024 ? 2 : diff <= 5000 ? 3 : 4;
            w.bins[bin]++;
        }
        // The flag guards the subtraction: armed is 0 until the INT1 is set, and 0 minus actual
        // would wrap to a huge delay. The exposed time below needs the same guard.
        if (r->flags & CDROM_TIMING_ARMED) w.armed.add(r->armed - r->actual);
        if (r->flags & CDROM_TIMING_EXPOSED) {
            w.exposed.add(r->exposed - r->actual);
            // The limit is the single-speed sector time whatever speed the drive was reading at.
            if (r->exposed - r->actual > ONE_X_SECTOR_CYCLES) w.over_sector++;
        }
        if (r->flags & CDROM_TIMING_PENDED) w.pended++;
        if (r->flags & CDROM_TIMING_LOST) w.lost++;
        if (r->flags & CDROM_TIMING_DMA_REFILL) w.refills++;
        if (r->scheduled < w.first_scheduled) w.first_scheduled = r->scheduled;
        if (r->actual > w.last_actual) w.last_actual = r->actual;
    }
    return w;
}

}  // namespace

// Writes the members of a JSON object without the braces, so the caller supplies them. The result
// is what snprintf returns: the full length wanted, which means the text was cut if it is size or
// more.
int cdrom_timing_stats_json(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const TimingWindow w = timing_window();
    // Runs from the earliest schedule to the latest actual read. The test on data keeps the
    // untouched starting values out when the window has no data sectors.
    const uint64_t span = w.data && w.last_actual > w.first_scheduled ? w.last_actual - w.first_scheduled : 0;
    const auto& p = s_probes;
    uint64_t latency = 0;
    for (const CdromProbeCounter& probe : p) latency += probe.cycles;
    using ull = unsigned long long;
    // Arguments match the format by position alone, so a key added to the text needs its value at
    // the same place in the list. The casts are needed because uint64_t is not unsigned long long
    // on every platform.
    return std::snprintf(
        buffer, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
        "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
        "\"latency_upper_cycles\":%llu",
        ull(s_cd_timing_stream_starts), ull(w.records), ull(w.dropped), ull(w.data), ull(w.exact), ull(w.early),
        ull(w.late.count), ull(w.late.avg()), ull(w.late.max), ull(w.bins[0]), ull(w.bins[1]), ull(w.bins[2]),
        ull(w.bins[3]), ull(w.bins[4]), ull(w.armed.count), ull(w.armed.avg()), ull(w.armed.max),
        ull(w.exposed.count), ull(w.exposed.avg()), ull(w.exposed.max), ull(w.over_sector), ull(w.pended),
        ull(w.lost), ull(w.refills), ull(span), ull(cdrom_now() - s_cd_timing_reset_cycle),
        ull(p[CDROM_PROBE_READ_START].count), ull(p[CDROM_PROBE_READ_START].cycles), ull(p[CDROM_PROBE_PAUSE].count),
        ull(p[CDROM_PROBE_PAUSE].cycles), ull(p[CDROM_PROBE_SEEK].count), ull(p[CDROM_PROBE_SEEK].cycles),
        ull(p[CDROM_PROBE_MOTOR].count), ull(p[CDROM_PROBE_MOTOR].cycles), ull(p[CDROM_PROBE_STOP].count),
        ull(p[CDROM_PROBE_STOP].cycles), ull(latency));
}

/* ---------------------------------------------------------------------------------------------
 * Netplay bisect lines and the debug reinsert
 * ------------------------------------------------------------------------------------------- */

static int neutral_inactive(void) { return 0; }
static uint32_t neutral_zero(void) { return 0; }
// With this table active answers 0, so no command line is printed. The read-start line does not
// ask active and can still print, with csv as 0.
static const CdromBisectHooks kNeutralBisect = {neutral_inactive, neutral_zero, neutral_inactive, neutral_zero};
// Never null, so the hooks are called without a check.
static const CdromBisectHooks* s_bisect_hooks = &kNeutralBisect;

// Keeps the pointer and not a copy, so the table must live as long as it is installed.
void cdrom_bisect_hooks_install(const CdromBisectHooks* table) { s_bisect_hooks = table ? table : &kNeutralBisect; }

// Bytes as two-digit hex joined by commas, "-" when there are none.
static void hex_list(char* out, size_t size, const uint8_t* bytes, int count) {
    if (!bytes || count <= 0) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t n = 0;
    out[0] = '\0';
    // Each byte needs up to four places: a comma, two digits and the terminator. Stopping when
    // fewer are left means no byte is cut in half. The bytes 1, 2 and 10 come out as 01,02,0a.
    for (int i = 0; i < count && n + 4 <= size; i++)
        n += size_t(std::snprintf(out + n, size - n, i ? ",%02x" : "%02x", bytes[i]));
}

static int clamp_fifo_count(int n) { return n < 0 ? 0 : n > int(CDROM_FIFO_BYTES) ? int(CDROM_FIFO_BYTES) : n; }

void cdrom_bisect_command(const char* label, uint8_t cmd, const uint8_t* params, int count) {
    // Tested first so that the formatting and the disc lookups cost nothing while the lines are
    // off.
    if (!s_bisect_hooks->active()) return;
    const CdromState& c = g_cd;
    const int n = clamp_fifo_count(count);
    const int rn = clamp_fifo_count(c.response_count);
    char param_text[CDROM_FIFO_BYTES * 3 + 2], resp_text[CDROM_FIFO_BYTES * 3 + 2];
    hex_list(param_text, sizeof param_text, params, n);
    // Starts at the first response byte whatever response_read says, so bytes the guest has
    // already taken can appear too.
    hex_list(resp_text, sizeof resp_text, c.response_fifo, rn);
    int tracks = 0;
    // In the printed line -1 means that no track start was asked for, while 0 can also mean that
    // there is no disc or that the track is beyond the last one.
    int32_t td_lba = -1;
    if (cmd == CDROM_CMD_GETTN && cdrom_has_disc()) tracks = iso_track_count(c.iso_handle);
    if (cmd == CDROM_CMD_GETTD && n >= 1 && params) {
        td_lba = 0;
        if (cdrom_has_disc()) {
            const int32_t track = cdrom_from_bcd(params[0]);
            // 0xAA is compared as the raw byte because it is not a valid BCD number. It and track
            // 0 both give the sector count, the end of the disc.
            if (params[0] == 0xAA || track == 0)
                td_lba = int32_t(iso_sector_count(c.iso_handle));
            else if (track <= iso_track_count(c.iso_handle))
                td_lba = int32_t(iso_track_start_lba(c.iso_handle, track));
        }
    }
    std::fprintf(stderr,
                 "krovaneth: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 label, s_bisect_hooks->sim_tick(), static_cast<unsigned long long>(cdrom_now()), s_bisect_hooks->cycles_since_vblank(), cmd, n,
                 param_text, c.stat_reg, rn, resp_text, c.irq_flag, c.mode_reg, c.reading ? 1 : 0,
                 c.pending.active ? 1 : 0, c.pending.active ? int(cdrom_cycles_until(c.pending.due)) : 0,
                 c.pending.active ? c.pending.cmd : 0, c.seek_min, c.seek_sec, c.seek_sect, c.setloc_lba, c.read_min,
                 c.read_sec, c.read_sect, tracks, td_lba, s_bisect_hooks->resimulating() ? 1 : 0);
    // Pushes the line out at once, even if stderr has been given a buffer, so it is not lost when
    // the run stops soon after.
    std::fflush(stderr);
}

// The read-start line follows the trace switch itself (latched at the first read start), not the
// tick range: the read start is where a media desync begins.
static int32_t s_read_start_switch = -1;
static EnvSwitchCopy s_read_start_copy{&s_read_start_switch, -1};

void cdrom_bisect_read_start(uint32_t first_period) {
    if (s_read_start_switch < 0) {
        const char* v = env_text(EnvSwitchId::PSX_RB_CD_BISECT);
        // Unset, empty or starting with 0 means off, so 01 is off as well; other text turns the
        // line on. The result replaces the -1, and later read starts skip the lookup.
        s_read_start_switch = v && v[0] && v[0] != '0';
    }
    if (!s_read_start_switch) return;
    const CdromState& c = g_cd;
    // The label is fixed, so cmd tells which read command it was. The seek field here shows the
    // read position, unlike the command line above, where it shows the seek target.
    std::fprintf(stderr,
                 "krovaneth: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(cdrom_now()), s_bisect_hooks->cycles_since_vblank(), int(first_period), c.mode_reg,
                 g_disc_speed_divisor, c.read_cmd, cdrom_read_position_lba(), c.read_min, c.read_sec, c.read_sect,
                 c.irq_flag, int(cdrom_cycles_until(c.cdrom_irq_present_due)));
    std::fflush(stderr);
}

// Stops the data stream, CD audio and XA decoding before setting the new status, so that nothing
// of the earlier playback runs on under it.
void debug_force_cd_reinsert(void) {
    CdromState& c = g_cd;
    stop_read_stream();
    stop_cd_audio();
    reset_xa_state();
    spu_cd_audio_reset();
    cdrom_clear_pended_int1();
    // The whole status byte is replaced, so any read, seek or play bit goes with it.
    c.stat_reg = cdrom_has_disc() ? CDROM_STAT_MOTOR : CDROM_STAT_SHELL_OPEN;
    // Empties the response before the interrupt, which carries no bytes of its own, so leftovers
    // of an earlier command are not taken for its answer.
    c.response_read = c.response_count = 0;
    cdrom_set_interrupt(CDROM_INT3_ACKNOWLEDGE, nullptr, 0);
}

// Copies the controller state into a plain structure for a debugger; nothing in the drive is
// changed.
void cdrom_debug_snapshot(CdromDebugState* out) {
    if (out == nullptr) return;
    // Clears the padding and any field not set below, so the caller never sees its own old bytes.
    std::memset(out, 0, sizeof *out);
    const CdromState& c = g_cd;
    const CdromSlot& slot = c.sector_ring[c.ring_read & (CDROM_RING_SLOTS - 1)];
    // Ties the copy to the trace: entries numbered below this value were recorded before it was
    // taken.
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
    // Copied even when no command is pending, so check pending_active before relying on it.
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
